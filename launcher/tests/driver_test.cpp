// End-to-end runs of the launcher binary: command line, environment, what it
// prints and how it exits.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>

#include "support/http_server.hpp"
#include "support/release_fixture.hpp"
#include "support/subprocess.hpp"
#include "support/temp_dir.hpp"
#include "support/test_game.hpp"

namespace talvoren {
namespace {

using testing::Command;
using testing::Outcome;
using testing::run_command;
using testing::ScriptedHttpServer;
using testing::ScriptedResponse;
using testing::TempDir;

const std::string kLauncher = TALVOREN_BIN_DIR "/talvoren-launcher";
const std::string R = "\xEF\xBF\xBD";  // U+FFFD

const std::string kDefaultUrl =
    std::string(TALVOREN_RELEASE_ORIGIN) + "/channels/dev/linux-x86_64/manifest.json";

Outcome run_launcher(std::vector<std::string> args, std::vector<std::string> env,
                     std::optional<std::string> working_dir = std::nullopt) {
  return run_command({.program = kLauncher,
                      .args = std::move(args),
                      .env = std::move(env),
                      .working_dir = std::move(working_dir)});
}

// A manifest document; `launch_args` is given as its JSON text.
std::string manifest_json(const std::string& version, const std::string& platform = "linux-x86_64",
                          const std::string& launch_args = "[]") {
  return R"({"version": ")" + version + R"(", "platform": ")" + platform +
         R"(", "artifact_url": "game.tar.gz", "artifact_sha256": "00", )"
         R"("server_addr": "manifest.example:7000", "launch_args": )" +
         launch_args + "}";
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

// The option beats the variable and the last option wins; the URL chosen is
// announced, then fetched, and only then is the install directory looked for.
TEST(LauncherManifestUrl, AnnouncesAndFetchesTheChosenUrl) {
  ScriptedHttpServer server;
  for (const char* target : {"/env", "/opt", "/a", "/b"})
    server.on(target, ScriptedResponse::ok(manifest_json("1.0")));
  const struct {
    std::vector<std::string> args;
    std::optional<std::string> env_url;
    std::string target;
    const char* why;
  } kCases[] = {
      {{}, server.url("/env"), "/env", "the variable alone"},
      {{"--manifest-url", server.url("/opt")}, server.url("/env"), "/opt", "option over variable"},
      {{"--manifest-url", server.url("/a"), "--manifest-url=" + server.url("/b")},
       std::nullopt,
       "/b",
       "the last option wins"},
  };
  for (const auto& c : kCases) {
    std::vector<std::string> env;  // no HOME: the run ends at the install directory
    if (c.env_url) env.push_back("TALVOREN_MANIFEST_URL=" + *c.env_url);
    const int before = server.request_count(c.target);
    Outcome outcome = run_launcher(c.args, env);
    EXPECT_EQ(outcome.out, "checking " + server.url(c.target) + "\n") << c.why;
    EXPECT_EQ(outcome.err, "talvoren launcher error: HOME is not set\n") << c.why;
    EXPECT_EQ(outcome.exit_code, 1) << c.why;
    EXPECT_EQ(server.request_count(c.target), before + 1) << c.why;
  }
  EXPECT_EQ(server.requests().size(), 3u);
}

// Without a usable URL choice the default is announced; an unusable URL is carried
// to the HTTP client, which refuses it after the announcement.
TEST(LauncherManifestUrl, DefaultAndUnusableUrls) {
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::string url;
    const char* why;
  } kCases[] = {
      {{}, {"TALVOREN_MANIFEST_URL=http://127.0.0.1:1/\xff"}, kDefaultUrl, "variable not UTF-8"},
      {{}, {"TALVOREN_MANIFEST_URL="}, "", "empty variable"},
      {{"--manifest-url="}, {}, "", "empty joined option"},
      {{"--manifest-url", "--manifest-url"}, {}, "--manifest-url", "the value is not an option"},
  };
  for (const auto& c : kCases) {
    Outcome outcome = run_launcher(c.args, c.env);
    EXPECT_EQ(outcome.out, "checking " + c.url + "\n") << c.why;
    EXPECT_EQ(outcome.exit_code, 1) << c.why;
    // One error line from the HTTP client, whatever its wording.
    EXPECT_TRUE(outcome.err.starts_with("talvoren launcher error: ")) << outcome.describe();
    EXPECT_EQ(std::count(outcome.err.begin(), outcome.err.end(), '\n'), 1) << outcome.describe();
    if (c.url != kDefaultUrl) {
      EXPECT_TRUE(
          outcome.err.starts_with("talvoren launcher error: Bad URL: failed to parse URL: "))
          << outcome.describe();
      EXPECT_TRUE(outcome.err.ends_with(": relative URL without a base\n")) << outcome.describe();
    }
  }
}

