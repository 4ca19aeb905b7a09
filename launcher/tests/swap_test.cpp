#include "update/swap.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

#include "main/error.hpp"
#include "main/paths.hpp"
#include "support/temp_dir.hpp"
#include "support/tree.hpp"

namespace talvoren {
namespace {

using testing::describe_tree;
using testing::exists_itself;
using testing::make_tree;
using testing::read_file;
using testing::TempDir;
using Lines = std::vector<std::string>;

// Normalization lifts exactly one top-level directory and only when the tree
// has no bin and nothing beside that directory.
TEST(NormalizeSingleRoot, LiftsOnlyALoneDirectoryWithoutBin) {
  const struct {
    Lines before;
    Lines after;
    const char* why;
  } kCases[] = {
      {{"talvoren-1.2/", "talvoren-1.2/bin/", "talvoren-1.2/bin/talvoren", "talvoren-1.2/assets/"},
       {"assets/", "bin/", "bin/talvoren"},
       "single wrapper lifted"},
      {{"any name/", "any name/notes"}, {"notes"}, "the wrapper's content is not looked at"},
      {{"outer/", "outer/inner/", "outer/inner/bin/", "outer/inner/bin/talvoren"},
       {"inner/", "inner/bin/", "inner/bin/talvoren"},
       "two levels: only one is lifted"},
      {{"w/", "w/link -> ../../elsewhere", "w/bin -> link"},
       {"bin -> link", "link -> ../../elsewhere"},
       "links inside the wrapper move as links"},
      {{"bin/", "bin/talvoren"}, {"bin/", "bin/talvoren"}, "a lone bin directory is final"},
      {{"bin/", "bin/talvoren", "assets/"},
       {"assets/", "bin/", "bin/talvoren"},
       "bin beside other entries"},
      {{"w/", "w/x", ".hidden"}, {".hidden", "w/", "w/x"}, "hidden file beside the directory"},
      {{"talvoren"}, {"talvoren"}, "a single regular file"},
      {{"link -> /"}, {"link -> /"}, "a single link to a directory is not lifted"},
      {{}, {}, "empty staging directory"},
  };
  for (const auto& c : kCases) {
    TempDir temp;
    std::string staging = temp / ".update-42";
    make_tree(staging, c.before);
    normalize_single_root(staging);
    EXPECT_EQ(describe_tree(staging), c.after) << c.why;
    EXPECT_FALSE(exists_itself(temp / ".update-42.normalized")) << c.why;
  }
}

// A leftover normalization directory from an earlier run is cleared, and the
// lifted files keep their content.
TEST(NormalizeSingleRoot, ClearsLeftoverNormalizationDirectory) {
  TempDir temp;
  std::string staging = temp / ".update-42";
  make_tree(staging, {"wrap/", "wrap/bin/", "wrap/bin/talvoren"});
  make_tree(temp / ".update-42.normalized", {"stale/", "stale/file"});
  normalize_single_root(staging);
  EXPECT_EQ(describe_tree(staging), (Lines{"bin/", "bin/talvoren"}));
  EXPECT_EQ(read_file(staging + "/bin/talvoren"), "wrap/bin/talvoren");
  EXPECT_FALSE(exists_itself(temp / ".update-42.normalized"));
}

// A staging directory that cannot be listed fails with the OS error alone.
TEST(NormalizeSingleRoot, MissingStagingDirectoryIsTheOsError) {
  TempDir temp;
  try {
    normalize_single_root(temp / ".update-1");
    FAIL() << "no error";
  } catch (const LauncherError& error) {
    EXPECT_EQ(error.message(), "No such file or directory (os error 2)");
  }
}

struct SwapFixture {
  TempDir temp;
  std::string staging = temp / ".update-42";
  std::string install = temp / "client-dev";
  std::string backup = temp / "client-dev.old";
  SwapFixture() { make_tree(staging, {"bin/", "bin/talvoren", "installed-version.json"}); }
};

// The staging tree replaces the install directory; nothing of the previous
// tree, the staging name or the backup remains.
TEST(ReplaceInstallDir, ReplacesPreviousOrMissingInstall) {
  const struct {
    Lines install;
    Lines stale_backup;
    const char* why;
  } kCases[] = {
      {{}, {}, "first install: no install directory"},
      {{"bin/", "bin/talvoren", "old-only/", "old-only/file"}, {}, "previous install"},
      {{"bin/", "bin/talvoren"}, {"left/", "left/over"}, "stale backup removed first"},
      {{}, {"left/", "left/over"}, "stale backup without an install"},
  };
  for (const auto& c : kCases) {
    SwapFixture f;
    if (!c.install.empty()) make_tree(f.install, c.install);
    if (!c.stale_backup.empty()) make_tree(f.backup, c.stale_backup);
    replace_install_dir(f.staging, f.install);
    EXPECT_EQ(describe_tree(f.install), (Lines{"bin/", "bin/talvoren", "installed-version.json"}))
        << c.why;
    EXPECT_FALSE(exists_itself(f.staging)) << c.why;
    EXPECT_FALSE(exists_itself(f.backup)) << c.why;
  }
}

// An install directory that is a link is replaced by a real directory; the
// directory it led to is left alone.
TEST(ReplaceInstallDir, LinkedInstallDirIsReplacedAndItsTargetKept) {
  SwapFixture f;
  std::string elsewhere = f.temp / "elsewhere";
  make_tree(elsewhere, {"bin/", "bin/talvoren", "saves/", "saves/slot1"});
  ASSERT_EQ(::symlink(elsewhere.c_str(), f.install.c_str()), 0);
  replace_install_dir(f.staging, f.install);
  struct stat info;
  ASSERT_EQ(::lstat(f.install.c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(describe_tree(f.install), (Lines{"bin/", "bin/talvoren", "installed-version.json"}));
  EXPECT_EQ(describe_tree(elsewhere), (Lines{"bin/", "bin/talvoren", "saves/", "saves/slot1"}));
  EXPECT_FALSE(exists_itself(f.backup));
}

// When the new tree cannot be moved in, the previous install is moved back
// and the rename's own error is reported.
TEST(ReplaceInstallDir, FailedMoveInRestoresPreviousInstall) {
  SwapFixture f;
  make_tree(f.install, {"bin/", "bin/talvoren", "old-only"});
  try {
    replace_install_dir(f.temp / ".update-missing", f.install);
    FAIL() << "no error";
  } catch (const LauncherError& error) {
    EXPECT_EQ(error.message(), "No such file or directory (os error 2)");
  }
  EXPECT_EQ(describe_tree(f.install), (Lines{"bin/", "bin/talvoren", "old-only"}));
  EXPECT_FALSE(exists_itself(f.backup));
}

// Paths without a distinct backup name never reach a rename.
TEST(ReplaceInstallDir, RefusesInstallDirWithoutOwnName) {
  SwapFixture f;
  make_tree(f.temp / "games", {"keep"});
  for (const std::string& install : {f.temp / "games/..", f.temp / "games/.", std::string("/")}) {
    EXPECT_THROW(replace_install_dir(f.staging, install), LauncherError) << install;
    EXPECT_EQ(describe_tree(f.staging), (Lines{"bin/", "bin/talvoren", "installed-version.json"}));
    EXPECT_EQ(describe_tree(f.temp / "games"), (Lines{"keep"}));
  }
}

// Removing nothing, or a link that leads nowhere, succeeds and removes nothing.
TEST(RemovePathIfExists, NothingThereIsSuccess) {
  TempDir temp;
  make_tree(temp.path(), {"dangling -> nowhere"});
  EXPECT_NO_THROW(remove_path_if_exists(temp / "missing"));
  EXPECT_NO_THROW(remove_path_if_exists(temp / "missing/deeper"));
  EXPECT_NO_THROW(remove_path_if_exists(temp / "dangling"));
  EXPECT_TRUE(exists_itself(temp / "dangling"));
}

// A file, a link or a tree goes; whatever a link leads to stays.
TEST(RemovePathIfExists, RemovesOnlyWhatIsAtThePath) {
  const struct {
    const char* path;
    Lines left;
    const char* why;
  } kCases[] = {
      {"file", {"dir/", "dir/inner", "outside/", "outside/keep", "target"}, "a regular file"},
      {"to-file",
       {"dir/", "dir/inner", "file", "outside/", "outside/keep", "target"},
       "a link to a file: the file stays"},
      {"to-dir",
       {"dir/", "dir/inner", "file", "outside/", "outside/keep", "target"},
       "a link to a directory: the directory stays"},
      {"to-dir/",
       {"dir/", "dir/inner", "file", "outside/", "outside/keep", "target"},
       "a trailing slash still names the link"},
      {"dir", {"file", "outside/", "outside/keep", "target"}, "a tree"},
  };
  for (const auto& c : kCases) {
    TempDir temp;
    make_tree(temp.path(), {"file", "target", "outside/", "outside/keep", "dir/", "dir/inner"});
    make_tree(temp.path(), {"to-file -> target", "to-dir -> outside"});
    remove_path_if_exists(temp / c.path);
    Lines left = describe_tree(temp.path());
    std::erase_if(left, [](const std::string& line) { return line.starts_with("to-"); });
    EXPECT_EQ(left, c.left) << c.why;
  }
}

// Links inside a tree are removed as links: neither the directories nor the
// files they lead to are touched, however they are written.
TEST(RemovePathIfExists, TreeWithLinksToOutsideKeepsTheirTargets) {
  TempDir temp;
  std::string outside = temp / "outside";
  make_tree(outside, {"a/", "a/keep", "file"});
  make_tree(temp / "tree", {"sub/", "sub/abs -> " + outside, "sub/rel -> ../../outside/a",
                            "sub/file -> " + outside + "/file", "sub/loop -> ../sub", "x"});
  remove_path_if_exists(temp / "tree");
  EXPECT_FALSE(exists_itself(temp / "tree"));
  EXPECT_EQ(describe_tree(outside), (Lines{"a/", "a/keep", "file"}));
}

// Builds a chain `depth` directories deep, each with a file and a side
// directory, without long paths.
void make_deep_tree(const std::string& root, int depth) {
  ASSERT_EQ(::mkdir(root.c_str(), 0777), 0);
  int dir = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dir, 0);
  for (int level = 0; level < depth; ++level) {
    ASSERT_EQ(::mkdirat(dir, "d", 0777), 0);
    ASSERT_EQ(::mkdirat(dir, "side", 0777), 0);
    int file = ::openat(dir, "f", O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    ASSERT_GE(file, 0);
    ::close(file);
    int next = ::openat(dir, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(dir);
    ASSERT_GE(next, 0);
    dir = next;
  }
  ::close(dir);
}

// A tree far deeper than the descriptors a process may hold is removed whole.
TEST(RemovePathIfExists, VeryDeepTreeWithFewDescriptors) {
  TempDir temp;
  std::string root = temp / "deep";
  make_deep_tree(root, 1000);
  rlimit saved;
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit low = saved;
  low.rlim_cur = 100;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  std::string failure;
  try {
    remove_path_if_exists(root);
  } catch (const LauncherError& error) {
    failure = error.message();
  }
  ::setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_EQ(failure, "");
  EXPECT_FALSE(exists_itself(root));
}

// Runs `body` in a child process without privileges (as "nobody" when the
// tests run as root, whose access checks would hide the fault) and returns
// its exit status.
int run_unprivileged(const std::string& owned_dir, const std::function<int()>& body) {
  if (::geteuid() == 0) {
    // The child must be able to reach its own directory inside the test's.
    std::string parent = owned_dir.substr(0, owned_dir.rfind('/'));
    if (::chmod(parent.c_str(), 0711) != 0 || ::chown(owned_dir.c_str(), 65534, 65534) != 0)
      return -1;
  }
  pid_t child = ::fork();
  if (child == 0) {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(99);
    ::_exit(body());
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Directories of the tree that deny their owner writing, reading or searching
// (as a tar archive's stored modes can leave them) are still removed.
TEST(RemovePathIfExists, DirectoriesDenyingTheOwnerAreRemoved) {
  TempDir temp;
  std::string owned = temp / "owned";
  ASSERT_EQ(::mkdir(owned.c_str(), 0777), 0);
  int status = run_unprivileged(owned, [&owned]() {
    std::string tree = owned + "/tree";
    try {
      make_tree(tree, {"ro/", "ro/file", "none/", "none/sub/", "none/sub/file", "wo/", "wo/f"});
      if (::chmod((tree + "/ro").c_str(), 0555) != 0 ||
          ::chmod((tree + "/wo").c_str(), 0300) != 0 ||
          ::chmod((tree + "/none/sub").c_str(), 0) != 0 ||
          ::chmod((tree + "/none").c_str(), 0) != 0 || ::chmod(tree.c_str(), 0555) != 0)
        return 2;
      remove_path_if_exists(tree);
    } catch (const std::exception& error) {
      std::fprintf(stderr, "%s\n", error.what());
      return 3;
    }
    return exists_itself(tree) ? 4 : 0;
  });
  EXPECT_EQ(status, 0) << "2: setup, 3: removal threw, 4: tree still there";
}

}  // namespace
}  // namespace talvoren
