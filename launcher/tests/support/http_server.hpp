#pragma once

#include <netinet/in.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace talvoren::testing {

// One scripted answer of ScriptedHttpServer. By default a "200 OK" with the
// body from memory and a Content-Length; the fields below bend it into the
// shapes real servers will not produce on demand.
struct ScriptedResponse {
  // How the body is framed on the wire.
  enum class Framing {
    kContentLength,  // "Content-Length: <size of body>" is added after `headers`
    kChunked,        // "Transfer-Encoding: chunked" is added; body sent in chunks
    kUntilClose,     // no framing header; the body runs until the connection closes
    kNone,           // no framing header added (give your own in `headers`)
  };

  int status = 200;
  std::string reason = "OK";
  // Sent in this order, exactly as given, before the framing header.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // When set, the body is streamed from this file instead of `body`.
  std::optional<std::string> body_file;
  Framing framing = Framing::kContentLength;
  std::size_t chunk_size = 4096;  // for kChunked
  // When set, the connection is closed after this many body bytes, whatever
  // the framing announced (a short body).
  std::optional<std::size_t> close_after;
  // When set, the server waits this long between the head and the body (a
  // slow server).
  std::optional<std::chrono::milliseconds> body_delay;
  // When set, these bytes are written as the whole response instead of
  // everything above (malformed status lines, odd header lines, ...).
  std::optional<std::string> raw;

  static ScriptedResponse ok(std::string body);
  // A 3xx (or any status) with a Location header.
  static ScriptedResponse redirect(int status, std::string location);
  static ScriptedResponse with_status(int status, std::string reason, std::string body = "");
  static ScriptedResponse raw_bytes(std::string bytes);
};

// One request as it arrived: the raw head (request line and header lines,
// each ended by CRLF, up to and including the empty line).
struct RecordedRequest {
  std::string head;
  // The request target of the request line ("/path?query").
  std::string target;
  // "GET /path?q HTTP/1.1"
  std::string request_line() const;
  // The header lines in their order, without their CRLF.
  std::vector<std::string> header_lines() const;
};

// A loopback HTTP/1.1 server for tests, on raw sockets, on 127.0.0.1 with an
// ephemeral port (or the one asked for) and a thread of its own. Each path
// answers with its scripted response (a 404 when nothing is scripted for
// it); every connection serves one request and is then closed. All waits are
// bounded, so a client that stalls cannot hang a test. Thread-safe: script
// and inspect from the test while the server runs.
class ScriptedHttpServer {
 public:
  // Throws std::runtime_error when it cannot listen (e.g. `port` is taken).
  explicit ScriptedHttpServer(std::uint16_t port = 0);
  ScriptedHttpServer(const ScriptedHttpServer&) = delete;
  ScriptedHttpServer& operator=(const ScriptedHttpServer&) = delete;
  ~ScriptedHttpServer();

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port>" followed by `target` (which starts with "/").
  std::string url(const std::string& target) const;

  // Scripts the answer for a request target (path and query, as sent).
  void on(const std::string& target, ScriptedResponse response);

  // Every request received so far, in arrival order.
  std::vector<RecordedRequest> requests() const;
  // How many requests asked for `target`.
  int request_count(const std::string& target) const;

 private:
  void serve();
  void handle(int client);
  ScriptedResponse response_for(const std::string& target) const;

  int listener_ = -1;
  int wake_[2] = {-1, -1};  // written to on destruction to stop the thread
  std::uint16_t port_ = 0;
  mutable std::mutex mutex_;
  std::map<std::string, ScriptedResponse> script_;
  std::vector<RecordedRequest> requests_;
  std::thread thread_;
};

// 127.0.0.1:`port` as a socket address.
sockaddr_in loopback_address(std::uint16_t port);

// A loopback port on which nothing listens (bound, then released), for
// connection-refused cases.
std::uint16_t unused_loopback_port();

// A listener on 127.0.0.1 whose accept queue is full: the kernel drops
// further SYNs to it, so a new connection attempt gets no answer at all.
class FullListener {
 public:
  FullListener();
  FullListener(const FullListener&) = delete;
  FullListener& operator=(const FullListener&) = delete;
  ~FullListener();

  std::uint16_t port() const { return port_; }

 private:
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::vector<int> queued_;  // connected, never accepted
};

}  // namespace talvoren::testing