// A failed fetch, an undecodable body or another platform end the run before the
// install directory is settled, so HOME being unset does not matter.
TEST(LauncherFetch, FailuresAfterTheAnnouncement) {
  ScriptedHttpServer server;
  server.on("/windows", ScriptedResponse::ok(manifest_json("1.0", "Linux-x86_64")));
  server.on("/broken", ScriptedResponse::ok(R"({"version": "1.0",)"));
  const struct {
    std::string target;
    std::string message;
  } kCases[] = {
      {"/missing", server.url("/missing") + ": status code 404"},
      {"/windows", "manifest platform 'Linux-x86_64' does not match this launcher 'linux-x86_64'"},
      {"/broken", "Failed to read JSON: "},
  };
  for (const auto& c : kCases) {
    Outcome outcome = run_launcher({"--manifest-url", server.url(c.target)}, {});
    EXPECT_EQ(outcome.out, "checking " + server.url(c.target) + "\n");
    EXPECT_EQ(outcome.exit_code, 1);
    EXPECT_TRUE(outcome.err.starts_with("talvoren launcher error: " + c.message))
        << outcome.describe();
    EXPECT_EQ(std::count(outcome.err.begin(), outcome.err.end(), '\n'), 1) << outcome.describe();
  }
}

// An install directory holding a release and its record, and a manifest server.
class LauncherRun : public ::testing::Test {
 protected:
  LauncherRun() : install_dir_(dir_ / "install"), report_(dir_ / "report") {
    testing::install_test_game(install_dir_);
    record("1.0");
    serve(manifest_json("1.0"));
  }

  void record(const std::string& version) {
    testing::write_file(install_dir_ + "/installed-version.json",
                        R"({"version": ")" + version + R"("})");
  }
  void serve(const std::string& manifest) { server_.on("/m", ScriptedResponse::ok(manifest)); }

  Outcome run(std::vector<std::string> extra_env = {},
              std::optional<std::string> working_dir = std::nullopt) {
    std::vector<std::string> env{"TALVOREN_MANIFEST_URL=" + server_.url("/m"),
                                 "TALVOREN_INSTALL_DIR=" + install_dir_,
                                 "TEST_GAME_REPORT=" + report_};
    // An extra entry replaces a base entry of the same name.
    for (const std::string& entry : extra_env) {
      const std::string name = entry.substr(0, entry.find('=') + 1);
      std::erase_if(env, [&](const std::string& e) { return e.starts_with(name); });
      env.push_back(entry);
    }
    return run_launcher({}, env, working_dir);
  }

  testing::GameReport report() const {
    return testing::parse_game_report(testing::read_file(report_));
  }

  std::string game() const { return install_dir_ + "/bin/talvoren"; }
  std::string announced(const std::string& version) const {
    return "checking " + server_.url("/m") + "\ntalvoren " + version +
           " is already installed\nlaunching " + game() + "\n";
  }

  ScriptedHttpServer server_;
  TempDir dir_;
  std::string install_dir_;
  std::string report_;
};

