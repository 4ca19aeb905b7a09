#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace talvoren::testing {

// What to run. Every string is raw bytes, passed exactly as given (no shell, no
// PATH lookup, no quoting); only a NUL byte cannot be passed and is refused.
struct Command {
  // The file to execute. Resolved against `working_dir` when relative.
  std::string program{};
  // The arguments after argument zero.
  std::vector<std::string> args{};
  // The complete environment as "NAME=value" entries. Nothing is inherited
  // from the test process unless it is listed here.
  std::vector<std::string> env{};
  // Argument zero; `program` when not given.
  std::optional<std::string> argv0{};
  // Where the child starts; the test's own working directory when not given.
  std::optional<std::string> working_dir{};
  // SIGPIPE starts at its default action unless this asks for it ignored
  // (to check that a child resets it for its own children).
  bool ignore_sigpipe = false;
  // The child and everything it started in its process group are killed
  // with SIGKILL when this has passed.
  std::chrono::milliseconds timeout{30000};
};

// How the run ended and what it wrote.
struct Outcome {
  std::string out;                 // everything written to standard output
  std::string err;                 // everything written to standard error
  std::optional<int> exit_code;    // set when the child exited normally
  std::optional<int> term_signal;  // set when a signal ended it
  bool timed_out = false;          // the timeout passed and the child was killed

  // One line for test failure messages: status, then both streams.
  std::string describe() const;
};

// Runs `command` to its end (or its timeout) and collects its output. The child
// gets its own process group, standard input from /dev/null, no other
// descriptor than 0, 1 and 2, no blocked signals and every signal at its default
// action (SIGPIPE as `ignore_sigpipe` says). Throws std::runtime_error when the program cannot be
// started (the exec failure is reported, not turned into an exit code).
Outcome run_command(const Command& command);

// Entries of this process's environment whose names are in `names`, in the
// "NAME=value" form `Command::env` takes; for tests that must pass, say, PATH.
std::vector<std::string> inherited_env(const std::vector<std::string>& names);

}  // namespace talvoren::testing
