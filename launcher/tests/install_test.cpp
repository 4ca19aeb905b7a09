#include "update/install.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <random>

#include "main/error.hpp"
#include "support/http_server.hpp"
#include "support/release_fixture.hpp"
#include "support/temp_dir.hpp"
#include "support/tree.hpp"

namespace talvoren {
namespace {

using testing::describe_tree;
using testing::exists_itself;
using testing::make_tree;
using testing::read_file;
using testing::ScriptedHttpServer;
using testing::ScriptedResponse;
using testing::TempDir;
using Lines = std::vector<std::string>;

std::string record_bytes(const std::string& version) {
  return "{\n  \"version\": \"" + version + "\"\n}";
}

// Restores the working directory when the test ends, however it ends.
class ScopedChdir {
 public:
  explicit ScopedChdir(const std::string& dir) : saved_(std::filesystem::current_path().string()) {
    if (::chdir(dir.c_str()) != 0) throw std::runtime_error("chdir " + dir);
  }
  ~ScopedChdir() {
    if (::chdir(saved_.c_str()) != 0) std::abort();
  }

 private:
  std::string saved_;
};

class InstallUpdate : public ::testing::Test {
 public:
  // A release 1.0 wrapped in one top-level directory, with some bulk so that
  // a broken-off body is a real prefix; served at /artifacts/game-1.0.tar.gz.
  void SetUp() override {
    std::string source = temp / "source";
    make_tree(source, {"talvoren-1.0/", "talvoren-1.0/bin/", "talvoren-1.0/bin/talvoren",
                       "talvoren-1.0/assets/", "talvoren-1.0/assets/map"});
    std::mt19937 noise(7);
    std::string bulk(200000, '\0');
    for (char& byte : bulk) byte = static_cast<char>(noise());
    testing::write_file(source + "/talvoren-1.0/assets/bulk", bulk);
    testing::make_tar_gz(archive, source, {"talvoren-1.0"});
    manifest.version = "1.0";
    manifest.platform = "linux-x86_64";
    manifest.artifact_url = "../../../artifacts/game-1.0.tar.gz";
    archive_sha256 = testing::sha256_of_file(archive);
    serve_release();
  }

  void serve_release() {
    manifest.artifact_sha256 = archive_sha256;
    ScriptedResponse response;
    response.body_file = archive;
    server.on(kArtifactPath, response);
  }

  // Runs the update; returns its error message ("" on success) and keeps stdout.
  std::string install(const std::string& install_dir) {
    ::testing::internal::CaptureStdout();
    std::string error;
    try {
      install_update(manifest_url, manifest, install_dir);
    } catch (const LauncherError& failure) {
      error = failure.message();
    }
    out = ::testing::internal::GetCapturedStdout();
    return error;
  }

  std::string pid() const { return std::to_string(::getpid()); }