// An installed release is launched at once with the manifest's arguments and
// address, and the launcher ends with the game's exit code.
TEST_F(LauncherRun, LaunchesAnInstalledReleaseAndPassesItsExitCode) {
  serve(manifest_json("1.0", "linux-x86_64", R"(["a b", ""])"));
  Outcome outcome = run({"TEST_GAME_EXIT=42", "TALVOREN_ASSET_PATH=/launcher/own"});
  EXPECT_EQ(outcome.exit_code, 42) << outcome.describe();
  EXPECT_EQ(outcome.out, announced("1.0"));
  EXPECT_EQ(outcome.err, "");

  const testing::GameReport seen = report();
  EXPECT_EQ(seen.args, (std::vector<std::string>{game(), "a b", ""}));
  EXPECT_EQ(seen.env, (std::multimap<std::string, std::string>{
                          {"TALVOREN_ASSET_PATH", install_dir_ + "/assets"},
                          {"TALVOREN_INSTALL_DIR", install_dir_},
                          {"TALVOREN_MANIFEST_URL", server_.url("/m")},
                          {"TALVOREN_SERVER_ADDR", "manifest.example:7000"}}));
  // The manifest connection and every other descriptor of the launcher stay behind.
  EXPECT_EQ(seen.fds, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(seen.sigpipe, "default");
}

// The launcher's own server address wins when it is text, even empty.
TEST_F(LauncherRun, ServerAddressFromTheLauncherEnvironment) {
  const struct {
    std::string variable;
    std::string seen;
  } kCases[] = {
      {"TALVOREN_SERVER_ADDR=", ""},
      {"TALVOREN_SERVER_ADDR=own:1", "own:1"},
      {"TALVOREN_SERVER_ADDR=\xc3", "manifest.example:7000"},
  };
  for (const auto& c : kCases) {
    Outcome outcome = run({c.variable});
    ASSERT_EQ(outcome.exit_code, 0) << outcome.describe();
    const auto seen = report().env;
    EXPECT_EQ(seen.count("TALVOREN_SERVER_ADDR"), 1u);
    EXPECT_EQ(seen.find("TALVOREN_SERVER_ADDR")->second, c.seen) << c.variable;
  }
}

// A game that dies by a signal gives status 1 and no error line.
TEST_F(LauncherRun, GameKilledBySignalGivesOneSilently) {
  Outcome outcome = run({"TEST_GAME_SIGNAL=9"});
  EXPECT_EQ(outcome.exit_code, 1);
  EXPECT_EQ(outcome.out, announced("1.0"));
  EXPECT_EQ(outcome.err, "");
}

// A relative install directory is taken from the working directory, and stays relative.
TEST_F(LauncherRun, RelativeInstallDirectory) {
  Outcome outcome = run({"TALVOREN_INSTALL_DIR=install"}, dir_.path());
  EXPECT_EQ(outcome.exit_code, 0) << outcome.describe();
  EXPECT_TRUE(outcome.out.ends_with("\nlaunching install/bin/talvoren\n")) << outcome.out;
  EXPECT_EQ(report().args[0], "install/bin/talvoren");
  EXPECT_EQ(report().env.find("TALVOREN_ASSET_PATH")->second, "install/assets");
}

// What counts as installed may still fail to start: the error follows the
// "launching" line, and nothing else is tried.
TEST_F(LauncherRun, LaunchFailuresAfterTheAnnouncement) {
  serve(manifest_json("1.0", "linux-x86_64", R"(["x\u0000y"])"));
  Outcome nul = run();
  EXPECT_EQ(nul.out, announced("1.0"));
  EXPECT_EQ(nul.err, "talvoren launcher error: nul byte found in provided data\n");
  EXPECT_EQ(nul.exit_code, 1);

  serve(manifest_json("1.0"));
  std::filesystem::remove(game());
  std::filesystem::create_directory(game());
  Outcome directory = run();
  EXPECT_EQ(directory.out, announced("1.0"));
  EXPECT_EQ(directory.err, "talvoren launcher error: Permission denied (os error 13)\n");
  EXPECT_EQ(directory.exit_code, 1);
  EXPECT_FALSE(std::filesystem::exists(report_));
}

// A record that exists but cannot be read ends the run: no update, no launch.
TEST_F(LauncherRun, UnreadableRecordEndsTheRun) {
  const std::string path = install_dir_ + "/installed-version.json";
  std::filesystem::remove(path);
  std::filesystem::create_directory(path);
  Outcome outcome = run();
  EXPECT_EQ(outcome.out, "checking " + server_.url("/m") + "\n");
  EXPECT_EQ(outcome.err, "talvoren launcher error: Is a directory (os error 21)\n");
  EXPECT_EQ(outcome.exit_code, 1);

  std::filesystem::remove(path);
  testing::write_file(path, "");
  outcome = run();
  EXPECT_EQ(outcome.out, "checking " + server_.url("/m") + "\n");
  EXPECT_TRUE(outcome.err.starts_with("talvoren launcher error: ")) << outcome.describe();
  EXPECT_EQ(outcome.exit_code, 1);
  EXPECT_FALSE(std::filesystem::exists(report_));
}

// A release archive on the manifest server: the stand-in game and an asset,
// wrapped in one top-level directory, as a release build would ship them.
class LauncherUpdate : public LauncherRun {
 protected:
  LauncherUpdate() {
    const std::string source = dir_ / "release";
    testing::install_test_game(source + "/talvoren-2.0");
    std::filesystem::create_directories(source + "/talvoren-2.0/assets");
    testing::write_file(source + "/talvoren-2.0/assets/map", "map");
    publish(source, "/artifacts/game-2.0.tar.gz");
    std::filesystem::remove_all(install_dir_);
  }

  // Packs `source`'s top-level directory and serves it with a manifest naming it.
  void publish(const std::string& source, const std::string& target,
               const std::string& version = "2.0") {
    const std::string archive = dir_ / "release.tar.gz";
    testing::make_tar_gz(archive, source, {"talvoren-2.0"});
    ScriptedResponse response;
    response.body_file = archive;
    server_.on(target, response);
    serve(R"({"version": ")" + version + R"(", "platform": "linux-x86_64", "artifact_url": ")" +
          target + R"(", "artifact_sha256": ")" + testing::sha256_of_file(archive) +
          R"(", "server_addr": "s:1", "launch_args": []})");
  }

  std::string updated(const std::string& version) const {
    return "checking " + server_.url("/m") + "\ninstalling talvoren " + version + "\ndownloading " +
           server_.url("/artifacts/game-2.0.tar.gz") + "\ninstalled talvoren " + version +
           "\nlaunching " + game() + "\n";
  }
};

