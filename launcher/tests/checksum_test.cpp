#include "update/checksum.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <string>

#include "main/error.hpp"
#include "support/temp_dir.hpp"

namespace talvoren {
namespace {

using testing::TempDir;
using testing::write_file;

constexpr const char* kAbcDigest =
    "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
constexpr const char* kEmptyDigest =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

std::string mismatch_message(const std::string& path, const std::string& expected) {
  try {
    verify_sha256(path, expected);
  } catch (const LauncherError& error) {
    return error.message();
  }
  return "(matched)";
}

// How the expected digest is compared with the file's: ASCII case folded, nothing trimmed.
TEST(VerifySha256, ComparesDigestTextExactlyUpToAsciiCase) {
  TempDir dir;
  const std::string path = dir / "artifact";
  write_file(path, "abc");
  const std::string digest = kAbcDigest;
  std::string upper = digest;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string mixed = digest;
  for (std::size_t i = 0; i < mixed.size(); i += 2)
    mixed[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(mixed[i])));
  std::string other_digit = digest;
  other_digit[63] = 'e';
  const struct {
    std::string expected;
    bool matches;
    const char* why;
  } kCases[] = {
      {digest, true, "the exact lower-case digest"},
      {upper, true, "upper-case hex"},
      {mixed, true, "mixed-case hex"},
      {digest + "\n", false, "a trailing line end"},
      {" " + digest, false, "a leading space"},
      {digest + " ", false, "a trailing space"},
      {"sha256:" + digest, false, "a prefix"},
      {other_digit, false, "one digit differs"},
      {digest.substr(0, 63), false, "one digit short"},
      {"", false, "empty"},
  };
  for (const auto& c : kCases) {
    std::string expected_message =
        c.matches ? "(matched)"
                  : "sha256 mismatch for " + path + ": expected " + c.expected + ", got " + digest;
    EXPECT_EQ(mismatch_message(path, c.expected), expected_message) << c.why;
  }
}

// An empty file has the standard digest of empty input.
TEST(VerifySha256, EmptyFileHasDigestOfEmptyInput) {
  TempDir dir;
  write_file(dir / "empty", "");
  EXPECT_NO_THROW(verify_sha256(dir / "empty", kEmptyDigest));
}

// A file spanning many 64 KiB reads digests the same as one pass over its bytes.
TEST(VerifySha256, FileLargerThanBufferIsDigestedWhole) {
  TempDir dir;
  // 200000 bytes of a repeating pattern: three full buffers and a partial one.
  std::string content;
  for (int i = 0; i < 200000; ++i) content += static_cast<char>('a' + i % 26);
  write_file(dir / "big", content);
  // Reference digest from the command-line tool, not from our own code.
  std::string command = "sha256sum '" + dir / "big" + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char line[65] = {};
  ASSERT_EQ(std::fread(line, 1, 64, pipe), 64u);
  ::pclose(pipe);
  EXPECT_NO_THROW(verify_sha256(dir / "big", line));
  EXPECT_EQ(sha256_file_hex(dir / "big"), std::string(line));
}

// The path in the message is shown with invalid UTF-8 replaced; the file stays unchanged.
TEST(VerifySha256, MismatchShowsDisplayFormOfPath) {
  TempDir dir;
  const std::string path = dir / "bad\xff.bin";
  write_file(path, "abc");
  EXPECT_EQ(
      mismatch_message(path, "00"),
      "sha256 mismatch for " + dir.path() + "/bad\xef\xbf\xbd.bin: expected 00, got " + kAbcDigest);
  EXPECT_EQ(testing::read_file(path), "abc");
}

// A file that cannot be opened or read reports the OS error.
TEST(VerifySha256, UnreadableFileGivesOsError) {
  TempDir dir;
  EXPECT_EQ(mismatch_message(dir / "missing", kEmptyDigest),
            "No such file or directory (os error 2)");
  EXPECT_EQ(mismatch_message(dir.path(), kEmptyDigest), "Is a directory (os error 21)");
}

}  // namespace
}  // namespace talvoren
