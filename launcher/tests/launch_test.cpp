#include "launch/launch.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

#include "main/error.hpp"
#include "support/temp_dir.hpp"
#include "support/test_game.hpp"

namespace talvoren {
namespace {

using testing::GameReport;
using testing::TempDir;

// Sets (or unsets) one variable of this process for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = ::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// An install directory holding the stand-in game, which reports into the
// temporary directory.
class LaunchGame : public ::testing::Test {
 protected:
  LaunchGame()
      : install_dir_(dir_ / "install"),
        report_path_(dir_ / "report"),
        report_env_("TEST_GAME_REPORT", report_path_),
        server_env_("TALVOREN_SERVER_ADDR", std::nullopt),
        asset_env_("TALVOREN_ASSET_PATH", std::nullopt) {
    testing::install_test_game(install_dir_);
    manifest_.server_addr = "manifest.example:7777";
  }

  int launch() {
    ::testing::internal::CaptureStdout();
    int code;
    try {
      code = launch_game(install_dir_, manifest_);
    } catch (...) {
      stdout_ = ::testing::internal::GetCapturedStdout();
      throw;
    }
    stdout_ = ::testing::internal::GetCapturedStdout();
    return code;
  }

  GameReport report() const { return testing::parse_game_report(testing::read_file(report_path_)); }

  // The message launch_game fails with, or "" when it does not fail.
  std::string failure() {
    try {
      launch();
    } catch (const LauncherError& error) {
      return error.message();
    }
    return "";
  }

