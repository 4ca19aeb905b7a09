// End-to-end runs of the launcher binary: command line, environment, what it
// prints and how it exits.
#include <gtest/gtest.h>

#include "support/subprocess.hpp"

namespace talvoren {
namespace {

using testing::Command;
using testing::Outcome;
using testing::run_command;

const std::string kLauncher = TALVOREN_BIN_DIR "/talvoren-launcher";
const std::string R = "\xEF\xBF\xBD";  // U+FFFD

Outcome run_launcher(std::vector<std::string> args, std::vector<std::string> env) {
  return run_command({.program = kLauncher, .args = std::move(args), .env = std::move(env)});
}

// A bad command line fails with one error line, before any output or network access.
TEST(LauncherCommandLine, ScanFailuresPrintOnlyTheErrorLine) {
  const struct {
    std::vector<std::string> args;
    std::string message;
  } kCases[] = {
      {{"--manifest-url"}, "--manifest-url requires a value"},
      {{"--manifest-url", "\xff"},
       "--manifest-url must be valid UTF-8 so it can be parsed as a URL"},
      {{"--manifest-url=\xc3\x28x"}, "unknown launcher argument '--manifest-url=" + R + "(x'"},
      {{"--MANIFEST-URL=x"}, "unknown launcher argument '--MANIFEST-URL=x'"},
      {{"-h"}, "unknown launcher argument '-h'"},
      {{"--help"}, "unknown launcher argument '--help'"},
      {{"--"}, "unknown launcher argument '--'"},
      {{"game"}, "unknown launcher argument 'game'"},
      {{"--manifest-url", "http://127.0.0.1:1/m", "extra"}, "unknown launcher argument 'extra'"},
      {{"--version", "--manifest-url"}, "unknown launcher argument '--version'"},
  };
  for (const auto& c : kCases) {
    // The variable is set so a scan that let the run go on would print "checking".
    Outcome outcome = run_launcher(c.args, {"TALVOREN_MANIFEST_URL=http://127.0.0.1:1/m"});
    EXPECT_EQ(outcome.exit_code, 1) << outcome.describe();
    EXPECT_EQ(outcome.out, "") << c.message;
    EXPECT_EQ(outcome.err, "talvoren launcher error: " + c.message + "\n");
  }
}

}  // namespace
}  // namespace talvoren
