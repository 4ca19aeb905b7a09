#include "net/url.hpp"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdint>

#include "net/idna.hpp"

namespace talvoren::net {
namespace {

Url parse_ok(std::string_view input) {
  std::optional<Url> url = parse_url(input);
  EXPECT_TRUE(url.has_value()) << input;
  return url.value_or(*parse_url("invalid:"));
}

// The parts the HTTP client builds its request from.
TEST(Url, PartsForARequest) {
  const struct {
    const char* input;
    const char* scheme;
    const char* host;
    int port;  // -1: the scheme's default
    const char* path_and_query;
    const char* without_fragment;
  } kCases[] = {
      {"HTTPS://Example.COM:443/a/b?x=1#frag", "https", "example.com", -1, "/a/b?x=1",
       "https://example.com/a/b?x=1"},
      {"http://example.com:8080", "http", "example.com", 8080, "/", "http://example.com:8080/"},
      {"http://[0:0::1]:81/p?", "http", "[::1]", 81, "/p?", "http://[::1]:81/p?"},
      {"http://127.1/%7Efoo/ bar", "http", "127.0.0.1", -1, "/%7Efoo/%20bar",
       "http://127.0.0.1/%7Efoo/%20bar"},
      {"http://u:p@h/", "http", "h", -1, "/", "http://u:p@h/"},
  };
  for (const auto& c : kCases) {
    const Url url = parse_ok(c.input);
    EXPECT_EQ(url.scheme(), c.scheme) << c.input;
    EXPECT_TRUE(url.has_host()) << c.input;
    EXPECT_EQ(url.host(), c.host) << c.input;
    EXPECT_EQ(url.port(), c.port < 0 ? std::nullopt : std::optional<std::uint16_t>(c.port))
        << c.input;
    EXPECT_EQ(url.path_and_query(), c.path_and_query) << c.input;
    EXPECT_EQ(url.href_without_fragment(), c.without_fragment) << c.input;
  }
}

// URLs without a host say so, and their host reads as empty.
TEST(Url, NoHost) {
  for (const char* input : {"mailto:someone@example.com", "data:,x", "sc:/path", "about:blank"}) {
    const Url url = parse_ok(input);
    EXPECT_FALSE(url.has_host()) << input;
    EXPECT_EQ(url.host(), "") << input;
  }
  EXPECT_TRUE(parse_ok("file:///etc/passwd").has_host());  // file: has an empty host
}

// Each failure carries the name of its condition and one of the fixed texts.
TEST(Url, FailuresNameTheirCondition) {
  const struct {
    const char* input;
    const char* identifier;
    const char* text;
  } kCases[] = {
      {"http://user@/", "host-missing", "empty host"},
      {"http://:80/", "host-missing", "empty host"},
      {"http://\xE2\x80\x8D.example/", "domain-to-ASCII", "invalid international domain name"},
      {"http://h:65536/", "port-out-of-range", "invalid port number"},
      {"http://h:8o/", "port-invalid", "invalid port number"},
      {"http://1.2.3.4.5/", "IPv4-too-many-parts", "invalid IPv4 address"},
      {"http://1.2.3.09/", "IPv4-non-numeric-part", "invalid IPv4 address"},
      {"http://256.1.1.1/", "IPv4-out-of-range-part", "invalid IPv4 address"},
      {"http://[::1/", "IPv6-unclosed", "invalid IPv6 address"},
      {"http://[1::2::3]/", "IPv6-multiple-compression", "invalid IPv6 address"},
      {"http://[1:2:3:4:5:6:7]/", "IPv6-too-few-pieces", "invalid IPv6 address"},
      {"http://[::1.2.3.256]/", "IPv4-in-IPv6-out-of-range-part", "invalid IPv6 address"},
      {"http://a%25b/", "domain-invalid-code-point", "invalid domain character"},
      {"sc://a b/", "host-invalid-code-point", "invalid domain character"},
      {"manifest.json", "missing-scheme-non-relative-URL", "relative URL without a base"},
      {"", "missing-scheme-non-relative-URL", "relative URL without a base"},
  };
  for (const auto& c : kCases) {
    UrlFailure failure{};
    EXPECT_FALSE(parse_url(c.input, nullptr, &failure).has_value()) << c.input;
    EXPECT_EQ(failure.identifier, c.identifier) << c.input;
    EXPECT_EQ(failure.text, c.text) << c.input;
  }
  const Url opaque = parse_ok("data:text/plain,x");
  UrlFailure failure{};
  EXPECT_FALSE(parse_url("x", &opaque, &failure).has_value());
  EXPECT_EQ(failure.identifier, "missing-scheme-non-relative-URL");
  EXPECT_EQ(failure.text, "relative URL with a cannot-be-a-base base");
}

// Inputs over 4 GiB are refused before a byte of them is read; the pages
// are reserved, never touched.
TEST(Url, RefusesInputOverFourGiB) {
  const std::size_t size = (std::size_t(1) << 32) + 1;
  void* pages = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(pages, MAP_FAILED);
  UrlFailure failure{};
  EXPECT_FALSE(parse_url({static_cast<const char*>(pages), size}, nullptr, &failure));
  EXPECT_EQ(failure.text, "URLs more than 4 GB are not supported");
  munmap(pages, size);
}

// Bytes that are not UTF-8 are taken as U+FFFD, so the result is UTF-8.
TEST(Url, InvalidUtf8BecomesReplacementCharacter) {
  EXPECT_EQ(parse_ok("http://h/a\xFF"
                     "b?\xC3#\x80")
                .href(),
            "http://h/a%EF%BF%BDb?%EF%BF%BD#%EF%BF%BD");
  EXPECT_FALSE(parse_url("http://a\xFF.com/"));  // U+FFFD is not allowed in a domain
}

// Long domains go through ICU in pieces; the result must not depend on where
// the pieces are cut, the bidi rule (which spans labels) included.
TEST(Url, DomainInPiecesMatchesWhole) {
  const struct {
    const char* domain;
    bool valid;
    const char* why;
  } kCases[] = {
      {"b\u00FCcher.example.de", true, "plain"},
      {"a.\u05D0.b", true, "left-to-right labels in a bidi domain"},
      {"0a.\u05D0", false, "a label starting with a digit in a bidi domain"},
      {"0a.xn--4db", false, "the right-to-left label only in its ASCII form"},
      {"0a.\u0661", false, "an Arabic-Indic digit makes the domain bidi"},
      {"0a\u3002\u05D0\uFF0Eb\uFF61", false, "ideographic and fullwidth separators"},
      {"0a.b\u00FC", true, "no right-to-left label anywhere"},
      {"a..\u00FC.", true, "empty labels"},
      {"\u00FC.\u200D", false, "joiner outside a valid context"},
  };
  for (const auto& c : kCases) {
    const std::optional<std::string> whole = uts46_to_ascii(c.domain, SIZE_MAX);
    EXPECT_EQ(whole.has_value(), c.valid) << c.domain << ": " << c.why;
    for (std::size_t chunk : {1, 2, 4}) {
      EXPECT_EQ(uts46_to_ascii(c.domain, chunk), whole) << c.domain << " in pieces of " << chunk;
    }
  }
}

}  // namespace
}  // namespace talvoren::net
