/*
 * Runs a child with an exact argv and environment and collects its output. run_command builds the
 * C strings before fork. exec_child then sets up /dev/null, the output pipes and the signal state
 * before execve. A close-on-exec report pipe either closes empty when exec succeeds or carries the
 * errno. The parent polls both pipes until they close or the deadline passes, and reap waits for
 * the child, killing its process group at the deadline.
 */
#include "support/subprocess.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "main/fd.hpp"

extern char** environ;

namespace talvoren::testing {
namespace {

using Clock = std::chrono::steady_clock;

struct Pipe {
  Fd read_end;
  Fd write_end;
};

// Both ends are close-on-exec, so a pipe reaches the child only where place_fd copies it onto 0, 1
// or 2.
Pipe make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0)
    throw std::runtime_error(std::string("pipe2: ") + std::strerror(errno));
  return Pipe{Fd(fds[0]), Fd(fds[1])};
}

// NUL-terminated copies for execve; a NUL inside would silently cut the string.
std::vector<char*> c_strings(const std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (const std::string& s : strings) {
    if (s.find('\0') != std::string::npos)
      throw std::runtime_error("subprocess: a NUL byte cannot be passed to a program");
    // The pointers refer into `strings`, which must outlive their use. The final nullptr ends the
    // array as execve expects.
    pointers.push_back(const_cast<char*>(s.c_str()));
  }
  pointers.push_back(nullptr);
  return pointers;
}

// Moves `fd` to `target` so that it survives exec. Only async-signal-safe calls.
void place_fd(int fd, int target) {
  // dup2 onto the same number does nothing and leaves close-on-exec set, so the flag is cleared
  // instead.
  if (fd == target) {
    ::fcntl(fd, F_SETFD, 0);
  } else {
    ::dup2(fd, target);
  }
}

// The child side between fork and exec: async-signal-safe calls only.
[[noreturn]] void exec_child(const char* program, char* const* argv, char* const* envp,
                             const char* working_dir, bool ignore_sigpipe, int null_fd, int out_fd,
                             int err_fd, int report_fd) {
  ::setpgid(0, 0);
  place_fd(null_fd, 0);
  place_fd(out_fd, 1);
  place_fd(err_fd, 2);
  // Everything else closes at exec; the report pipe stays open until then.
  ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
  // Ignored dispositions survive exec, so every signal is reset to its default. SIGKILL and
  // SIGSTOP cannot be changed and are skipped.
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) ::signal(sig, SIG_DFL);
  }
  if (ignore_sigpipe) ::signal(SIGPIPE, SIG_IGN);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  int error = 0;
  if (working_dir != nullptr && ::chdir(working_dir) != 0) error = errno;
  if (error == 0) {
    ::execve(program, argv, envp);
    error = errno;
  }
  // This is reached only when chdir or execve failed: the errno goes to the parent, and the exit
  // status is 127.
  ssize_t ignored = ::write(report_fd, &error, sizeof error);
  (void)ignored;
  ::_exit(127);
}

// Blocks until the child has exec'd (the report pipe closes) or reports why not.
int exec_error(int report_fd) {
  int error = 0;
  ssize_t got;
  do {
    got = ::read(report_fd, &error, sizeof error);
  } while (got < 0 && errno == EINTR);
  // A full int means the child reported an error. End of file, which is what a successful exec
  // causes, or any other read result gives 0.
  return got == static_cast<ssize_t>(sizeof error) ? error : 0;
}

// Appends what is available on `fd` to `sink`; false at end of file.
bool drain(int fd, std::string& sink) {
  char buffer[65536];
  ssize_t got = ::read(fd, buffer, sizeof buffer);
  // EINTR and EAGAIN keep the stream open; any other read error ends it as if at end of file.
  if (got < 0) return errno == EINTR || errno == EAGAIN;
  sink.append(buffer, static_cast<std::size_t>(got));
  return got > 0;
}

