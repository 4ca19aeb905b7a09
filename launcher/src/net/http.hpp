#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "main/byte_source.hpp"

namespace talvoren::net {

class HttpTransfer;

// The final response of an HTTP GET whose head (status line and headers) has
// arrived. Owns the transfer: the body is pulled while it arrives, a piece at
// a time, and the connection is closed when the response is destroyed.
// Move-only.
class HttpResponse {
 public:
  HttpResponse(HttpResponse&&) noexcept;
  HttpResponse& operator=(HttpResponse&&) noexcept;
  ~HttpResponse();

  int status() const { return status_; }
  // The URL that gave this response (after any redirects), serialized.
  const std::string& url() const { return url_; }

  // Reads up to `size` body bytes into `buffer`; 0 at the end of the body.
  // Transfer framing (length, chunks) is removed; a Content-Encoding is left
  // in place. A body shorter than its Content-Length throws LauncherError
  // "response body closed before all bytes were read" (without the URL, so
  // callers can prefix it with their own context); other transport failures
  // throw "{url}: {kind}: {detail}[: {cause}]".
  std::size_t read(char* buffer, std::size_t size);

  // Hands the rest of the body to `sink` in order, as it arrives, in pieces of
  // at most one receive buffer (512 KiB) viewed straight in the client's own
  // buffer (valid only during the call); returns at the end of the body. For
  // bulk bodies this saves read()'s copies. Throws what read() throws, or
  // what `sink` throws, which also abandons the transfer.
  void read_each(const std::function<void(std::string_view)>& sink);

  // read() as a ByteSource. The response must outlive the returned source.
  ByteSource body();

 private:
  friend HttpResponse http_get(const std::string& url);
  HttpResponse(std::unique_ptr<HttpTransfer> transfer, int status, std::string url);

  std::unique_ptr<HttpTransfer> transfer_;
  int status_ = 0;
  std::string url_;
};

// Sends one GET for `url` (HTTP/1.1; headers Host, User-Agent, Accept: */*
// only; no proxy; the fragment never sent) on a connection of its own, follows
// up to four redirects (301, 302, 303, 307, 308 with a Location), and returns
// once the final response's head has arrived. Throws LauncherError with the
// client's message when the URL is refused, the transport fails, the redirect
// limit is reached or the final status is 400 or above.
HttpResponse http_get(const std::string& url);

}  // namespace talvoren::net