// A first run installs the release and starts it; the next run only starts it.
TEST_F(LauncherUpdate, InstallsOnFirstRunThenLaunchesAtOnce) {
  Outcome first = run({"TEST_GAME_EXIT=7"});
  EXPECT_EQ(first.out, updated("2.0"));
  EXPECT_EQ(first.err, "");
  EXPECT_EQ(first.exit_code, 7);
  EXPECT_EQ(report().env.find("TALVOREN_ASSET_PATH")->second, install_dir_ + "/assets");
  EXPECT_EQ(testing::read_file(install_dir_ + "/assets/map"), "map");

  Outcome second = run();
  EXPECT_EQ(second.out, announced("2.0"));
  EXPECT_EQ(second.exit_code, 0);
  EXPECT_EQ(server_.request_count("/artifacts/game-2.0.tar.gz"), 1);
}

// Only the same version, byte for byte, with the game present, skips the update.
TEST_F(LauncherUpdate, AnyOtherRecordOrAMissingGameUpdates) {
  const struct {
    std::string record;  // as JSON string content
    bool remove_game;
    const char* why;
  } kCases[] = {
      {"2.0", true, "same version but no game: reinstall"},
      {"2.0 ", false, "trailing space"},
      {"2.0\\n", false, "trailing line feed"},
      {"2.O", false, "one byte differs"},
      {"10.0", false, "a newer install is still replaced"},
  };
  for (const auto& c : kCases) {
    testing::install_test_game(install_dir_);
    record(c.record);
    if (c.remove_game) std::filesystem::remove(game());
    Outcome outcome = run();
    EXPECT_EQ(outcome.out, updated("2.0")) << c.why;
    EXPECT_EQ(outcome.exit_code, 0) << c.why << outcome.describe();
  }
}

// A failed update starts nothing, even with an older complete install in place.
TEST_F(LauncherUpdate, FailedUpdateStartsNothing) {
  testing::install_test_game(install_dir_);
  record("1.0");
  serve(R"({"version": "2.0", "platform": "linux-x86_64", "artifact_url": )"
        R"("/artifacts/game-2.0.tar.gz", "artifact_sha256": "00", "server_addr": "",)"
        R"( "launch_args": []})");
  Outcome outcome = run();
  EXPECT_EQ(outcome.exit_code, 1);
  EXPECT_EQ(outcome.out.find("launching"), std::string::npos) << outcome.out;
  EXPECT_TRUE(outcome.err.starts_with("talvoren launcher error: ")) << outcome.describe();
  EXPECT_FALSE(std::filesystem::exists(report_));
}

// An installed release without a game fails in the launch, after the update.
TEST_F(LauncherUpdate, InstalledTreeWithoutGameFailsToLaunch) {
  const std::string source = dir_ / "empty-release";
  std::filesystem::create_directories(source + "/talvoren-2.0/assets");
  publish(source, "/artifacts/game-2.0.tar.gz");
  Outcome outcome = run();
  EXPECT_TRUE(outcome.out.ends_with("installed talvoren 2.0\n")) << outcome.out;
  EXPECT_EQ(outcome.err, "talvoren launcher error: game binary is missing at " + game() + "\n");
  EXPECT_EQ(outcome.exit_code, 1);
}

}  // namespace
}  // namespace talvoren
