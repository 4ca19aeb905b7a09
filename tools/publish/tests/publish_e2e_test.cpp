#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/nginx.hpp"
#include "support/subprocess.hpp"
#include "support/temp_dir.hpp"

namespace talvoren {
namespace {

using testing::Command;
using testing::NginxServer;
using testing::Outcome;
using testing::TempDir;
using testing::write_file;

const std::string kBin = TALVOREN_BIN_DIR;
const std::string kManifestPath = "/channels/dev/linux-x86_64/manifest.json";

// A release tree holding the sample game as bin/talvoren and a motd asset.
std::string make_release(const TempDir& dir, const std::string& version, const std::string& motd) {
  const std::string root = dir / ("release-" + version);
  std::filesystem::create_directories(root + "/bin");
  std::filesystem::create_directories(root + "/assets");
  std::filesystem::copy_file(kBin + "/talvoren-demo-game", root + "/bin/talvoren");
  write_file(root + "/assets/motd.txt", motd + "\n");
  return root;
}

Outcome publish(const TempDir& dir, std::vector<std::string> args) {
  args.insert(args.begin(), {"--site", dir / "site"});
  return run_command(Command{.program = kBin + "/talvoren-publish", .args = args});
}

Outcome run_launcher(const TempDir& dir, const NginxServer& server) {
  return run_command(Command{
      .program = kBin + "/talvoren-launcher",
      .args = {"--manifest-url", server.url(kManifestPath)},
      .env = {"TALVOREN_INSTALL_DIR=" + (dir / "install/client-dev")},
  });
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A published release is installed by the real launcher from a plain static
// web server and started with the manifest's arguments and address; its exit
// code comes back. Publishing a new version makes the next run update; its
// name holds characters that a URL reference must encode.
TEST(PublishEndToEnd, LauncherInstallsThenUpdates) {
  TempDir dir;
  std::filesystem::create_directories(dir / "install");
  const Outcome first =
      publish(dir, {"--from", make_release(dir, "1", "first"), "--version", "1", "--server-addr",
                    "10.1.2.3:7777", "--", "--exit-code", "42", "a b"});
  ASSERT_EQ(first.exit_code, 0) << first.describe();
  NginxServer server(dir / "site");

  const Outcome installed = run_launcher(dir, server);
  EXPECT_EQ(installed.exit_code, 42) << installed.describe();
  EXPECT_TRUE(contains(installed.out, "installed talvoren 1\n")) << installed.describe();
  EXPECT_TRUE(contains(installed.out, "argument 3: 'a b'")) << installed.describe();
  EXPECT_TRUE(contains(installed.out, "TALVOREN_SERVER_ADDR='10.1.2.3:7777'"));
  EXPECT_TRUE(contains(installed.out, "motd: first")) << installed.describe();
  struct stat game;
  ASSERT_EQ(stat((dir / "install/client-dev/bin/talvoren").c_str(), &game), 0);
  EXPECT_EQ(game.st_mode & 07777, 0755u);

  const Outcome again = run_launcher(dir, server);
  EXPECT_EQ(again.exit_code, 42) << again.describe();
  EXPECT_TRUE(contains(again.out, "talvoren 1 is already installed\n")) << again.describe();

  const Outcome second =
      publish(dir, {"--from", make_release(dir, "2", "second"), "--version", "2 beta#1"});
  ASSERT_EQ(second.exit_code, 0) << second.describe();
  const Outcome updated = run_launcher(dir, server);
  EXPECT_EQ(updated.exit_code, 0) << updated.describe();
  EXPECT_TRUE(contains(updated.out, "installed talvoren 2 beta#1\n")) << updated.describe();
  EXPECT_TRUE(contains(updated.out, "motd: second")) << updated.describe();
  EXPECT_TRUE(contains(updated.out, "started with 0 argument(s)")) << updated.describe();
}

// The zip warning is true: the launcher installs the zip release, and the game
// it cannot execute ends the run with the system's permission error.
TEST(PublishEndToEnd, ZipReleaseWarnsAndCannotLaunch) {
  TempDir dir;
  std::filesystem::create_directories(dir / "install");
  const Outcome published =
      publish(dir, {"--from", make_release(dir, "1", "zip"), "--version", "1", "--format", "zip"});
  ASSERT_EQ(published.exit_code, 0) << published.describe();
  EXPECT_TRUE(contains(published.err, "warning: zip archives are installed without permission"));
  NginxServer server(dir / "site");
  const Outcome run = run_launcher(dir, server);
  EXPECT_EQ(run.exit_code, 1) << run.describe();
  EXPECT_TRUE(contains(run.out, "installed talvoren 1\n")) << run.describe();
  EXPECT_TRUE(contains(run.err, "Permission denied (os error 13)")) << run.describe();
}

// The command line tool reports a refusal on standard error with status 1,
// and its usage for a malformed command line.
TEST(PublishEndToEnd, ToolReportsRefusals) {
  TempDir dir;
  const std::string release = make_release(dir, "1", "x");
  const struct {
    std::vector<std::string> args;
    const char* error;
  } kCases[] = {
      {{"--from", release, "--version", ".."},
       "talvoren-publish: error: version '..' cannot be part of a file name\n"},
      {{"--from", release, "--version", "1", "--bogus"},
       "talvoren-publish: error: unknown argument '--bogus'\nusage: talvoren-publish"},
  };
  for (const auto& c : kCases) {
    const Outcome outcome = publish(dir, c.args);
    EXPECT_EQ(outcome.exit_code, 1) << outcome.describe();
    EXPECT_EQ(outcome.err.rfind(c.error, 0), 0u) << outcome.describe();
    EXPECT_EQ(outcome.out, "");
    EXPECT_FALSE(std::filesystem::exists(dir / "site"));
  }
}

}  // namespace
}  // namespace talvoren
