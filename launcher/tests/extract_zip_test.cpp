#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/archive_builder.hpp"
#include "support/temp_dir.hpp"

namespace talvoren::testing {
namespace {

class ZipExtract : public ::testing::Test {
 protected:
  ZipExtract() { ::mkdir(dest.c_str(), 0777); }

  std::string run(const std::vector<ZipMember>& members) { return run_bytes(zip_archive(members)); }
  std::string run_bytes(const std::string& bytes) {
    write_file(archive, bytes);
    return extract_error(archive, dest, "release.zip");
  }

  TempDir root;
  std::string dest = root / "dest";
  std::string archive = root / "archive";
};

// Stored and deflated files and both directory markers land as named, with
// 0666 and 0777 reduced by the umask; stored Unix modes are ignored.
TEST_F(ZipExtract, WritesFilesAndDirectories) {
  const mode_t previous = ::umask(022);
  const std::string error = run({{.name = "bin/", .data = ""},
                                 {.name = "bin/talvoren", .data = "game", .method = 0},
                                 {.name = "assets/a/data.pak", .data = std::string(70000, 'z')},
                                 {.name = "win\\", .data = ""},
                                 {.name = "empty", .data = ""}});
  ::umask(previous);
  EXPECT_EQ(error, "");
  EXPECT_EQ(list_tree(dest),
            (std::vector<std::string>{"d assets", "d assets/a", "d bin", "d win\\",
                                      "f assets/a/data.pak", "f bin/talvoren", "f empty"}));
  EXPECT_EQ(read_file(dest + "/bin/talvoren"), "game");
  EXPECT_EQ(read_file(dest + "/assets/a/data.pak"), std::string(70000, 'z'));
  EXPECT_EQ(mode_of(dest + "/bin/talvoren"), 0644u);
  EXPECT_EQ(mode_of(dest + "/bin"), 0755u);
}

// Names that would leave the destination are refused; entries before stay.
TEST_F(ZipExtract, RefusesUnsafeNames) {
  const struct {
    const char* name;
    const char* why;
  } kUnsafe[] = {
      {"../x", "climbs out"},
      {"/x", "absolute"},
      {"a/../../x", "climbs out after descending"},
      {"./../x", "a dot does not count as a level"},
  };
  for (const auto& c : kUnsafe) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(run({{.name = "before", .data = "1"}, {.name = c.name, .data = "x"}}),
              std::string("zip entry '") + c.name + "' is not safe to extract");
    EXPECT_EQ(list_tree(root.path()),
              (std::vector<std::string>{"d dest", "f archive", "f dest/before"}));
  }
}

// An inner ".." that stays inside is resolved by the file system, leaving
// the directory it passed through behind.
TEST_F(ZipExtract, ResolvesInnerDotDot) {
  EXPECT_EQ(run({{.name = "a/../bin/talvoren", .data = "game"}}), "");
  EXPECT_EQ(list_tree(dest), (std::vector<std::string>{"d a", "d bin", "f bin/talvoren"}));
}

// Names are UTF-8 when flagged (invalid bytes shown as U+FFFD), code page 437
// otherwise.
TEST_F(ZipExtract, DecodesNames) {
  EXPECT_EQ(run({{.name = "caf\x82", .data = "cp437", .flags = 0},
                 {.name = "\xe4\xb8\x96", .data = "utf8", .flags = 1 << 11}}),
            "");
  EXPECT_EQ(read_file(dest + "/caf\xC3\xA9"), "cp437");
  EXPECT_EQ(read_file(dest + "/\xe4\xb8\x96"), "utf8");
  // The reader refuses a whole archive whose flagged name is not UTF-8.
  EXPECT_EQ(run({{.name = "bad\xff", .data = "x", .flags = 1 << 11}}),
            "invalid Zip archive: Zip archive inconsistent");
}

// A CRC mismatch is found after the whole entry has been written.
TEST_F(ZipExtract, ReportsChecksumAfterWriting) {
  for (const std::uint16_t method : {0, 8}) {
    EXPECT_EQ(run({{.name = "f", .data = "payload", .method = method, .crc = 1234}}),
              "Invalid checksum");
    EXPECT_EQ(read_file(dest + "/f"), "payload");
  }
}

// Entries and archives the launcher cannot read are reported in the reader's
// families of messages.
TEST_F(ZipExtract, ReportsUnreadableArchives) {
  std::string corrupt = zip_archive({{.name = "f", .data = std::string(5000, 'q')}});
  for (std::size_t i = 31; i < 45; ++i) corrupt[i] = static_cast<char>(0xff);
  std::string truncated_directory = zip_archive({{.name = "f", .data = "x"}});
  truncated_directory.erase(truncated_directory.size() - 30, 8);
  const struct {
    std::string bytes;
    std::string error;
    std::string why;
  } kCases[] = {
      {zip_archive({{.name = "f", .data = "x", .flags = 1}}),
       "unsupported Zip archive: Password required to decrypt file", "encrypted"},
      {zip_archive({{.name = "f", .data = "x", .method = 12}}),
       "unsupported Zip archive: Compression method not supported", "bzip2"},
      {zip_archive({{.name = "f", .data = "x", .method = 97}}),
       "unsupported Zip archive: Compression method not supported", "unknown method"},
      {corrupt, "corrupt deflate stream", "deflate data"},
      {"not a zip archive at all", "invalid Zip archive: Not a zip archive", "garbage"},
      {"", "invalid Zip archive: Not a zip archive", "an empty file"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(run_bytes(c.bytes), c.error);
  }
  EXPECT_EQ(run_bytes(truncated_directory).rfind("invalid Zip archive: ", 0), 0u);
}

// An archive without entries leaves the destination empty.
TEST_F(ZipExtract, EmptyArchive) {
  EXPECT_EQ(run({}), "");
  EXPECT_TRUE(list_tree(dest).empty());
}

}  // namespace
}  // namespace talvoren::testing