int remaining_ms(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  // The value is clamped at 0 so poll never gets a negative timeout, which would mean waiting
  // forever.
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

// Reads both streams until both are closed or the deadline passes.
bool collect_output(Fd& out, Fd& err, Outcome& outcome, Clock::time_point deadline) {
  while (out.get() >= 0 || err.get() >= 0) {
    // A closed stream's descriptor is negative, and poll ignores such entries.
    pollfd fds[2] = {{out.get(), POLLIN, 0}, {err.get(), POLLIN, 0}};
    int ready = ::poll(fds, 2, remaining_ms(deadline));
    if (ready < 0 && errno != EINTR) throw std::runtime_error("poll failed");
    // No ready descriptor means the deadline passed with a stream still open, so the caller kills
    // the child.
    if (ready == 0) return false;
    if (fds[0].revents != 0 && !drain(out.get(), outcome.out)) out.reset();
    if (fds[1].revents != 0 && !drain(err.get(), outcome.err)) err.reset();
  }
  return true;
}

// Waits for the child's end, killing its process group at the deadline.
void reap(pid_t pid, Outcome& outcome, Clock::time_point deadline, bool kill_now) {
  int status = 0;
  for (;;) {
    if (kill_now) {
      ::kill(-pid, SIGKILL);
      outcome.timed_out = true;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      break;
    }
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) throw std::runtime_error("waitpid failed");
    if (Clock::now() >= deadline) {
      kill_now = true;
    } else {
      ::usleep(5000);
    }
  }
  if (WIFEXITED(status)) outcome.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) outcome.term_signal = WTERMSIG(status);
}

}  // namespace

std::string Outcome::describe() const {
  std::string status = timed_out     ? "timed out"
                       : exit_code   ? "exit " + std::to_string(*exit_code)
                       : term_signal ? "signal " + std::to_string(*term_signal)
                                     : "unknown end";
  return status + "\n--- stdout ---\n" + out + "\n--- stderr ---\n" + err;
}

Outcome run_command(const Command& command) {
  std::vector<std::string> argv_strings{command.argv0.value_or(command.program)};
  argv_strings.insert(argv_strings.end(), command.args.begin(), command.args.end());
  std::vector<char*> argv = c_strings(argv_strings);
  std::vector<char*> envp = c_strings(command.env);
  // This only checks the program and working directory for NUL bytes; exec_child is given their
  // c_str() directly.
  c_strings({command.program, command.working_dir.value_or("")});

  Fd null_fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (null_fd.get() < 0) throw std::runtime_error("cannot open /dev/null");
  Pipe out = make_pipe(), err = make_pipe(), report = make_pipe();
  const Clock::time_point deadline = Clock::now() + command.timeout;

  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  if (pid == 0) {
    exec_child(command.program.c_str(), argv.data(), envp.data(),
               command.working_dir ? command.working_dir->c_str() : nullptr, command.ignore_sigpipe,
               null_fd.get(), out.write_end.get(), err.write_end.get(), report.write_end.get());
  }
  ::setpgid(pid, pid);  // also here, so a kill never races the child's own call
  out.write_end.reset();
  err.write_end.reset();
  // The parent's write ends must close, or the reads would never see end of file once the child is
  // done.
  report.write_end.reset();

  Outcome outcome;
  if (int error = exec_error(report.read_end.get()); error != 0) {
    // Exec failed, so the child is already exiting with 127; it is reaped before the throw.
    reap(pid, outcome, deadline, false);
    throw std::runtime_error("cannot start " + command.program + ": " + std::strerror(error));
  }
  bool finished = collect_output(out.read_end, err.read_end, outcome, deadline);
  reap(pid, outcome, deadline, !finished);
  return outcome;
}

std::vector<std::string> inherited_env(const std::vector<std::string>& names) {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string text = *entry;
    // An entry without '=' uses its whole text as the name, and a name listed twice adds the entry
    // twice.
    std::string name = text.substr(0, text.find('='));
    for (const std::string& wanted : names) {
      if (name == wanted) entries.push_back(text);
    }
  }
  return entries;
}

}  // namespace talvoren::testing