  static constexpr const char* kArtifactPath = "/artifacts/game-1.0.tar.gz";
  TempDir temp;
  ScriptedHttpServer server;
  std::string archive = temp / "game-1.0.tar.gz";
  std::string manifest_url = server.url("/channels/dev/linux-x86_64/manifest.json");
  std::string archive_sha256;
  Manifest manifest;
  std::string out;
  const Lines installed_tree{"assets/", "assets/bulk",  "assets/map",
                             "bin/",    "bin/talvoren", "installed-version.json"};
};

// A first install creates the missing parents, lifts the wrapper, records the
// version at the root and leaves no temporary path behind.
TEST_F(InstallUpdate, FirstInstallIntoMissingNestedDirectory) {
  std::string parent = temp / "a/b/c";
  ASSERT_EQ(install(parent + "/client-dev"), "");
  EXPECT_EQ(out, "installing talvoren 1.0\ndownloading " + server.url(kArtifactPath) +
                     "\ninstalled talvoren 1.0\n");
  EXPECT_EQ(describe_tree(parent + "/client-dev"), installed_tree);
  EXPECT_EQ(read_file(parent + "/client-dev/installed-version.json"), record_bytes("1.0"));
  Lines beside = describe_tree(parent);
  std::erase_if(beside, [](const std::string& line) {
    return line != "client-dev/" && line.starts_with("client-dev/");
  });
  EXPECT_EQ(beside, Lines{"client-dev/"});
  EXPECT_EQ(server.request_count(kArtifactPath), 1);
}

// A single relative component installs into the working directory, with the
// temporary paths there too.
TEST_F(InstallUpdate, SingleRelativeComponentUsesWorkingDirectory) {
  std::string work = temp / "work";
  ASSERT_EQ(::mkdir(work.c_str(), 0777), 0);
  ScopedChdir in_work(work);
  ASSERT_EQ(install("game"), "");
  EXPECT_EQ(describe_tree(work + "/game"), installed_tree);
  Lines top = describe_tree(work);
  std::erase_if(
      top, [](const std::string& line) { return line != "game/" && line.starts_with("game/"); });
  EXPECT_EQ(top, Lines{"game/"});
}

// Install directories with no parent, or without a name of their own, are
// refused after the first line and before anything is created or requested.
TEST_F(InstallUpdate, RefusedInstallDirCreatesNothing) {
  const struct {
    const char* install_dir;
    const char* message;
  } kCases[] = {
      {"", "install directory must have a parent"},
      {"/", "install directory must have a parent"},
      {"new/..", "install directory must not end in '..'"},
      {"new/.", "install directory must not end in '.'"},
      {".", "install directory must not end in '.'"},
  };
  std::string work = temp / "work";
  ASSERT_EQ(::mkdir(work.c_str(), 0777), 0);
  ScopedChdir in_work(work);
  for (const auto& c : kCases) {
    EXPECT_EQ(install(c.install_dir), c.message);
    EXPECT_EQ(out, "installing talvoren 1.0\n") << c.install_dir;
    EXPECT_EQ(describe_tree(work), Lines{}) << c.install_dir;
  }
  EXPECT_TRUE(server.requests().empty());
}

// Leftovers of an earlier run with the same process id are removed, whatever
// kind of file they are.
TEST_F(InstallUpdate, SamePidLeftoversAreRemoved) {
  make_tree(temp / "p", {".update-" + pid(), ".talvoren-" + pid() + ".download/",
                         ".talvoren-" + pid() + ".download/deep/",
                         ".talvoren-" + pid() + ".download/deep/file"});
  ASSERT_EQ(install(temp / "p/client-dev"), "");
  Lines beside = describe_tree(temp / "p");
  std::erase_if(beside, [](const std::string& line) {
    return line != "client-dev/" && line.starts_with("client-dev/");
  });
  EXPECT_EQ(beside, Lines{"client-dev/"});
}

struct PreviousInstall {
  std::string dir;
  explicit PreviousInstall(const std::string& install_dir) : dir(install_dir) {
    make_tree(dir, {"bin/", "bin/talvoren", "saves/", "saves/slot"});
    testing::write_file(dir + "/installed-version.json", record_bytes("0.9"));
  }
  Lines tree() const { return describe_tree(dir); }
  std::string record() const { return read_file(dir + "/installed-version.json"); }
};

enum class Download { kComplete, kPartial, kNone };

// A failed download or verification leaves the previous install and record as
// they were, an empty staging directory, and the download file as far as it got.
TEST_F(InstallUpdate, FailureBeforeSwapKeepsPreviousInstall) {
  const struct {
    const char* why;
    std::function<void(InstallUpdate&)> break_it;
    std::string message_start;
    Download download;
  } kCases[] = {
      {"checksum mismatch",
       [](InstallUpdate& t) { t.manifest.artifact_sha256 = std::string(64, '0'); },
       "sha256 mismatch for ", Download::kComplete},
      {"body breaks off",
       [](InstallUpdate& t) {
         ScriptedResponse response;
         response.body_file = t.archive;
         response.close_after = 100000;
         t.server.on(kArtifactPath, response);
       },
       "", Download::kPartial},
      {"not found",
       [](InstallUpdate& t) {
         t.server.on(kArtifactPath, ScriptedResponse::with_status(404, "Not Found"));
       },
       "", Download::kNone},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    std::string parent = temp / ("p-" + std::to_string(&c - kCases));
    PreviousInstall previous(parent + "/client-dev");
    serve_release();
    Lines tree_before = previous.tree();
    c.break_it(*this);
    std::string error = install(previous.dir);
    ASSERT_NE(error, "");
    EXPECT_TRUE(error.starts_with(c.message_start)) << error;
    EXPECT_EQ(out.find("installed talvoren"), std::string::npos);
    EXPECT_EQ(previous.tree(), tree_before);
    EXPECT_EQ(previous.record(), record_bytes("0.9"));
    EXPECT_EQ(describe_tree(parent + "/.update-" + pid()), Lines{});
    std::string download = parent + "/.talvoren-" + pid() + ".download";
    if (c.download == Download::kComplete) {
      EXPECT_EQ(read_file(download), read_file(archive));
      EXPECT_NE(error.find(download), std::string::npos) << "the error names the file";
    } else if (c.download == Download::kPartial) {
      EXPECT_EQ(read_file(download), read_file(archive).substr(0, 100000));
    } else {
      EXPECT_FALSE(exists_itself(download));
    }
  }
}

}  // namespace
}  // namespace talvoren
