#include "net/http.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "main/error.hpp"
#include "support/http_fetch.hpp"
#include "support/http_server.hpp"

namespace talvoren {
namespace {

using net::http_get;
using testing::failure_of;
using testing::get_body;
using testing::read_all;
using testing::ScriptedHttpServer;
using testing::ScriptedResponse;

double thread_cpu_seconds() {
  timespec now;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

std::string repeated_text(std::size_t size) {
  std::string text;
  for (std::size_t i = 0; text.size() < size; ++i) text += std::to_string(i) + ",";
  text.resize(size);
  return text;
}

// The request is exactly the line and the three headers, in order; the fragment stays home.
TEST(HttpGet, SendsRequestLineAndOnlyHostUserAgentAccept) {
  ScriptedHttpServer server;
  server.on("/dir/file.json?q=1", ScriptedResponse::ok("{}"));
  EXPECT_EQ(get_body(server.url("/dir/file.json?q=1#fragment")), "{}");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].request_line(), "GET /dir/file.json?q=1 HTTP/1.1");
  const std::vector<std::string> headers = requests[0].header_lines();
  ASSERT_EQ(headers.size(), 3u) << requests[0].head;
  EXPECT_EQ(headers[0], "Host: 127.0.0.1:" + std::to_string(server.port()));
  EXPECT_EQ(headers[1].rfind("User-Agent: talvoren-launcher/", 0), 0u) << headers[1];
  EXPECT_GT(headers[1].size(), std::string("User-Agent: talvoren-launcher/").size());
  EXPECT_EQ(headers[2], "Accept: */*");
}

// On the scheme's default port the Host header names no port, also when the
// URL spells ":80" out. Needs 127.0.0.1:80 to be free and ours to take.
TEST(HttpGet, HostHeaderLeavesOutTheDefaultPort) {
  std::optional<ScriptedHttpServer> server;
  try {
    server.emplace(80);
  } catch (const std::runtime_error& error) {
    GTEST_SKIP() << error.what();
  }
  server->on("/m", ScriptedResponse::ok("x"));
  const struct {
    const char* url;
    const char* host;
  } kCases[] = {
      {"http://127.0.0.1/m", "Host: 127.0.0.1"},
      {"http://127.0.0.1:80/m", "Host: 127.0.0.1"},
      {"http://localhost/m", "Host: localhost"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(get_body(c.url), "x") << c.url;
    const auto requests = server->requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().header_lines().at(0), c.host) << c.url;
  }
}

// The URL is normalized by our parser before it is sent; credentials are not sent.
TEST(HttpGet, SendsOurSerializationOfTheUrl) {
  ScriptedHttpServer server;
  server.on("/b/c%20d?x%20y", ScriptedResponse::ok("normalized"));
  const std::string url =
      "HTTP://user:secret@127.0.0.1:" + std::to_string(server.port()) + "/a/../b/./c d?x y";
  net::HttpResponse response = http_get(url);
  EXPECT_EQ(read_all(response), "normalized");
  EXPECT_EQ(response.url(),
            "http://user:secret@127.0.0.1:" + std::to_string(server.port()) + "/b/c%20d?x%20y");
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].header_lines().size(), 3u) << server.requests()[0].head;
}

// Each redirect status with a Location is followed, relative Locations resolved against the current
// URL.
TEST(HttpGet, FollowsEachRedirectStatus) {
  for (int status : {301, 302, 303, 307, 308}) {
    ScriptedHttpServer server;
    server.on("/a/start", ScriptedResponse::redirect(status, "../b/next?x"));
    server.on("/b/next?x", ScriptedResponse::ok("arrived"));
    net::HttpResponse response = http_get(server.url("/a/start"));
    EXPECT_EQ(response.status(), 200) << status;
    EXPECT_EQ(response.url(), server.url("/b/next?x")) << status;
    EXPECT_EQ(read_all(response), "arrived") << status;
  }
}

