/*
 * Checks resolve_artifact_url against two tables: manifest and reference pairs that must resolve
 * to one normalized URL, and pairs that must throw a LauncherError whose message is the parser's
 * text and nothing more. Every failed expectation is tagged with the manifest and the reference,
 * so a single table row can be traced.
 */
#include "update/artifact_url.hpp"

#include <gtest/gtest.h>

#include "main/error.hpp"

namespace talvoren {
namespace {

// Most cases resolve against this base. A bare name replaces its last segment, "manifest.json",
// and "../builds/x.zip" also climbs out of "linux-x86_64".
constexpr const char* kManifest = "https://dl.example.com/channels/dev/linux-x86_64/manifest.json";

// References resolve against the manifest's location, normalized.
TEST(ResolveArtifactUrl, ResolvesAgainstTheManifestUrl) {
  const struct {
    const char* manifest;
    const char* reference;
    const char* resolved;
  } kCases[] = {
      {kManifest, "artifact.tar.gz",
       "https://dl.example.com/channels/dev/linux-x86_64/artifact.tar.gz"},
      {kManifest, "../builds/x.zip", "https://dl.example.com/channels/dev/builds/x.zip"},
      {kManifest, "/x.zip", "https://dl.example.com/x.zip"},
      {"http://dl.example.com:8080/a/manifest.json", "/x.zip", "http://dl.example.com:8080/x.zip"},
      {kManifest, "//cdn.example.net/r/x.zip", "https://cdn.example.net/r/x.zip"},
      {kManifest, "HTTP://Other.Example:80/a/./b/../x.zip?v=1#top",
       "http://other.example/a/x.zip?v=1#top"},
      {kManifest, "a b.zip", "https://dl.example.com/channels/dev/linux-x86_64/a%20b.zip"},
      {"https://dl.example.com/m.json?channel=dev#frag", "",
       "https://dl.example.com/m.json?channel=dev"},
      {"data:text/plain,x", "https://dl.example.com/x.zip", "https://dl.example.com/x.zip"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(resolve_artifact_url(c.manifest, c.reference), c.resolved)
        << c.manifest << " + " << c.reference;
  }
}

// A failure's message is the parser's text alone.
TEST(ResolveArtifactUrl, FailsWithTheParserText) {
  const struct {
    const char* manifest;
    const char* reference;
    const char* message;
  } kCases[] = {
      {"data:text/plain,x", "x.zip", "relative URL with a cannot-be-a-base base"},
      {"manifest.json", "x.zip", "relative URL without a base"},
      {"", "https://dl.example.com/x.zip", "relative URL without a base"},
      {"https://dl.example.com:99999/m.json", "x.zip", "invalid port number"},
      {kManifest, "https://[::1/x.zip", "invalid IPv6 address"},
      {kManifest, "https://999.1.1.1/x.zip", "invalid IPv4 address"},
      {kManifest, "https://a<b/x.zip", "invalid domain character"},
      {kManifest, "https://user@/x.zip", "empty host"},
      {kManifest, "https://xn--tešla.com/x.zip", "invalid international domain name"},
  };
  // ADD_FAILURE records the failure without returning, so the remaining rows still run. Exceptions
  // other than LauncherError are not caught here and end the test.
  for (const auto& c : kCases) {
    try {
      resolve_artifact_url(c.manifest, c.reference);
      ADD_FAILURE() << c.manifest << " + " << c.reference << " resolved";
    } catch (const LauncherError& error) {
      EXPECT_EQ(error.message(), c.message) << c.manifest << " + " << c.reference;
    }
  }
}

}  // namespace
}  // namespace talvoren
