#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace talvoren::net {

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using MultiHandle = std::unique_ptr<CURLM, MultiDeleter>;

// One GET exchange with one server, on a fresh libcurl handle: no redirects
// (the caller follows them), no proxy, HTTP/1.1, the built-in roots only.
// The transfer is driven by the caller's pulls: await_head() runs it until the
// response head is complete, read() until the next piece of body has arrived.
// Received body waits in one buffer of two receive buffers at most; when
// that is full the transfer pauses until the reader catches up. read_each()
// instead hands each piece on as it arrives, with no copy.
class HttpTransfer {
 public:
  // `wire_url` is what libcurl requests; `shown_url` prefixes error messages.
  HttpTransfer(const std::string& wire_url, std::string shown_url);
  HttpTransfer(const HttpTransfer&) = delete;
  HttpTransfer& operator=(const HttpTransfer&) = delete;
  ~HttpTransfer();

  // Runs until the final response's status line and headers have arrived.
  // Throws LauncherError "{url}: {kind}[: {detail}][: {cause}]".
  void await_head();
  int status() const { return status_; }
  // The first Location header of the final response, surrounding blanks removed.
  const std::optional<std::string>& location() const { return location_; }

  // Next body bytes; 0 at the end. Throws as described for HttpResponse::read.
  std::size_t read(char* buffer, std::size_t size);
  // The rest of the body, piece by piece, as HttpResponse::read_each describes.
  void read_each(const std::function<void(std::string_view)>& sink);

 private:
  enum class HeadFault { kNone, kBadStatusLine, kBadHeaderLine, kTooManyFields };

  static curl_socket_t open_connected_socket(void* self, curlsocktype purpose,
                                             curl_sockaddr* address);
  static int mark_connected(void* self, curl_socket_t socket, curlsocktype purpose);
  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self);
  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self);
  bool take_header_line(std::string_view line);
  std::size_t take_body(const char* data, std::size_t size);
  void drive();
  std::string_view next_held(std::size_t size);
  std::string_view next_piece(std::size_t size);
  [[noreturn]] void fail(CURLcode code) const;

  EasyHandle easy_;
  MultiHandle multi_;
  std::string shown_url_;
  char error_text_[CURL_ERROR_SIZE] = {};
  int connect_error_ = 0;  // errno of the last failed connection attempt

  // Response head.
  bool head_complete_ = false;
  bool status_line_seen_ = false;
  int status_ = 0;
  int header_fields_ = 0;
  std::optional<std::string> location_;
  HeadFault fault_ = HeadFault::kNone;
  std::string fault_line_;

  // Body: what was received but not yet read (from pending_offset_ on), and
  // whether libcurl holds more for us behind a pause. While read_each runs,
  // pieces go to its sink instead, and what the sink throws waits in
  // sink_error_ until control is back out of libcurl.
  std::string pending_;
  std::size_t pending_offset_ = 0;
  bool paused_ = false;
  bool received_ = false;  // a piece arrived in the current round
  const std::function<void(std::string_view)>* sink_ = nullptr;
  std::exception_ptr sink_error_;
  std::optional<CURLcode> result_;  // set once the transfer has ended
};

}  // namespace talvoren::net