// Four redirects are followed; a response that would be the fifth fails, with or without Location.
TEST(HttpGet, FollowsFourRedirectsAndRefusesTheFifth) {
  ScriptedHttpServer server;
  for (int hop = 0; hop < 4; ++hop)
    server.on("/r" + std::to_string(hop),
              ScriptedResponse::redirect(302, "/r" + std::to_string(hop + 1)));
  server.on("/r4", ScriptedResponse::ok("four hops"));
  EXPECT_EQ(get_body(server.url("/r0")), "four hops");

  const struct {
    ScriptedResponse fifth;
    const char* why;
  } kCases[] = {
      {ScriptedResponse::redirect(301, "/r0"), "a followable redirect"},
      {ScriptedResponse::with_status(300, "Multiple Choices"), "a 3xx without Location"},
      {ScriptedResponse::with_status(304, "Not Modified"), "a 304"},
  };
  for (const auto& c : kCases) {
    server.on("/r4", c.fifth);
    EXPECT_EQ(failure_of(server.url("/r0")),
              server.url("/r4") + ": Too Many Redirects: reached max redirects (5)")
        << c.why;
  }
}

// Below the limit, a 3xx that is not followed is the final response and its body is delivered.
TEST(HttpGet, UnfollowedRedirectIsFinal) {
  const struct {
    ScriptedResponse response;
    const char* why;
  } kCases[] = {
      {ScriptedResponse::with_status(302, "Found", "no location"),
       "followable status without Location"},
      {ScriptedResponse::redirect(300, "/elsewhere"), "300 is never followed"},
      {ScriptedResponse::redirect(304, "/elsewhere"), "304 is never followed"},
  };
  for (const auto& c : kCases) {
    ScriptedHttpServer server;
    server.on("/start", c.response);
    net::HttpResponse response = http_get(server.url("/start"));
    EXPECT_EQ(response.status(), c.response.status) << c.why;
    EXPECT_EQ(read_all(response), c.response.body) << c.why;
    EXPECT_EQ(server.request_count("/elsewhere"), 0) << c.why;
  }
}

// A Location that does not parse fails as a bad redirection of the URL that sent it.
TEST(HttpGet, UnparsableLocationIsBadRedirection) {
  ScriptedHttpServer server;
  server.on("/start", ScriptedResponse::redirect(301, "http://[::1/x"));
  EXPECT_EQ(failure_of(server.url("/start")),
            server.url("/start") + ": Bad URL: Bad redirection: http://[::1/x");
}

// A redirect to a scheme the client does not serve is refused, naming the new URL.
TEST(HttpGet, RedirectToOtherSchemeIsUnknownScheme) {
  ScriptedHttpServer server;
  server.on("/start", ScriptedResponse::redirect(302, "ftp://files.example/x"));
  EXPECT_EQ(failure_of(server.url("/start")), "ftp://files.example/x: Unknown Scheme");
}

// Status 400 and above fails with the final URL, and the first one when redirected.
TEST(HttpGet, ErrorStatusNamesFinalAndFirstUrl) {
  ScriptedHttpServer server;
  server.on("/gone", ScriptedResponse::with_status(404, "Not Found"));
  server.on("/moved", ScriptedResponse::redirect(307, "/gone"));
  server.on("/broken", ScriptedResponse::with_status(500, "Internal Server Error"));
  EXPECT_EQ(failure_of(server.url("/gone")), server.url("/gone") + ": status code 404");
  EXPECT_EQ(
      failure_of(server.url("/moved")),
      server.url("/gone") + ": status code 404 (redirected from " + server.url("/moved") + ")");
  EXPECT_EQ(failure_of(server.url("/broken")), server.url("/broken") + ": status code 500");
}

