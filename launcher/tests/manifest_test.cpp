/*
 * Tests read_manifest, which decodes a Manifest from a ByteSource callback that fills a buffer and
 * returns how many bytes it wrote. It also tests check_manifest_platform. Each document is decoded
 * with large reads and again one byte per read, and both must agree, so results never depend on
 * how the body is split. Faults surface as LauncherError carrying kPrefix, the reader's text and a
 * line and column. The last reader tests drive hand-written sources: a source's own failure keeps
 * its message, decoding stops at the first fault, and a good body is read exactly to its end.
 */
#include "metadata/manifest.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "main/error.hpp"
#include "support/memory_source.hpp"

namespace talvoren {
namespace {

using testing::memory_source;

// read_manifest puts this before every decode fault, and also before a failure thrown by the
// source itself.
const char kPrefix[] = "Failed to read JSON: ";

// A complete manifest in the object form, members in record order.
const std::string kDocument =
    R"({"version":"1.4.2","platform":"linux-x86_64","artifact_url":"rel/game.tar.gz",)"
    R"("artifact_sha256":"AbC0","server_addr":"play.example:7000","launch_args":["--fast","-v"]})";

// Checks every member against kDocument's values, so each accepted spelling must decode to this
// one record.
void expect_is_document(const Manifest& m, const std::string& why) {
  EXPECT_EQ(m.version, "1.4.2") << why;
  EXPECT_EQ(m.platform, "linux-x86_64") << why;
  EXPECT_EQ(m.artifact_url, "rel/game.tar.gz") << why;
  EXPECT_EQ(m.artifact_sha256, "AbC0") << why;
  EXPECT_EQ(m.server_addr, "play.example:7000") << why;
  EXPECT_EQ(m.launch_args, (std::vector<std::string>{"--fast", "-v"})) << why;
}

// The message read_manifest throws for `document`, or "" when it decodes.
std::string failure_of(const std::string& document, std::size_t chunk = 1 << 20) {
  // With the default chunk of 1 << 20, each test document is handed out in a single read; callers
  // pass 1 to split it into single bytes.
  try {
    read_manifest(memory_source(document, chunk));
  } catch (const LauncherError& error) {
    return error.message();
  }
  return "";
}

// Every accepted spelling of the same manifest decodes to the same record.
TEST(ReadManifest, AcceptedFormsGiveTheSameRecord) {
  // Covers member order, unknown and repeated unknown members, the positional array form,
  // surrounding whitespace, escapes and pretty-printing.
  const struct {
    std::string document;
    const char* why;
  } kCases[] = {
      {kDocument, "object in record order"},
      {R"({"launch_args":["--fast","-v"],"server_addr":"play.example:7000",)"
       R"("artifact_sha256":"AbC0","artifact_url":"rel/game.tar.gz","platform":"linux-x86_64",)"
       R"("version":"1.4.2"})",
       "members in reverse order"},
      {R"({"notes":{"a":[1,{"b":null}],"c":"d"},"version":"1.4.2","x":1,"x":[true],)"
       R"("platform":"linux-x86_64","artifact_url":"rel/game.tar.gz","artifact_sha256":"AbC0",)"
       R"("server_addr":"play.example:7000","launch_args":["--fast","-v"],"y":-1.5e3})",
       "unknown members of any kind, repeated, nested, at any place"},
      {R"(["1.4.2","linux-x86_64","rel/game.tar.gz","AbC0","play.example:7000",["--fast","-v"]])",
       "array form"},
      {" \t\r\n" + kDocument + " \n\n\t\r ", "JSON whitespace around the value"},
      {R"({"\u0076ersion":"1.4.2","platform":"linux-x86_64","artifact_url":"rel\/game.tar.gz",)"
       R"("artifact_sha256":"\u0041bC0","server_addr":"play.example:7000",)"
       R"("launch_args":["--fast","-v"]})",
       "escapes in keys and values are decoded before matching"},
      {"{\n  \"version\" : \"1.4.2\",\n  \"platform\" : \"linux-x86_64\",\n"
       "  \"artifact_url\" : \"rel/game.tar.gz\",\n  \"artifact_sha256\" : \"AbC0\",\n"
       "  \"server_addr\" : \"play.example:7000\",\n  \"launch_args\" : [ \"--fast\" , \"-v\" "
       "]\n}\n",
       "pretty-printed"},
  };
  // Each form is decoded twice, once whole and once byte by byte, and both must give the same
  // record.
  for (const auto& c : kCases) {
    expect_is_document(read_manifest(memory_source(c.document)), c.why);
    // Handing the body out one byte at a time changes nothing.
    expect_is_document(read_manifest(memory_source(c.document, 1)), c.why);
  }
}

// Texts are taken as they are: empty, non-hexadecimal, non-ASCII, long.
TEST(ReadManifest, TextsAreNotCheckedBeyondTheirType) {
  // At a read size of 7, this 100000-byte argument arrives over more than 14000 reads, so a text
  // must be assembled across many calls.
  const std::string long_arg(100000, 'a');
  const Manifest m = read_manifest(memory_source(
      R"({"version":"","platform":"","artifact_url":"not a url","artifact_sha256":"xyz!",)"
      R"("server_addr":"h\u00e9te","launch_args":[]})"));
  EXPECT_EQ(m.version, "");
  EXPECT_EQ(m.platform, "");
  EXPECT_EQ(m.artifact_url, "not a url");
  EXPECT_EQ(m.artifact_sha256, "xyz!");
  // The escape in server_addr is stored as UTF-8 bytes, so escapes are decoded rather than kept as
  // written.
  EXPECT_EQ(m.server_addr, "h\xC3\xA9te");
  EXPECT_TRUE(m.launch_args.empty());

  // In the array form the six members are taken by position, and the last element is the argument
  // list.
  const Manifest args = read_manifest(
      memory_source(R"(["v","p","u","s","a",["", "\"q\"", ")" + long_arg + R"(", "x y"]])", 7));
  EXPECT_EQ(args.launch_args, (std::vector<std::string>{"", "\"q\"", long_arg, "x y"}));
}

// Each fault gives its exact message and position, whatever the read sizes.
TEST(ReadManifest, FaultsGiveTheReadersMessageWithPosition) {
  // These six elements without brackets are 22 bytes. So "[" + six ends at column 23, a following
  // comma sits at column 24, and the byte after it is reported at column 25.
  const std::string six = R"("1","p","u","s","a",[])";
  const struct {
    std::string document;
    const char* message;
  } kCases[] = {
      // Shape of the record.
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  \n ", "EOF while parsing a value at line 2 column 1"},
      {"5", "invalid type: integer `5`, expected struct Manifest at line 1 column 1"},
      {" \"x\" ", "invalid type: string \"x\", expected struct Manifest at line 1 column 4"},
      {"null", "invalid type: null, expected struct Manifest at line 1 column 4"},
      {"-1.5", "invalid type: floating point `-1.5`, expected struct Manifest at line 1 column 4"},
      {"true", "invalid type: boolean `true`, expected struct Manifest at line 1 column 4"},
      {"{}", "missing field `version` at line 1 column 2"},
      {R"({"version":"1","artifact_url":"u","artifact_sha256":"s","server_addr":"a"})",
       "missing field `platform` at line 1 column 74"},
      {R"({"version":"1","version":"1")", "duplicate field `version` at line 1 column 24"},
      {R"({"version":"1","\u0076ersion":"2"})", "duplicate field `version` at line 1 column 29"},
      {R"({"launch_args":[],"launch_args":[]})",
       "duplicate field `launch_args` at line 1 column 31"},
      {R"({"version":5})", "invalid type: integer `5`, expected a string at line 1 column 12"},
      {"{\"version\":\n  12 }", "invalid type: integer `12`, expected a string at line 2 column 4"},
      {R"({"version":null})", "invalid type: null, expected a string at line 1 column 15"},
      {R"({"platform":{"a":1}})", "invalid type: map, expected a string at line 1 column 13"},
      {R"({"server_addr":["a"]})", "invalid type: sequence, expected a string at line 1 column 16"},
      {R"({"launch_args":null})", "invalid type: null, expected a sequence at line 1 column 19"},
      {R"({"launch_args":"-v"})",
       "invalid type: string \"-v\", expected a sequence at line 1 column 19"},
      {R"({"launch_args":["a",1]})",
       "invalid type: integer `1`, expected a string at line 1 column 21"},
      {R"({"launch_args":[["a"]]})",
       "invalid type: sequence, expected a string at line 1 column 17"},
      {R"({"version":"a\"b\\c\td"} )", "missing field `platform` at line 1 column 24"},
      {R"({"version":"1","platform":false})",
       "invalid type: boolean `false`, expected a string at line 1 column 31"},
      {R"({"version":1e2})",
       "invalid type: floating point `100.0`, expected a string at line 1 column 14"},
      {"[]", "invalid length 0, expected struct Manifest with 6 elements at line 1 column 2"},
      {R"(["1","p","u","s","a"])",
       "invalid length 5, expected struct Manifest with 6 elements at line 1 column 21"},
      {R"(["1","p","u","s",5,[]])",
       "invalid type: integer `5`, expected a string at line 1 column 18"},
      {R"(["1","p","u","s","a","b"])",
       "invalid type: string \"b\", expected a sequence at line 1 column 24"},
      {"[" + six + ",7]", "trailing characters at line 1 column 25"},
      {"[" + six + ",[]]", "trailing characters at line 1 column 25"},
      {"[" + six + ",]", "trailing comma at line 1 column 25"},
      {"[" + six + " , \n]", "trailing comma at line 2 column 1"},
      // Grammar.
      {"\xEF\xBB\xBF" + kDocument, "expected value at line 1 column 1"},
      {"x", "expected value at line 1 column 1"},
      {"{\"version\":\"1\",}", "trailing comma at line 1 column 16"},
      {R"({"notes":[1,2,]})", "trailing comma at line 1 column 15"},
      {R"({"notes":/* c */1})", "expected value at line 1 column 10"},
      {R"({"notes" 1})", "expected `:` at line 1 column 10"},
      {R"({"notes":1 "x":2})", "expected `,` or `}` at line 1 column 14"},
      {R"({"notes":[1 2]})", "expected `,` or `]` at line 1 column 13"},
      {R"({notes:1})", "key must be a string at line 1 column 3"},
      {R"({"notes":tru})", "expected value at line 1 column 13"},
      {R"({"notes":01})", "expected `,` or `}` at line 1 column 11"},
      {R"({"notes":1.})", "invalid number at line 1 column 12"},
      {R"({"notes":1e999})", "number out of range at line 1 column 14"},
      {R"({"notes":"\x"})", "invalid escape at line 1 column 12"},
      {R"({"notes":"\ud800"})", "lone leading surrogate in hex escape at line 1 column 17"},
      {"{\"notes\":\"a\nb\"}",
       "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {"{\"notes\":\"\xC3\x28\"}", "invalid UTF-8 in string at line 1 column 12"},
      {std::string("{\"notes\":[1\0]}", 14), "expected `,` or `]` at line 1 column 12"},
      // Truncated documents.
      {"{", "EOF while parsing an object at line 1 column 1"},
      {R"({"version")", "EOF while parsing an object at line 1 column 10"},
      {R"({"version":)", "EOF while parsing a value at line 1 column 11"},
      {R"({"version":"1.4)", "EOF while parsing a string at line 1 column 15"},
      {R"({"launch_args":["a",)", "EOF while parsing a value at line 1 column 20"},
      {R"({"launch_args":["a")", "EOF while parsing a list at line 1 column 19"},
      {"{\"notes\":1,\n", "EOF while parsing an object at line 2 column 0"},
      {kDocument.substr(0, kDocument.size() - 1),
       "EOF while parsing an object at line 1 column 166"},
      // After the document.
      {kDocument + "{}", "trailing characters at line 1 column 168"},
      {kDocument + "\n\n  x", "trailing characters at line 3 column 3"},
      {kDocument + std::string(1, '\0'), "trailing characters at line 1 column 168"},
      {kDocument + "\f", "trailing characters at line 1 column 168"},
  };
  for (const auto& c : kCases) {
    const std::string expected = kPrefix + std::string(c.message);
    EXPECT_EQ(failure_of(c.document), expected) << c.document;
    // The same message and position must come out when every read gives one byte, so positions
    // depend only on the bytes.
    EXPECT_EQ(failure_of(c.document, 1), expected) << "one byte per read: " << c.document;
  }
}

// A failed read of the body keeps its message, under the prefix.
TEST(ReadManifest, ReadFailureKeepsItsMessage) {
  // The source gives '{', '"' and 'v' on its first three calls and throws on the fourth, mid-key.
  // The failure therefore comes from the source, not from the grammar.
  int calls = 0;
  const ByteSource dropping = [&calls](char* buffer, std::size_t) -> std::size_t {
    if (++calls > 3) throw LauncherError("connection reset by peer");
    buffer[0] = "{\"v"[calls - 1];
    return 1;
  };
  try {
    read_manifest(dropping);
    FAIL() << "decoded a body whose read failed";
  } catch (const LauncherError& error) {
    // The source's message is kept whole under the prefix, with no line and column added.
    EXPECT_EQ(error.message(), "Failed to read JSON: connection reset by peer");
  }
}

// Decoding follows the bytes as they arrive: an early fault is reported
// without waiting for the rest of an endless body.
TEST(ReadManifest, FaultIsReportedBeforeTheBodyEnds) {
  // These 15 bytes put the integer 5 at column 13, where the wrong-type fault is reported.
  const std::string start = R"({"version": 5, )";
  std::size_t handed_out = 0;
  // After `start` the source yields spaces forever, so the test can only finish if the reader
  // throws on the fault it has already seen.
  const ByteSource endless = [&](char* buffer, std::size_t size) -> std::size_t {
    buffer[0] = handed_out < start.size() ? start[handed_out] : ' ';
    ++handed_out;
    return size > 0 ? 1 : 0;
  };
  try {
    read_manifest(endless);
    FAIL() << "decoded an endless body";
  } catch (const LauncherError& error) {
    EXPECT_EQ(
        error.message(),
        "Failed to read JSON: invalid type: integer `5`, expected a string at line 1 column 13");
  }
  // The reader asked for no byte beyond `start`, so it did not read ahead past the fault.
  EXPECT_LE(handed_out, start.size());
}

// A successful decode reads the body to its end and asks no more after it.
TEST(ReadManifest, ReadsTheBodyToItsEnd) {
  // The 50000 trailing spaces must all be consumed to rule out trailing characters before the
  // decode can succeed.
  const std::string body = kDocument + "\n" + std::string(50000, ' ');
  std::size_t offset = 0;
  int calls_after_end = 0;
  const ByteSource source = [&](char* buffer, std::size_t size) -> std::size_t {
    if (offset == body.size()) {
      ++calls_after_end;
      return 0;
    }
    // Each read gives at most 333 bytes; with a larger buffer, the 50168-byte body takes 151
    // reads.
    const std::size_t n =
        std::min<std::size_t>(size, std::min<std::size_t>(333, body.size() - offset));
    std::memcpy(buffer, body.data() + offset, n);
    offset += n;
    return n;
  };
  expect_is_document(read_manifest(source), "followed by whitespace");
  EXPECT_EQ(offset, body.size());
  // Exactly one call returns 0: the reader needs that end-of-input signal to finish, and asks
  // nothing after it.
  EXPECT_EQ(calls_after_end, 1);
}

// Only the exact platform text passes; the message shows the text unchanged.
TEST(CheckManifestPlatform, ExactBytesOnly) {
  // The other members stay default, so only platform decides the result.
  Manifest manifest;
  manifest.platform = "linux-x86_64";
  EXPECT_NO_THROW(check_manifest_platform(manifest));
  // A case change, a trailing space, an empty text, another architecture and a trailing newline
  // all fail, so no trimming or case folding happens.
  for (const char* platform :
       {"Linux-x86_64", "linux-x86_64 ", "", "linux-aarch64", "linux-x86_64\n"}) {
    manifest.platform = platform;
    try {
      check_manifest_platform(manifest);
      ADD_FAILURE() << "accepted platform '" << platform << "'";
    } catch (const LauncherError& error) {
      // The refused text is echoed between quotes exactly as given, even when empty or holding a
      // newline.
      EXPECT_EQ(error.message(), "manifest platform '" + std::string(platform) +
                                     "' does not match this launcher 'linux-x86_64'");
    }
  }
}

}  // namespace
}  // namespace talvoren
