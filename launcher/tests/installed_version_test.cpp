#include "metadata/installed_version.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "main/error.hpp"
#include "support/temp_dir.hpp"

namespace talvoren {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

const char kRecord[] = "installed-version.json";

std::string error_of(const std::function<void()>& operation) {
  try {
    operation();
  } catch (const LauncherError& error) {
    return error.message();
  }
  return "";
}

// Versions and the exact record written for each; every one reads back.
const struct {
  std::string version;
  std::string written;
  const char* why;
} kWritten[] = {
    {"1.4.2", "{\n  \"version\": \"1.4.2\"\n}", "plain: 24 bytes"},
    {"", "{\n  \"version\": \"\"\n}", "empty: 19 bytes"},
    {"a\"b\\c\td\xC3\xA9", "{\n  \"version\": \"a\\\"b\\\\c\\td\xC3\xA9\"\n}",
     "quote and backslash escaped, tab short, non-ASCII raw"},
    {"\x01\x1F\x7F/", "{\n  \"version\": \"\\u0001\\u001f\x7F/\"\n}",
     "other control bytes as \\u00xx in lowercase; DEL and slash unchanged"},
    {"\b\f\n\r", "{\n  \"version\": \"\\b\\f\\n\\r\"\n}", "the short escapes"},
    {std::string("a\0b", 3), "{\n  \"version\": \"a\\u0000b\"\n}", "NUL byte"},
    {" 1.4.2 ", "{\n  \"version\": \" 1.4.2 \"\n}", "surrounding spaces are kept"},
};

// The record is written byte for byte as laid out, and reads back the same.
TEST(InstalledVersion, WrittenFormAndReadBack) {
  EXPECT_EQ(kWritten[0].written.size(), 24u);
  EXPECT_EQ(kWritten[1].written.size(), 19u);
  for (const auto& c : kWritten) {
    TempDir dir;
    write_installed_version(dir.path(), c.version);
    EXPECT_EQ(read_file(dir / kRecord), c.written) << c.why;
    EXPECT_EQ(read_installed_version(dir.path()), c.version) << c.why;
  }
}

// Writing over a longer record leaves nothing of the old one.
TEST(InstalledVersion, OverwriteTruncates) {
  TempDir dir;
  write_file(dir / kRecord, std::string(5000, 'x'));
  write_installed_version(dir.path(), "2");
  EXPECT_EQ(read_file(dir / kRecord), "{\n  \"version\": \"2\"\n}");
}

// Write failures are the OS errors: open (nothing written), then write.
TEST(InstalledVersion, WriteFailuresAreOsErrors) {
  TempDir dir;
  EXPECT_EQ(error_of([&] { write_installed_version(dir / "missing", "1"); }),
            "No such file or directory (os error 2)");
  ASSERT_EQ(::symlink("/dev/full", (dir / kRecord).c_str()), 0);
  EXPECT_EQ(error_of([&] { write_installed_version(dir.path(), "1"); }),
            "No space left on device (os error 28)");
}

// No record, or a path that cannot be looked up, means no version: no error.
TEST(InstalledVersion, AbsentWhenTheLookupFails) {
  TempDir dir;
  EXPECT_EQ(read_installed_version(dir.path()), std::nullopt);
  EXPECT_EQ(read_installed_version(dir / "no-such-dir"), std::nullopt);
  ASSERT_EQ(::symlink("nowhere", (dir / kRecord).c_str()), 0);
  EXPECT_EQ(read_installed_version(dir.path()), std::nullopt) << "dangling link";
  write_file(dir / "file", "");
  EXPECT_EQ(read_installed_version(dir / "file"), std::nullopt) << "parent is a file";
}

// A record that is there but cannot be opened or read is an error, not absent.
TEST(InstalledVersion, UnreadableRecordIsAnError) {
  TempDir dir;
  ASSERT_EQ(::mkdir((dir / kRecord).c_str(), 0777), 0);
  EXPECT_EQ(error_of([&] { read_installed_version(dir.path()); }), "Is a directory (os error 21)");

  // A socket exists for the lookup but cannot be opened, even by root.
  TempDir other;
  const std::string socket_path = other / kRecord;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  EXPECT_EQ(error_of([&] { read_installed_version(other.path()); }),
            "No such device or address (os error 6)");
  ::close(fd);
}

// The accepted forms of a record written by hand.
TEST(InstalledVersion, AcceptedForms) {
  const struct {
    std::string content;
    std::string version;
    const char* why;
  } kCases[] = {
      {R"({"version":"1.4.2"})", "1.4.2", "compact object"},
      {"{\"version\": \"1.4.2\"}\n", "1.4.2", "followed by a line feed"},
      {R"({"installed_at":{"t":[1,2]},"version":"3","x":null,"x":1})", "3", "extra members"},
      {R"(["1.4.2"])", "1.4.2", "one-element array"},
      {" \r\n\t[ \"v\" ] \n", "v", "whitespace around"},
      {R"({"version":"\u00e9\ud83d\ude00"})", "\xC3\xA9\xF0\x9F\x98\x80", "escapes decoded"},
  };
  for (const auto& c : kCases) {
    TempDir dir;
    write_file(dir / kRecord, c.content);
    EXPECT_EQ(read_installed_version(dir.path()), c.version) << c.why;
  }
}

// A record that does not decode ends with the reader's message and position,
// without the manifest's prefix.
TEST(InstalledVersion, RefusedForms) {
  const struct {
    std::string content;
    const char* message;
  } kCases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"\"1.4.2\"",
       "invalid type: string \"1.4.2\", expected struct InstalledVersion at line 1 column 7"},
      {"null", "invalid type: null, expected struct InstalledVersion at line 1 column 4"},
      {"{}", "missing field `version` at line 1 column 2"},
      {R"({"Version":"1"})", "missing field `version` at line 1 column 15"},
      {R"({"version":"1","version":"1"})", "duplicate field `version` at line 1 column 24"},
      {R"({"version":null})", "invalid type: null, expected a string at line 1 column 15"},
      {R"({"version":142})", "invalid type: integer `142`, expected a string at line 1 column 14"},
      {R"([1])", "invalid type: integer `1`, expected a string at line 1 column 2"},
      {"[]",
       "invalid length 0, expected struct InstalledVersion with 1 element at line 1 column 2"},
      {R"(["1","2"])", "trailing characters at line 1 column 8"},
      {"{\"version\":\"1\"}\n{\"version\":\"1\"}", "trailing characters at line 2 column 1"},
      {"{\"version\":\"1\"", "EOF while parsing an object at line 1 column 14"},
      {"\xEF\xBB\xBF{\"version\":\"1\"}", "expected value at line 1 column 1"},
  };
  for (const auto& c : kCases) {
    TempDir dir;
    write_file(dir / kRecord, c.content);
    EXPECT_EQ(error_of([&] { read_installed_version(dir.path()); }), c.message) << c.content;
  }
}

}  // namespace
}  // namespace talvoren