// Malformed heads are classified: the status line as Bad Status, header lines as Bad Header.
TEST(HttpGet, MalformedResponseHeads) {
  std::string hundred_fields;
  for (int i = 0; i < 100; ++i) hundred_fields += "X-Field-" + std::to_string(i) + ": v\r\n";
  const struct {
    std::string raw;
    std::string expected_kind;  // "" when the response is fine
    const char* why;
  } kCases[] = {
      {"HTTP/1.1 OK 200\r\nContent-Length: 0\r\n\r\n", "Bad Status", "status code not numeric"},
      {"HTTP/1.1 20 OK\r\nContent-Length: 0\r\n\r\n", "Bad Status", "two-digit status"},
      {"HTTP/1.1 2000 OK\r\nContent-Length: 0\r\n\r\n", "Bad Status", "four-digit status"},
      {"HTTX/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", "Bad Status", "not HTTP"},
      {"hello world\r\n\r\n", "Bad Status", "no status line at all"},
      {"HTTP/1.1 200 OK\r\nNo colon here\r\nContent-Length: 0\r\n\r\n", "Bad Header",
       "header line without a colon"},
      {"HTTP/1.1 200 OK\r\nBad Name: x\r\nContent-Length: 0\r\n\r\n", "Bad Header",
       "space in a field name"},
      {"HTTP/1.1 200 OK\r\n" + hundred_fields + "X-One-More: v\r\nContent-Length: 0\r\n\r\n",
       "Bad Header", "102 fields"},
      {"HTTP/1.1 200 OK\r\n" + hundred_fields + "\r\n", "", "exactly 100 fields"},
      {"HTTP/1.1 200\r\nContent-Length: 0\r\n\r\n", "", "no reason phrase"},
  };
  for (const auto& c : kCases) {
    ScriptedHttpServer server;
    server.on("/x", ScriptedResponse::raw_bytes(c.raw));
    std::string failure = failure_of(server.url("/x"));
    if (c.expected_kind.empty()) {
      EXPECT_EQ(failure, "(no failure)") << c.why;
    } else {
      EXPECT_EQ(failure.rfind(server.url("/x") + ": " + c.expected_kind + ": ", 0), 0u)
          << c.why << ": " << failure;
    }
  }
}

// An interim 1xx head is skipped; the final head gives the status and the body.
TEST(HttpGet, InterimResponseIsSkipped) {
  ScriptedHttpServer server;
  server.on("/x",
            ScriptedResponse::raw_bytes("HTTP/1.1 100 Continue\r\nX-A: 1\r\n\r\n"
                                        "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"));
  EXPECT_EQ(failure_of(server.url("/x")), server.url("/x") + ": status code 404");
}

// A malformed line is quoted in the message, without its control characters.
TEST(HttpGet, MalformedLineIsQuotedSafely) {
  ScriptedHttpServer server;
  server.on("/x", ScriptedResponse::raw_bytes("HTTP/1.1 200 OK\r\nBad\x1b[2Jline: x\r\n\r\n"));
  EXPECT_EQ(failure_of(server.url("/x")),
            server.url("/x") + ": Bad Header: malformed header line: Bad?[2Jline: x");
}

// 101 header fields are one too many.
TEST(HttpGet, MoreThanHundredHeaderFieldsIsBadHeader) {
  ScriptedHttpServer server;
  ScriptedResponse response = ScriptedResponse::ok("x");
  for (int i = 0; i < 100; ++i) response.headers.emplace_back("X-F" + std::to_string(i), "v");
  server.on("/many", response);  // 100 + Content-Length = 101 fields
  EXPECT_EQ(failure_of(server.url("/many")),
            server.url("/many") + ": Bad Header: more than 100 header fields");
}

// Bodies arrive exactly: with a length, chunked, until close, and large ones piece by piece.
TEST(HttpGet, DeliversBodiesInEveryFraming) {
  using Framing = ScriptedResponse::Framing;
  const std::string large = repeated_text(3 * 1024 * 1024 + 17);
  const struct {
    Framing framing;
    std::string body;
    std::size_t piece;
    const char* why;
  } kCases[] = {
      {Framing::kContentLength, "exact", 8192, "content length"},
      {Framing::kContentLength, "", 8192, "empty body"},
      {Framing::kChunked, repeated_text(10000), 8192, "chunked, many chunks"},
      {Framing::kUntilClose, repeated_text(70000), 8192, "until the connection closes"},
      {Framing::kContentLength, large, 8192, "3 MiB with a length"},
      {Framing::kChunked, large, 1000, "3 MiB chunked, read in small pieces"},
      {Framing::kContentLength, large, 1 << 20, "3 MiB read in pieces larger than received"},
  };
  for (const auto& c : kCases) {
    ScriptedHttpServer server;
    ScriptedResponse response = ScriptedResponse::ok(c.body);
    response.framing = c.framing;
    response.chunk_size = 777;
    server.on("/body", response);
    net::HttpResponse got = http_get(server.url("/body"));
    std::string body = read_all(got, c.piece);
    EXPECT_EQ(body.size(), c.body.size()) << c.why;
    EXPECT_TRUE(body == c.body) << c.why;
    char extra;
    EXPECT_EQ(got.read(&extra, 1), 0u) << c.why << ": the end stays the end";
  }
}

