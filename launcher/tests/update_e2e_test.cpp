// The update as a user sees it: the real launcher binary against a scripted
// release server on loopback, installing, updating and launching the stand-in game.

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>

#include "support/http_server.hpp"
#include "support/release_fixture.hpp"
#include "support/subprocess.hpp"
#include "support/temp_dir.hpp"
#include "support/test_game.hpp"
#include "support/tree.hpp"

namespace talvoren {
namespace {

using namespace std::chrono_literals;
using testing::describe_tree;
using testing::exists_itself;
using testing::make_tree;
using testing::Outcome;
using testing::read_file;
using testing::ScriptedHttpServer;
using testing::ScriptedResponse;
using testing::TempDir;
using Lines = std::vector<std::string>;

// How a release archive wraps its files.
enum class Wrapping { kNone, kOneDirectory, kTwoDirectories };

struct Release {
  std::string version;
  Wrapping wrapping = Wrapping::kOneDirectory;
  Lines extra{};               // more entries beside bin and assets
  std::size_t bulk_bytes = 0;  // incompressible bytes in assets/bulk
  std::size_t zero_bytes = 0;  // highly compressible bytes in assets/zeros
  bool zip = false;            // a zip archive instead of a tar.gz one
};

class UpdateEndToEnd : public ::testing::Test {
 protected:
  // Builds, packs and serves a release (once per version), and serves a
  // manifest naming it.
  void publish(const Release& release) {
    std::string name = "game-" + release.version + (release.zip ? ".zip" : ".tar.gz");
    if (!digests_.contains(name)) digests_[name] = pack(release, name);
    publish_manifest(release.version, "../../../artifacts/" + name, digests_[name]);
  }

  // Packs a release into an artifact served under `name`; returns its digest.
  std::string pack(const Release& release, const std::string& name) {
    std::string source = temp / ("source-" + release.version);
    std::string top = release.wrapping == Wrapping::kNone           ? ""
                      : release.wrapping == Wrapping::kOneDirectory ? "talvoren-" + release.version
                                                                    : "outer/inner";
    std::string root = top.empty() ? source : source + "/" + top;
    testing::install_test_game(root);
    make_tree(root, {"assets/", "assets/map"});
    make_tree(root, release.extra);
    if (release.bulk_bytes > 0)
      testing::write_file(root + "/assets/bulk", noise(release.bulk_bytes));
    if (release.zero_bytes > 0)
      testing::write_file(root + "/assets/zeros", std::string(release.zero_bytes, '\0'));
    Lines names{top.substr(0, top.find('/'))};
    if (top.empty()) {
      names = {"bin", "assets"};
      for (const std::string& line : release.extra) {
        if (line.find('/') == std::string::npos || line.find('/') == line.size() - 1)
          names.push_back(line.substr(0, line.find('/')));
      }
    }
    std::string archive = temp / name;
    if (release.zip) {
      testing::make_zip(archive, source, names);
    } else {
      testing::make_tar_gz(archive, source, names);
    }
    ScriptedResponse artifact;
    artifact.body_file = archive;
    server.on("/artifacts/" + name, artifact);
    return testing::sha256_of_file(archive);
  }

  void publish_manifest(const std::string& version, const std::string& artifact_url,
                        const std::string& sha256) {
    server.on(kManifestPath, ScriptedResponse::ok(
                                 "{\"version\": \"" + version +
                                 "\", \"platform\": \"linux-x86_64\", \"artifact_url\": \"" +
                                 artifact_url + "\", \"artifact_sha256\": \"" + sha256 +
                                 "\", \"server_addr\": \"127.0.0.1:7777\", \"launch_args\": []}"));
  }

  static std::string noise(std::size_t size) {
    std::mt19937 generator(11);
    std::string bytes(size, '\0');
    for (char& byte : bytes) byte = static_cast<char>(generator());
    return bytes;
  }

  // Runs the launcher, or with `wrapper` that program with the launcher and
  // its arguments appended to `wrapper_args`.
  Outcome run_launcher(std::chrono::milliseconds timeout = 60s, const std::string& wrapper = "",
                       const Lines& wrapper_args = {}) {
    ::unlink(report.c_str());
    testing::Command command;
    command.program = TALVOREN_BIN_DIR "/talvoren-launcher";
    command.args = {"--manifest-url", server.url(kManifestPath)};
    if (!wrapper.empty()) {
      command.args.insert(command.args.begin(), command.program);
      command.args.insert(command.args.begin(), wrapper_args.begin(), wrapper_args.end());
      command.program = wrapper;
    }
    command.env = {"TALVOREN_INSTALL_DIR=" + install_dir, "HOME=" + temp / "home",
                   "TEST_GAME_REPORT=" + report};
    command.timeout = timeout;
    return testing::run_command(command);
  }

