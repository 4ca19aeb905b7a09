#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "main/error.hpp"
#include "main/fd.hpp"
#include "main/paths.hpp"
#include "main/text.hpp"
#include "support/temp_dir.hpp"

namespace talvoren {
namespace {

using testing::TempDir;

// Joining puts exactly one "/" between parts, and none after an empty path.
TEST(JoinPath, OneSlashBetweenComponents) {
  const struct {
    const char* base;
    const char* component;
    const char* joined;
  } kCases[] = {
      {"/home/u", ".local", "/home/u/.local"},
      {"/data/", "talvoren", "/data/talvoren"},
      {"", "talvoren", "talvoren"},
      {"/", "bin", "/bin"},
      {"a//", "b", "a//b"},  // only the last byte is looked at
  };
  for (const auto& c : kCases) EXPECT_EQ(join_path(c.base, c.component), c.joined) << c.base;
}

// Invalid UTF-8 is shown with one U+FFFD per maximal invalid subsequence.
TEST(DisplayForm, ReplacesEachMaximalInvalidSubsequenceOnce) {
  const std::string R = "\xEF\xBF\xBD";
  const struct {
    std::string bytes;
    std::string shown;
    const char* why;
  } kCases[] = {
      {"plain", "plain", "ASCII unchanged"},
      {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9", "valid two-byte sequences unchanged"},
      {"hi\x80\x81", "hi" + R + R, "each stray continuation byte is its own subsequence"},
      {"\xE2\x82", R, "truncated three-byte sequence is one subsequence"},
      {"\xE2\x82x", R + "x", "truncated sequence followed by ASCII"},
      {"\xF0\x9F\x98", R, "truncated four-byte sequence"},
      {"\xC0\xAF", R + R, "overlong lead byte never starts a sequence"},
      {"\xED\xA0\x80", R + R + R, "surrogate: ED then A0 cannot continue"},
      {"\xF4\x90\x80\x80", R + R + R + R, "above U+10FFFF"},
      {"\xFF", R, "never-valid byte"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(display_form(c.bytes), c.shown) << c.why;
    EXPECT_EQ(is_valid_utf8(c.bytes), c.bytes == c.shown) << c.why;
  }
}

// An OS error reads as the system's text and the number, nothing else.
TEST(OsError, SystemTextThenNumber) {
  EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error_text(EACCES), "Permission denied (os error 13)");
  try {
    open_file("/nonexistent-dir/x", O_RDONLY);
    FAIL() << "open of a missing file succeeded";
  } catch (const LauncherError& error) {
    EXPECT_EQ(error.message(), "No such file or directory (os error 2)");
  }
}

// The presence test follows links: a dangling link counts as absent.
TEST(PathExists, FollowsSymbolicLinks) {
  TempDir dir;
  testing::write_file(dir / "file", "x");
  ASSERT_EQ(::symlink("file", (dir / "good").c_str()), 0);
  ASSERT_EQ(::symlink("missing", (dir / "dangling").c_str()), 0);
  EXPECT_TRUE(path_exists(dir / "file"));
  EXPECT_TRUE(path_exists(dir / "good"));
  EXPECT_FALSE(path_exists(dir / "dangling"));
  EXPECT_FALSE(path_exists(dir / "missing"));
}

// write_all writes everything, and a full disk is reported as the OS error.
TEST(WriteAll, WritesEverythingOrReportsTheOsError) {
  TempDir dir;
  {
    Fd fd = open_file(dir / "out", O_WRONLY | O_CREAT | O_TRUNC);
    write_all(fd.get(), std::string(100000, 'x'));
  }
  EXPECT_EQ(testing::read_file(dir / "out").size(), 100000u);

  Fd full = open_file("/dev/full", O_WRONLY);
  try {
    write_all(full.get(), "data");
    FAIL() << "write to /dev/full succeeded";
  } catch (const LauncherError& error) {
    EXPECT_EQ(error.message(), "No space left on device (os error 28)");
  }
}

}  // namespace
}  // namespace talvoren