// read_each hands over the rest of the body, after whatever was already
// read, in pieces no larger than one receive buffer.
TEST(HttpGet, ReadEachDeliversTheRestOfTheBody) {
  ScriptedHttpServer server;
  const std::string body = repeated_text(3 * 1024 * 1024 + 3);
  ScriptedResponse response = ScriptedResponse::ok(body);
  response.framing = ScriptedResponse::Framing::kChunked;
  server.on("/body", response);
  net::HttpResponse got = http_get(server.url("/body"));
  std::string received(100, '\0');
  ASSERT_EQ(got.read(received.data(), 100), 100u);
  got.read_each([&](std::string_view piece) {
    EXPECT_FALSE(piece.empty());
    EXPECT_LE(piece.size(), 512u * 1024);
    received.append(piece);
  });
  EXPECT_TRUE(received == body);
  char extra;
  EXPECT_EQ(got.read(&extra, 1), 0u) << "the end stays the end";
}

// What the consumer of the pieces throws comes out of read_each unchanged.
TEST(HttpGet, ReadEachPassesOnTheSinksFailure) {
  struct SinkFull {};
  ScriptedHttpServer server;
  server.on("/body", ScriptedResponse::ok(repeated_text(200000)));
  net::HttpResponse got = http_get(server.url("/body"));
  int calls = 0;
  EXPECT_THROW(got.read_each([&](std::string_view) {
    ++calls;
    throw SinkFull{};
  }),
               SinkFull);
  EXPECT_EQ(calls, 1);
}

// Waiting for a slow server sleeps in the socket wait: the reader's thread
// spends next to no CPU while the body is late.
TEST(HttpGet, WaitsForSlowBodyWithoutSpinning) {
  ScriptedHttpServer server;
  ScriptedResponse response = ScriptedResponse::ok("late");
  response.body_delay = std::chrono::milliseconds(600);
  server.on("/slow", response);
  net::HttpResponse got = http_get(server.url("/slow"));
  const double cpu_before = thread_cpu_seconds();
  EXPECT_EQ(read_all(got), "late");
  EXPECT_LT(thread_cpu_seconds() - cpu_before, 0.2);
}

// A body that stops before its announced end fails with the short-body message.
TEST(HttpGet, ShortBodyFails) {
  for (auto framing :
       {ScriptedResponse::Framing::kContentLength, ScriptedResponse::Framing::kChunked}) {
    ScriptedHttpServer server;
    ScriptedResponse response = ScriptedResponse::ok(repeated_text(5000));
    response.framing = framing;
    response.close_after = 3000;
    server.on("/short", response);
    net::HttpResponse got = http_get(server.url("/short"));
    std::string received;
    char buffer[1024];
    try {
      while (std::size_t count = got.read(buffer, sizeof buffer)) received.append(buffer, count);
      ADD_FAILURE() << "the short body was accepted";
    } catch (const LauncherError& error) {
      EXPECT_EQ(error.message(), "response body closed before all bytes were read");
    }
    EXPECT_EQ(received, repeated_text(3000).substr(0, received.size()));
  }
}

// The body reaches the caller still content-encoded.
TEST(HttpGet, ContentEncodingIsNotUndone) {
  // gzip of "hello\n"
  const std::string gzip(
      "\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03\xcb\x48\xcd\xc9\xc9\xe7\x02\x00"
      "\x20\x30\x3a\x36\x06\x00\x00\x00",
      26);
  ScriptedHttpServer server;
  ScriptedResponse response = ScriptedResponse::ok(gzip);
  response.headers.emplace_back("Content-Encoding", "gzip");
  server.on("/z", response);
  EXPECT_EQ(get_body(server.url("/z")), gzip);
}