  TempDir dir_;
  std::string install_dir_;
  std::string report_path_;
  ScopedEnv report_env_, server_env_, asset_env_;
  Manifest manifest_;
  std::string stdout_;
};

std::string env_of(const GameReport& report, const std::string& name) {
  EXPECT_EQ(report.env.count(name), 1u) << name;
  auto it = report.env.find(name);
  return it == report.env.end() ? "<unset>" : it->second;
}

// Each launch argument is one argument, byte for byte, after the path as argument zero.
TEST_F(LaunchGame, PassesLaunchArgumentsExactly) {
  const std::string game = install_dir_ + "/bin/talvoren";
  const std::vector<std::string> kCases[] = {
      {},
      {"a b", ""},
      {"--flag=$HOME", "'quoted' \"twice\"", "*", "\xff\xfe", "line\nfeed"},
  };
  for (const auto& args : kCases) {
    manifest_.launch_args = args;
    ASSERT_EQ(launch(), 0);
    std::vector<std::string> expected{game};
    expected.insert(expected.end(), args.begin(), args.end());
    EXPECT_EQ(report().args, expected);
    EXPECT_EQ(stdout_, "launching " + game + "\n");
  }
}

// The server address: the launcher's variable when it counts (even empty), else the manifest's.
TEST_F(LaunchGame, SettlesTheServerAddress) {
  const struct {
    std::optional<std::string> launcher_value;
    std::string manifest_value;
    std::string seen;
    const char* why;
  } kCases[] = {
      {std::nullopt, "m:1", "m:1", "unset: the manifest's"},
      {"env:2", "m:1", "env:2", "set: the launcher's"},
      {"", "m:1", "", "set empty: still the launcher's"},
      {"bad\xff", "m:1", "m:1", "not UTF-8: the manifest's"},
      {std::nullopt, "", "", "the manifest's even when empty"},
  };
  for (const auto& c : kCases) {
    ScopedEnv server("TALVOREN_SERVER_ADDR", c.launcher_value);
    manifest_.server_addr = c.manifest_value;
    ASSERT_EQ(launch(), 0) << c.why;
    EXPECT_EQ(env_of(report(), "TALVOREN_SERVER_ADDR"), c.seen) << c.why;
  }
}

// The game always sees the install directory's assets path, replacing the launcher's own.
TEST_F(LaunchGame, ReplacesTheAssetPath) {
  ScopedEnv asset("TALVOREN_ASSET_PATH", "/elsewhere");
  ScopedEnv other("TALVOREN_OTHER", "kept");
  ASSERT_EQ(launch(), 0);
  const GameReport seen = report();
  EXPECT_EQ(env_of(seen, "TALVOREN_ASSET_PATH"), install_dir_ + "/assets");
  EXPECT_EQ(env_of(seen, "TALVOREN_OTHER"), "kept");
  EXPECT_FALSE(std::filesystem::exists(install_dir_ + "/assets"));
}

// A relative install directory stays relative, both for the program and its assets.
TEST_F(LaunchGame, KeepsARelativeInstallDirectoryRelative) {
  const std::string old_cwd = std::filesystem::current_path();
  ASSERT_EQ(::chdir(dir_.path().c_str()), 0);
  install_dir_ = "install";
  const int code = launch();
  ASSERT_EQ(::chdir(old_cwd.c_str()), 0);
  ASSERT_EQ(code, 0);
  EXPECT_EQ(stdout_, "launching install/bin/talvoren\n");
  EXPECT_EQ(report().args[0], "install/bin/talvoren");
  EXPECT_EQ(env_of(report(), "TALVOREN_ASSET_PATH"), "install/assets");
}

// The game's exit code is passed through; a signal gives 1.
TEST_F(LaunchGame, PassesTheExitCodeThrough) {
  const struct {
    const char* variable;
    const char* value;
    int code;
  } kCases[] = {
      {"TEST_GAME_EXIT", "0", 0},   {"TEST_GAME_EXIT", "42", 42},  {"TEST_GAME_EXIT", "255", 255},
      {"TEST_GAME_SIGNAL", "9", 1}, {"TEST_GAME_SIGNAL", "15", 1},
  };
  for (const auto& c : kCases) {
    ScopedEnv end(c.variable, c.value);
    EXPECT_EQ(launch(), c.code) << c.variable << "=" << c.value;
  }
}

// The game gets no descriptor of the launcher's but 0, 1 and 2, and SIGPIPE at its default.
TEST_F(LaunchGame, StartsCleanOfLauncherDescriptorsAndSignalDispositions) {
  // Opened without close-on-exec, as a careless library might.
  const int leaky = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaky, 3);
  struct sigaction ignore = {}, previous;
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &previous);
  const int code = launch();
  ::sigaction(SIGPIPE, &previous, nullptr);
  ::close(leaky);
  ASSERT_EQ(code, 0);
  EXPECT_EQ(report().fds, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(report().sigpipe, "default");
}

// Without anything at the executable path nothing is announced or started.
TEST_F(LaunchGame, FailsWhenTheBinaryIsMissing) {
  install_dir_ = dir_ / "nothing\xff";
  EXPECT_EQ(failure(),
            "game binary is missing at " + dir_.path() + "/nothing\xEF\xBF\xBD/bin/talvoren");
  EXPECT_EQ(stdout_, "");

  install_dir_ = dir_ / "dangling";
  std::filesystem::create_directories(install_dir_ + "/bin");
  ASSERT_EQ(::symlink("missing", (install_dir_ + "/bin/talvoren").c_str()), 0);
  EXPECT_EQ(failure(), "game binary is missing at " + install_dir_ + "/bin/talvoren");
  EXPECT_EQ(stdout_, "");
}

// What the system refuses to run fails with the system's text, after the announcement.
TEST_F(LaunchGame, ReportsTheSystemErrorWhenTheGameCannotStart) {
  const std::string game = install_dir_ + "/bin/talvoren";
  ASSERT_EQ(::chmod(game.c_str(), 0644), 0);  // no execute bit: refused even to root
  EXPECT_EQ(failure(), "Permission denied (os error 13)");
  EXPECT_EQ(stdout_, "launching " + game + "\n");

  std::filesystem::remove(game);
  std::filesystem::create_directory(game);
  EXPECT_EQ(failure(), "Permission denied (os error 13)");

  std::filesystem::remove(game);
  testing::write_file(game, "not a program\n");
  ASSERT_EQ(::chmod(game.c_str(), 0755), 0);
  EXPECT_EQ(failure(), "Exec format error (os error 8)");
  EXPECT_FALSE(std::filesystem::exists(report_path_));
}

// A NUL byte in an argument or the server address stops the start after the announcement.
TEST_F(LaunchGame, RefusesNulBytes) {
  manifest_.launch_args = {"ok", std::string("a\0b", 3)};
  EXPECT_EQ(failure(), "nul byte found in provided data");
  EXPECT_EQ(stdout_, "launching " + install_dir_ + "/bin/talvoren\n");

  manifest_.launch_args = {};
  manifest_.server_addr = std::string("host\0", 5);
  EXPECT_EQ(failure(), "nul byte found in provided data");
  EXPECT_FALSE(std::filesystem::exists(report_path_));
}

}  // namespace
}  // namespace talvoren
