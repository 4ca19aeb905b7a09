/*
 * Checks that format_manifest writes a Manifest as indented JSON with its six members in record
 * order, and that read_manifest turns that text back into an equal record. The read-back uses a
 * source that hands out three bytes per read. Texts that are not valid UTF-8 make format_manifest
 * throw LauncherError. expect_same compares two records member by member and tags each mismatch
 * with the case's reason.
 */
#include <gtest/gtest.h>

#include <string>

#include "main/error.hpp"
#include "metadata/manifest.hpp"
#include "support/memory_source.hpp"

namespace talvoren {
namespace {

using testing::memory_source;

// Comparing member by member, rather than whole records, makes a failure name the one member that
// differs; `why` labels the table row.
void expect_same(const Manifest& a, const Manifest& b, const char* why) {
  EXPECT_EQ(a.version, b.version) << why;
  EXPECT_EQ(a.platform, b.platform) << why;
  EXPECT_EQ(a.artifact_url, b.artifact_url) << why;
  EXPECT_EQ(a.artifact_sha256, b.artifact_sha256) << why;
  EXPECT_EQ(a.server_addr, b.server_addr) << why;
  EXPECT_EQ(a.launch_args, b.launch_args) << why;
}

// The published document has the six members in record order, one per line.
TEST(FormatManifest, Layout) {
  // The aggregate follows the member order version, platform, artifact_url, artifact_sha256,
  // server_addr, launch_args, matching the expected layout. The empty second argument shows that
  // an empty string is still written as an element.
  const Manifest manifest{"1.2",  "linux-x86_64",   "talvoren-1.2.tar.gz",
                          "ab01", "127.0.0.1:7777", {"--windowed", ""}};
  EXPECT_EQ(format_manifest(manifest),
            "{\n"
            "  \"version\": \"1.2\",\n"
            "  \"platform\": \"linux-x86_64\",\n"
            "  \"artifact_url\": \"talvoren-1.2.tar.gz\",\n"
            "  \"artifact_sha256\": \"ab01\",\n"
            "  \"server_addr\": \"127.0.0.1:7777\",\n"
            "  \"launch_args\": [\n"
            "    \"--windowed\",\n"
            "    \"\"\n"
            "  ]\n"
            "}\n");
}

// Whatever the texts hold, the reader gives back the record that was written.
TEST(FormatManifest, ReadsBackTheSameRecord) {
  const struct {
    Manifest manifest;
    const char* why;
  } kCases[] = {
      {{"", "", "", "", "", {}}, "every text empty, no arguments"},
      {{"1.0", "linux-x86_64", "https://cdn.example/a b.zip", "AB", "h:1", {"a b", "", "-x"}},
       "spaces and an empty argument stay as they are"},
      {{"q\"b\\s/",
        "\t\n\r\b\f",
        "\x01\x1f\x7f",
        std::string("n\0ul", 4),
        "\xC3\xA9\xE2\x82\xAC",
        {"\xF0\x9F\x8E\xAE", std::string(1, '\0')}},
       "quotes, backslashes, control bytes, NUL and multi-byte UTF-8"},
  };
  for (const auto& c : kCases) {
    const std::string text = format_manifest(c.manifest);
    // A read size of 3 splits escapes and multi-byte sequences across reads, so decoding must not
    // depend on where a read ends.
    expect_same(read_manifest(memory_source(text, 3)), c.manifest, c.why);
  }
}

// A text that is not UTF-8 cannot become JSON; the error names the member.
TEST(FormatManifest, RefusesInvalidUtf8) {
  Manifest manifest{"1", "linux-x86_64", "a.zip", "00", "", {"ok", "\xFF"}};
  try {
    format_manifest(manifest);
    FAIL() << "invalid UTF-8 accepted";
  } catch (const LauncherError& error) {
    // Only the second argument is bad, yet the message names the whole `launch_args` member and
    // not the element.
    EXPECT_EQ(error.message(), "manifest field `launch_args` is not valid UTF-8");
  }
  // With the arguments cleared, server_addr is the only invalid text left, so this throw comes
  // from that member; its message is not checked.
  manifest.launch_args.clear();
  manifest.server_addr = "\xC3";
  EXPECT_THROW(format_manifest(manifest), LauncherError);
}

}  // namespace
}  // namespace talvoren