// URLs the client refuses before connecting, with the parser's identifier and text.
TEST(HttpGet, RefusesUnusableUrls) {
  const struct {
    const char* url;
    const char* message;
  } kCases[] = {
      {"",
       "Bad URL: failed to parse URL: missing-scheme-non-relative-URL: relative URL without a "
       "base"},
      {"releases/manifest.json",
       "Bad URL: failed to parse URL: missing-scheme-non-relative-URL: relative URL without a "
       "base"},
      {"http://", "Bad URL: failed to parse URL: host-missing: empty host"},
      {"mailto:someone@example.com", "Bad URL: failed to parse URL: host-missing: empty host"},
      {"http://h:99999/", "Bad URL: failed to parse URL: port-out-of-range: invalid port number"},
      {"http://[::1/", "Bad URL: failed to parse URL: IPv6-unclosed: invalid IPv6 address"},
      {"http://1.2.3.256/",
       "Bad URL: failed to parse URL: IPv4-out-of-range-part: invalid IPv4 address"},
      {"ftp://files.example/x", "ftp://files.example/x: Unknown Scheme"},
      {"file://host/x", "file://host/x: Unknown Scheme"},
      {"ws://h/", "ws://h/: Unknown Scheme"},
  };
  for (const auto& c : kCases) EXPECT_EQ(failure_of(c.url), c.message) << c.url;
}

// Nothing listening: Connection Failed, naming the URL.
TEST(HttpGet, DeadPortIsConnectionFailed) {
  const std::string url =
      "http://127.0.0.1:" + std::to_string(testing::unused_loopback_port()) + "/m";
  std::string failure = failure_of(url);
  EXPECT_EQ(failure.rfind(url + ": Connection Failed: ", 0), 0u) << failure;
}

// A connection attempt that gets no answer is given up after 30 s: not
// sooner (libcurl's own connect limit plays no part) and not never.
TEST(HttpGet, UnansweredConnectionAttemptEndsAfterThirtySeconds) {
  testing::FullListener full;
  const std::string url = "http://127.0.0.1:" + std::to_string(full.port()) + "/m";
  const auto start = std::chrono::steady_clock::now();
  const std::string failure = failure_of(url);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(failure, url +
                         ": Connection Failed: Couldn't connect to server: "
                         "Connection timed out (os error 110)");
  EXPECT_GE(took, std::chrono::seconds(30));
  EXPECT_LT(took, std::chrono::seconds(40));
}

// A host name that cannot resolve: Dns Failed.
TEST(HttpGet, UnresolvableHostIsDnsFailed) {
  std::string failure = failure_of("http://no-such-host.invalid/m");
  EXPECT_EQ(failure.rfind("http://no-such-host.invalid/m: Dns Failed: ", 0), 0u) << failure;
}

// A server that accepts and then hangs up without answering: Network Error.
TEST(HttpGet, ConnectionClosedWithoutResponseIsNetworkError) {
  ScriptedHttpServer server;
  server.on("/x", ScriptedResponse::raw_bytes(""));
  std::string failure = failure_of(server.url("/x"));
  EXPECT_EQ(failure.rfind(server.url("/x") + ": Network Error: ", 0), 0u) << failure;
}

// Proxy variables pointing at a dead proxy change nothing: the client connects directly.
TEST(HttpGet, IgnoresProxyVariables) {
  ScriptedHttpServer server;
  server.on("/direct", ScriptedResponse::ok("direct"));
  const std::string dead_proxy =
      "http://127.0.0.1:" + std::to_string(testing::unused_loopback_port());
  const char* kNames[] = {"http_proxy",  "HTTP_PROXY", "https_proxy",
                          "HTTPS_PROXY", "ALL_PROXY",  "all_proxy"};
  for (const char* name : kNames) ::setenv(name, dead_proxy.c_str(), 1);
  ::unsetenv("NO_PROXY");
  ::unsetenv("no_proxy");
  std::string body = get_body(server.url("/direct"));
  for (const char* name : kNames) ::unsetenv(name);
  EXPECT_EQ(body, "direct");
  ASSERT_EQ(server.requests().size(), 1u);
  // Through a proxy the request line would carry the absolute URL.
  EXPECT_EQ(server.requests()[0].request_line(), "GET /direct HTTP/1.1");
}

}  // namespace
}  // namespace talvoren
