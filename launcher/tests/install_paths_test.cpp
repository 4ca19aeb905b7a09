/*
 * Checks, case table by case table, the string functions that derive the paths around an install
 * directory: its parent, the backup and normalization names beside it, the per-process temporary
 * names, and the check that refuses a directory with no name of its own to swap. Each row carries
 * a reason that is streamed into the failure message, so a failing row names itself.
 */
#include "update/install_paths.hpp"

#include <gtest/gtest.h>

#include "main/error.hpp"

namespace talvoren {
namespace {

// The parent is the path with its last component taken off; a trailing "/"
// is no component, and "" or "/" have none.
TEST(ParentDirectory, TakesOffTheLastComponent) {
  // An empty optional means there is no parent at all, which differs from "": the working
  // directory, as for a single relative component.
  const struct {
    const char* path;
    std::optional<std::string> parent;
    const char* why;
  } kCases[] = {
      {"/home/u/.local/share/talvoren/linux-x86_64/client-dev",
       "/home/u/.local/share/talvoren/linux-x86_64", "default install directory"},
      {"game", "", "one relative component: the working directory"},
      {"game/", "", "trailing slash is not a component"},
      {"a/b//", "a", "several trailing slashes"},
      {"a//b", "a", "doubled separator does not leave a slash behind"},
      {"/game", "/", "directly under the root"},
      {"//game", "/", "root written twice"},
      {"./game", ".", "explicit working directory"},
      {"", std::nullopt, "empty path"},
      {"/", std::nullopt, "the root"},
      {"///", std::nullopt, "only slashes"},
  };
  // Traced: "a/b//" loses both trailing slashes, then the component "b", leaving "a".
  for (const auto& c : kCases) EXPECT_EQ(parent_directory(c.path), c.parent) << c.why;
}

// Backup and normalization names set the last name's extension; a leading
// dot does not start an extension.
TEST(WithExtension, SetsTheExtensionOfTheLastName) {
  // Empty where the path reduces to nothing, '.' or '..', since there is no last name to extend.
  const struct {
    const char* path;
    std::optional<std::string> backup;
    const char* why;
  } kCases[] = {
      {"/d/client-dev", "/d/client-dev.old", "no extension: appended"},
      {"/d/game.beta", "/d/game.old", "extension replaced"},
      {"/d/.game", "/d/.game.old", "a leading dot is not an extension"},
      {"/d/game.tar.gz", "/d/game.tar.old", "only the text after the last dot"},
      {"/d/game.", "/d/game.old", "empty extension replaced"},
      {"/d/..game", "/d/..old", "last dot not the first character"},
      {"/d.x/game", "/d.x/game.old", "dots in the parent do not count"},
      {"client-dev/", "client-dev.old", "trailing slash dropped"},
      {"game", "game.old", "relative single component"},
      {"/d/..", std::nullopt, "'..' has no name of its own"},
      {"/d/.", std::nullopt, "'.' has no name of its own"},
      {"..", std::nullopt, "bare '..'"},
      {"", std::nullopt, "empty path"},
      {"/", std::nullopt, "root"},
  };
  // Traced: in "/d/game.tar.gz" only ".gz" after the last dot is replaced, giving
  // "/d/game.tar.old"; in "..game" the last dot is at index 1, so "game" is the extension and the
  // result is "..old".
  for (const auto& c : kCases) EXPECT_EQ(backup_dir_path(c.path), c.backup) << c.why;
  // The leading dot of ".update-4242" starts no extension, so the suffix is appended rather than
  // replacing anything.
  EXPECT_EQ(normalization_dir_path("/d/.update-4242"), "/d/.update-4242.normalized");
  EXPECT_EQ(normalization_dir_path(".update-7"), ".update-7.normalized");
}

// The temporary names carry the process id in decimal beside the install directory.
TEST(TemporaryPaths, NamedByProcessId) {
  EXPECT_EQ(staging_dir_path("/home/u/.local/share/talvoren/linux-x86_64", 4242),
            "/home/u/.local/share/talvoren/linux-x86_64/.update-4242");
  EXPECT_EQ(download_file_path("/home/u/.local/share/talvoren/linux-x86_64", 4242),
            "/home/u/.local/share/talvoren/linux-x86_64/.talvoren-4242.download");
  // 4294967295 is the largest 32-bit unsigned value and is printed in full; an empty directory
  // gives a bare relative name with no leading slash.
  EXPECT_EQ(staging_dir_path("", 4294967295UL), ".update-4294967295");
  // Under the root the separator is not doubled.
  EXPECT_EQ(download_file_path("/", 1), "/.talvoren-1.download");
}

// Install directories that cannot be swapped are refused with a clear message.
TEST(CheckInstallDirPath, RefusesPathsWithoutASwappableName) {
  const struct {
    const char* path;
    const char* message;
  } kCases[] = {
      {"", "install directory must have a parent"},
      {"/", "install directory must have a parent"},
      {"/games/..", "install directory must not end in '..'"},
      {"..", "install directory must not end in '..'"},
      {"/games/../", "install directory must not end in '..'"},
      {"/games/.", "install directory must not end in '.'"},
      {".", "install directory must not end in '.'"},
  };
  // ADD_FAILURE records an accepted path without leaving the loop, so every row is still checked.
  for (const auto& c : kCases) {
    try {
      check_install_dir_path(c.path);
      ADD_FAILURE() << "accepted " << c.path;
    } catch (const LauncherError& error) {
      EXPECT_EQ(error.message(), c.message) << c.path;
    }
  }
  // A '..' or '.' before the last component, or a trailing slash after a real name, does not count
  // against the path.
  EXPECT_NO_THROW(check_install_dir_path("game"));
  EXPECT_NO_THROW(check_install_dir_path("../game"));
  EXPECT_NO_THROW(check_install_dir_path("/a/./game/"));
}

}  // namespace
}  // namespace talvoren
