#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/archive_builder.hpp"
#include "support/temp_dir.hpp"

namespace talvoren::testing {
namespace {

// The artifact name's ending picks the format, case-sensitively, over the
// whole text.
TEST(ExtractArchive, ChoosesFormatByEnding) {
  TempDir root;
  const std::string dest = root / "dest";
  ::mkdir(dest.c_str(), 0777);
  write_file(root / "release.zip", zip_archive({{.name = "from-zip", .data = "z"}}));
  const std::string tar = tar_member({.name = "from-tar", .data = "t"});
  write_file(root / "release.tar.gz", gzip_bytes(tar + zero_block() + zero_block()));

  const struct {
    const char* name;
    const char* archive;
    const char* written;
  } kAccepted[] = {
      {"https://cdn.example/r/1.0/talvoren.zip", "release.zip", "from-zip"},
      {"talvoren.tar.gz", "release.tar.gz", "from-tar"},
      {"talvoren.tgz", "release.tar.gz", "from-tar"},
      {"x.tar.zip", "release.zip", "from-zip"},
  };
  for (const auto& c : kAccepted) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dest);
    ::mkdir(dest.c_str(), 0777);
    EXPECT_EQ(extract_error(root / c.archive, dest, c.name), "");
    EXPECT_EQ(list_tree(dest), std::vector<std::string>{std::string("f ") + c.written});
  }

  // Refused before the archive is opened: the path given does not exist.
  const char* kRefused[] = {
      "talvoren.TGZ", "talvoren.tar", "talvoren.tar.xz", "x.zip?x=1", "x.zip#frag", "zip", "",
      "x.ZIP"};
  for (const char* name : kRefused) {
    SCOPED_TRACE(name);
    EXPECT_EQ(extract_error(root / "missing", root / "missing-dest", name),
              std::string("unsupported archive format for '") + name + "'");
  }
  EXPECT_FALSE(std::filesystem::exists(root / "missing-dest"));
}

// A relative destination (the install directory may be relative) is taken
// from the working directory in both formats.
TEST(ExtractArchive, AcceptsRelativeDestination) {
  TempDir root;
  write_file(root / "release.zip", zip_archive({{.name = "bin/z", .data = "z"}}));
  write_file(root / "release.tgz",
             gzip_bytes(tar_archive({tar_member({.name = "bin/t", .data = "t"})})));
  ::mkdir((root / "dest").c_str(), 0777);
  const std::string previous = std::filesystem::current_path();
  std::filesystem::current_path(root.path());
  const std::string zip_error = extract_error("release.zip", "dest", "release.zip");
  const std::string tar_error = extract_error("release.tgz", "dest", "release.tgz");
  std::filesystem::current_path(previous);
  EXPECT_EQ(zip_error, "");
  EXPECT_EQ(tar_error, "");
  EXPECT_EQ(list_tree(root / "dest"), (std::vector<std::string>{"d bin", "f bin/t", "f bin/z"}));
}

// An archive that cannot be opened reports the operating system's error.
TEST(ExtractArchive, ReportsOpenFailure) {
  TempDir root;
  for (const char* name : {"a.zip", "a.tgz"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(extract_error(root / "missing", root.path(), name),
              "No such file or directory (os error 2)");
  }
}

}  // namespace
}  // namespace talvoren::testing
