#include "support/subprocess.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <stdexcept>

#include "support/test_game.hpp"

namespace talvoren::testing {
namespace {

// Arguments and environment reach the child byte for byte, and nothing else is inherited.
TEST(RunCommand, PassesExactArgumentsAndOnlyTheGivenEnvironment) {
  ::setenv("TALVOREN_FROM_TEST_PROCESS", "leak", 1);
  Command command{.program = test_game_path(),
                  .args = {"a b", "", "\xff\n\\"},
                  .env = {"TALVOREN_X=1", "TALVOREN_Y=\xc3\xa9=", "OTHER=2"},
                  .argv0 = "zero"};
  Outcome outcome = run_command(command);
  ::unsetenv("TALVOREN_FROM_TEST_PROCESS");
  ASSERT_EQ(outcome.exit_code, 0) << outcome.describe();

  GameReport report = parse_game_report(outcome.out);
  EXPECT_EQ(report.args, (std::vector<std::string>{"zero", "a b", "", "\xff\n\\"}));
  EXPECT_EQ(report.env, (std::multimap<std::string, std::string>{{"TALVOREN_X", "1"},
                                                                 {"TALVOREN_Y", "\xc3\xa9="}}));
  EXPECT_EQ(report.fds, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(report.sigpipe, "default");
  EXPECT_EQ(outcome.err, "");
}

// Exit codes and signals are told apart; SIGPIPE can be handed down ignored.
TEST(RunCommand, ReportsExitCodeOrSignal) {
  Outcome exited = run_command({.program = test_game_path(), .env = {"TEST_GAME_EXIT=42"}});
  EXPECT_EQ(exited.exit_code, 42);
  EXPECT_FALSE(exited.term_signal);

  Outcome killed = run_command({.program = test_game_path(),
                                .env = {"TEST_GAME_SIGNAL=" + std::to_string(SIGTERM)},
                                .ignore_sigpipe = true});
  EXPECT_FALSE(killed.exit_code);
  EXPECT_EQ(killed.term_signal, SIGTERM);
  EXPECT_EQ(parse_game_report(killed.out).sigpipe, "ignored");
}

// A child that outlives its timeout is killed, and the run says so.
TEST(RunCommand, KillsAChildPastItsTimeout) {
  Outcome outcome = run_command(
      {.program = "/bin/sleep", .args = {"30"}, .timeout = std::chrono::milliseconds(200)});
  EXPECT_TRUE(outcome.timed_out);
  EXPECT_EQ(outcome.term_signal, SIGKILL);
}

// A program that cannot be started is an exception, not an exit code.
TEST(RunCommand, ThrowsWhenTheProgramCannotStart) {
  EXPECT_THROW(run_command({.program = "/nonexistent/program"}), std::runtime_error);
  EXPECT_THROW(run_command({.program = "/bin/true", .args = {std::string("a\0b", 3)}}),
               std::runtime_error);
}

}  // namespace
}  // namespace talvoren::testing