  bool game_ran() const { return exists_itself(report); }

  std::string update_lines(const std::string& version) const {
    return "checking " + server.url(kManifestPath) + "\ninstalling talvoren " + version +
           "\ndownloading " + server.url("/artifacts/game-" + version + ".tar.gz") +
           "\ninstalled talvoren " + version + "\nlaunching " + install_dir + "/bin/talvoren\n";
  }

  std::string record() const { return read_file(install_dir + "/installed-version.json"); }
  static std::string record_bytes(const std::string& version) {
    return "{\n  \"version\": \"" + version + "\"\n}";
  }

  // Everything beside the install directory other than the directory itself.
  Lines leftovers() const {
    Lines beside = describe_tree(parent);
    std::erase_if(beside, [](const std::string& line) { return line.starts_with("client-dev/"); });
    return beside;
  }

  int artifact_requests(const std::string& version) const {
    return server.request_count("/artifacts/game-" + version + ".tar.gz");
  }

  // Removes what failed runs left beside the install directory, as a user would.
  void clear_leftovers() const {
    for (const auto& entry : std::filesystem::directory_iterator(parent))
      if (entry.path().filename() != "client-dev") std::filesystem::remove_all(entry.path());
  }

  static constexpr const char* kManifestPath = "/channels/dev/linux-x86_64/manifest.json";
  std::map<std::string, std::string> digests_;
  TempDir temp;
  ScriptedHttpServer server;
  std::string parent = temp / "data/talvoren/linux-x86_64";
  std::string install_dir = parent + "/client-dev";
  std::string report = temp / "game-report";
  const Lines tree_1_0{"assets/", "assets/map", "bin/", "bin/talvoren", "installed-version.json"};
};

// A first run installs into a directory several levels deep and launches the
// game; the second run launches at once and downloads nothing.
TEST_F(UpdateEndToEnd, FirstRunInstallsSecondRunOnlyLaunches) {
  publish({"1.0"});
  Outcome first = run_launcher();
  ASSERT_EQ(first.exit_code, 0) << first.describe();
  EXPECT_EQ(first.out, update_lines("1.0"));
  EXPECT_TRUE(game_ran());
  EXPECT_EQ(describe_tree(install_dir), tree_1_0);
  EXPECT_EQ(record(), record_bytes("1.0"));
  EXPECT_EQ(leftovers(), Lines{});

  Outcome second = run_launcher();
  ASSERT_EQ(second.exit_code, 0) << second.describe();
  EXPECT_EQ(second.out, "checking " + server.url(kManifestPath) +
                            "\ntalvoren 1.0 is already installed\nlaunching " + install_dir +
                            "/bin/talvoren\n");
  EXPECT_TRUE(game_ran());
  EXPECT_EQ(artifact_requests("1.0"), 1);
}

// A new version replaces the whole tree: nothing of the old one is carried over.
TEST_F(UpdateEndToEnd, NewVersionReplacesTheOldTree) {
  publish({"1.0", Wrapping::kOneDirectory, {"old-only/", "old-only/file"}});
  ASSERT_EQ(run_launcher().exit_code, 0);
  ASSERT_TRUE(exists_itself(install_dir + "/old-only/file"));
  publish({"2.0", Wrapping::kNone, {"new-only"}});
  Outcome update = run_launcher();
  ASSERT_EQ(update.exit_code, 0) << update.describe();
  EXPECT_EQ(update.out, update_lines("2.0"));
  EXPECT_EQ(describe_tree(install_dir), (Lines{"assets/", "assets/map", "bin/", "bin/talvoren",
                                               "installed-version.json", "new-only"}));
  EXPECT_EQ(record(), record_bytes("2.0"));
  EXPECT_EQ(leftovers(), Lines{});
}

// A matching record without the game executable counts as not installed.
TEST_F(UpdateEndToEnd, MatchingRecordWithoutExecutableReinstalls) {
  publish({"1.0"});
  ASSERT_EQ(run_launcher().exit_code, 0);
  ASSERT_EQ(::unlink((install_dir + "/bin/talvoren").c_str()), 0);
  Outcome again = run_launcher();
  ASSERT_EQ(again.exit_code, 0) << again.describe();
  EXPECT_EQ(again.out, update_lines("1.0"));
  EXPECT_EQ(describe_tree(install_dir), tree_1_0);
  EXPECT_EQ(artifact_requests("1.0"), 2);
}

// A record that cannot be decoded fails every run and never starts an update.
TEST_F(UpdateEndToEnd, CorruptRecordFailsEveryRunWithoutUpdate) {
  publish({"1.0"});
  make_tree(install_dir, {});
  testing::install_test_game(install_dir);
  testing::write_file(install_dir + "/installed-version.json", "{\"version\": ");
  for (int run = 0; run < 2; ++run) {
    Outcome outcome = run_launcher();
    EXPECT_EQ(outcome.exit_code, 1) << outcome.describe();
    EXPECT_TRUE(outcome.err.starts_with("talvoren launcher error: ")) << outcome.err;
    EXPECT_EQ(outcome.out, "checking " + server.url(kManifestPath) + "\n");
    EXPECT_FALSE(game_ran());
  }
  EXPECT_EQ(artifact_requests("1.0"), 0);
}

// One wrapping directory is lifted; of two, only the outer one, so the game
// is then missing and the launch says so.
TEST_F(UpdateEndToEnd, WrappingDirectoryIsLiftedOneLevel) {
  publish({"1.0", Wrapping::kTwoDirectories});
  Outcome outcome = run_launcher();
  EXPECT_EQ(outcome.exit_code, 1) << outcome.describe();
  EXPECT_EQ(outcome.err, "talvoren launcher error: game binary is missing at " + install_dir +
                             "/bin/talvoren\n");
  EXPECT_EQ(describe_tree(install_dir),
            (Lines{"inner/", "inner/assets/", "inner/assets/map", "inner/bin/",
                   "inner/bin/talvoren", "installed-version.json"}));
  EXPECT_FALSE(game_ran());
}

// A backup left by an interrupted run is removed; an install directory that
// is a link becomes a real directory and the link's target is left alone.
TEST_F(UpdateEndToEnd, StaleBackupAndLinkedInstallDir) {
  publish({"1.0"});
  std::string elsewhere = temp / "elsewhere";
  make_tree(elsewhere, {"saves/", "saves/slot"});
  make_tree(parent, {"client-dev.old/", "client-dev.old/stale", "client-dev -> " + elsewhere});
  Outcome outcome = run_launcher();
  ASSERT_EQ(outcome.exit_code, 0) << outcome.describe();
  struct stat info;
  ASSERT_EQ(::lstat(install_dir.c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(describe_tree(install_dir), tree_1_0);
  EXPECT_EQ(describe_tree(elsewhere), (Lines{"saves/", "saves/slot"}));
  EXPECT_EQ(leftovers(), Lines{});
}

// A failed update never starts the game, even with a complete older install,
// and leaves that install as it was.
TEST_F(UpdateEndToEnd, FailedUpdateNeverStartsTheGame) {
  publish({"1.0"});
  ASSERT_EQ(run_launcher().exit_code, 0);
  publish({"2.0"});
  publish_manifest("2.0", "../../../artifacts/game-2.0.tar.gz", std::string(64, 'a'));
  Outcome outcome = run_launcher();
  EXPECT_EQ(outcome.exit_code, 1) << outcome.describe();
  EXPECT_TRUE(outcome.err.starts_with("talvoren launcher error: sha256 mismatch for "))
      << outcome.err;
  EXPECT_FALSE(game_ran());
  EXPECT_EQ(describe_tree(install_dir), tree_1_0);
  EXPECT_EQ(record(), record_bytes("1.0"));
}

// A small file system mounted for one test; skipped where mounting is not allowed.
class SmallFileSystem {
 public:
  SmallFileSystem(const std::string& dir, const char* size) : dir_(dir) {
    std::filesystem::create_directories(dir);
    std::string options = std::string("size=") + size;
    if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) != 0) error_ = errno;
  }
  ~SmallFileSystem() {
    if (error_ == 0) ::umount2(dir_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return error_ == 0; }
  std::string why_not() const { return std::strerror(error_); }

 private:
  std::string dir_;
  int error_ = 0;
};

// A disk that fills during the download or the extraction fails the update
// with the OS error; the previous install stays launchable.
TEST_F(UpdateEndToEnd, DiskFullKeepsPreviousInstallLaunchable) {
  SmallFileSystem small(parent, "4m");
  if (!small.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << small.why_not();
  const struct {
    Release release;
    const char* stage;
  } kCases[] = {
      {{"2.0", Wrapping::kOneDirectory, {}, 6u << 20, 0}, "download"},
      // zip, whose extraction reports a failed write as the OS error itself
      {{"3.0", Wrapping::kOneDirectory, {}, 0, 6u << 20, true}, "extraction"},
  };
  publish({"1.0"});
  ASSERT_EQ(run_launcher().exit_code, 0);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.stage);
    publish(c.release);
    Outcome full = run_launcher();
    EXPECT_EQ(full.exit_code, 1) << full.describe();
    EXPECT_NE(full.err.find("No space left on device (os error 28)"), std::string::npos)
        << full.err;
    EXPECT_FALSE(game_ran());
    publish({"1.0"});
    Outcome back = run_launcher();
    EXPECT_EQ(back.exit_code, 0) << back.describe();
    EXPECT_NE(back.out.find("talvoren 1.0 is already installed"), std::string::npos);
    EXPECT_TRUE(game_ran());
    clear_leftovers();
  }
}

// A launcher killed at any moment of an update leaves a state from which the
// next run installs the manifest's release correctly.
TEST_F(UpdateEndToEnd, KilledMidUpdateThenRerunInstallsCorrectly) {
  publish({"1.0"});
  ASSERT_EQ(run_launcher().exit_code, 0);
  Release next{"2.0", Wrapping::kOneDirectory, {}, 3u << 20, 0};
  publish(next);
  auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(run_launcher().exit_code, 0);
  auto full_update = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  const Lines tree_2_0{"assets/", "assets/bulk",  "assets/map",
                       "bin/",    "bin/talvoren", "installed-version.json"};
  std::mt19937 random(std::random_device{}());
  constexpr int kRounds = 8;
  for (int round = 0; round < kRounds; ++round) {
    // Back to 1.0 installed, then an update to 2.0 killed part way.
    publish({"1.0"});
    ASSERT_EQ(run_launcher().exit_code, 0);
    publish(next);
    // One random moment in each eighth of a whole run, so that early and late
    // stages are both hit.
    auto slice = full_update.count() / kRounds + 1;
    auto kill_after = std::chrono::milliseconds(1 + round * slice + random() % slice);
    SCOPED_TRACE("killed after " + std::to_string(kill_after.count()) + " ms");
    run_launcher(kill_after);
    Outcome rerun = run_launcher();
    ASSERT_EQ(rerun.exit_code, 0) << rerun.describe();
    EXPECT_TRUE(game_ran());
    EXPECT_EQ(describe_tree(install_dir), tree_2_0);
    EXPECT_EQ(record(), record_bytes("2.0"));
  }
}

// A launcher killed at each step of the normalization and the swap (by a
// tracer that delivers SIGKILL on entry to the n-th such call) leaves a state
// from which the next run installs the manifest's release correctly.
TEST_F(UpdateEndToEnd, KilledAtEachSwapStepThenRerunInstallsCorrectly) {
  const char* strace = "/usr/bin/strace";
  if (::access(strace, X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  const struct {
    const char* syscall;
    int nth;
    const char* why;
  } kCases[] = {
      {"rename", 1, "moving the wrapping directory out"},
      {"rename", 2, "moving the lifted tree back in"},
      {"syncfs", 1, "flushing the new tree"},
      {"rename", 3, "moving the previous install aside"},
      {"rename", 4, "moving the new tree in, no install directory at all"},
      {"rmdir", 2, "removing the backup"},
  };
  const Lines tree_2_0{"assets/", "assets/map", "bin/", "bin/talvoren", "installed-version.json"};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    publish({"1.0"});
    ASSERT_EQ(run_launcher().exit_code, 0);
    publish({"2.0"});
    std::string inject = std::string(c.syscall) + ":signal=KILL:when=" + std::to_string(c.nth);
    Outcome killed = run_launcher(60s, strace,
                                  {"-f", "-qq", "-o", "/dev/null", "-e",
                                   std::string("trace=") + c.syscall, "-e", "inject=" + inject});
    ASSERT_NE(killed.out.find("downloading"), std::string::npos) << killed.describe();
    ASSERT_EQ(killed.out.find("installed talvoren"), std::string::npos) << killed.describe();
    EXPECT_FALSE(game_ran());
    Outcome rerun = run_launcher();
    ASSERT_EQ(rerun.exit_code, 0) << rerun.describe();
    EXPECT_TRUE(game_ran());
    EXPECT_EQ(describe_tree(install_dir), tree_2_0);
    EXPECT_EQ(record(), record_bytes("2.0"));
  }
}

}  // namespace
}  // namespace talvoren
