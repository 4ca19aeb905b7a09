#include "net/http_transfer.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string_view>
#include <utility>

#include "main/error.hpp"
#include "main/text.hpp"
#include "net/root_certificates.hpp"
#include "net/tcp_connect.hpp"

namespace talvoren::net {
namespace {

// Each connection attempt (one address) gets 30 s; see open_connected_socket.
constexpr std::chrono::milliseconds kConnectAttemptLimit{30'000};
// libcurl's own limit spans the whole connection phase, TLS handshake
// included, which has no limit of its own here: set it out of reach.
constexpr long kConnectionPhaseLimitMs = 0x7fffffffL;
// libcurl's receive buffer. Each receive takes in up to this much of what the
// socket holds, so a large one means fewer receive calls, window updates and
// wake-ups per byte. Downloading 1 GiB over loopback (bench/download.sh,
// medians) took, against the curl tool: 128 KiB level,
// 256 KiB 15% less, 512 KiB 25% less; the process stays near 14 MiB.
constexpr long kReceiveBufferSize = 512 * 1024;
// The most body held for a pulling reader that is behind: two receive
// buffers, so that a second piece arriving in the same round does not cost a
// pause.
constexpr std::size_t kHeldBodyLimit = 2 * kReceiveBufferSize;
constexpr int kMaxHeaderFields = 100;
constexpr std::string_view kUserAgent = "talvoren-launcher/" TALVOREN_VERSION;

void check(CURLcode code, const char* what) {
  if (code != CURLE_OK)
    throw LauncherError(std::string("cannot set up the HTTP client (") + what +
                        "): " + curl_easy_strerror(code));
}

void check_multi(CURLMcode code) {
  if (code != CURLM_OK)
    throw LauncherError(std::string("HTTP client: ") + curl_multi_strerror(code));
}

std::string_view trim(std::string_view text) {
  const char* blanks = " \t\r\n";
  std::size_t start = text.find_first_not_of(blanks);
  if (start == std::string_view::npos) return {};
  return text.substr(start, text.find_last_not_of(blanks) - start + 1);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// "HTTP/d.d ddd" followed by nothing or by a space and a reason phrase.
std::optional<int> parse_status_line(std::string_view line) {
  if (line.size() < 12 || line.substr(0, 5) != "HTTP/" || !is_digit(line[5]) || line[6] != '.' ||
      !is_digit(line[7]) || line[8] != ' ')
    return std::nullopt;
  std::string_view code = line.substr(9, 3);
  if (!std::all_of(code.begin(), code.end(), is_digit)) return std::nullopt;
  if (line.size() > 12 && line[12] != ' ') return std::nullopt;
  return (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0');
}

bool is_token_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c) ||
         std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

// A header field line "name: value": a non-empty token, then a colon.
bool is_field_line(std::string_view line) {
  std::size_t colon = line.find(':');
  if (colon == 0 || colon == std::string_view::npos) return false;
  return std::all_of(line.begin(), line.begin() + static_cast<long>(colon), is_token_char);
}

// A server's line as quoted in a message: at most 200 bytes, valid UTF-8,
// control characters as "?" so they cannot act on the user's terminal.
std::string shown_line(std::string_view line) {
  std::string text = display_form(line.substr(0, 200));
  for (char& c : text)
    if ((c >= 0 && c < 0x20) || c == 0x7f) c = '?';
  return text;
}

bool is_tls_failure(CURLcode code) {
  switch (code) {
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_USE_SSL_FAILED:
      return true;
    default:
      return false;
  }
}

}  // namespace

HttpTransfer::HttpTransfer(const std::string& wire_url, std::string shown_url)
    : easy_(curl_easy_init()), multi_(curl_multi_init()), shown_url_(std::move(shown_url)) {
  if (!easy_ || !multi_) throw LauncherError("cannot create an HTTP client");
  CURL* easy = easy_.get();
  const std::string_view roots = root_certificates();
  curl_blob root_blob{const_cast<char*>(roots.data()), roots.size(), CURL_BLOB_NOCOPY};
  check(curl_easy_setopt(easy, CURLOPT_URL, wire_url.c_str()), "url");
  check(curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https"), "protocols");
  check(curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1), "version");
  check(curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L), "method");
  // Our URL parser has already normalized the path; send it unchanged.
  check(curl_easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L), "path");
  check(curl_easy_setopt(easy, CURLOPT_USERAGENT, kUserAgent.data()), "user agent");
  // Redirects are followed by http_get with our own URL resolution.
  check(curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L), "redirects");
  // An explicit empty proxy and "no proxy for any host": proxy variables in
  // the environment play no part.
  check(curl_easy_setopt(easy, CURLOPT_PROXY, ""), "proxy");
  check(curl_easy_setopt(easy, CURLOPT_NOPROXY, "*"), "no proxy");
  // Bodies are handed over exactly as sent, Content-Encoding and all.
  check(curl_easy_setopt(easy, CURLOPT_HTTP_CONTENT_DECODING, 0L), "decoding");
  check(curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, kConnectionPhaseLimitMs), "timeout");
  check(curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &HttpTransfer::open_connected_socket),
        "connect");
  check(curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, this), "connect");
  check(curl_easy_setopt(easy, CURLOPT_SOCKOPTFUNCTION, &HttpTransfer::mark_connected), "connect");
  // Only the built-in roots: no CA file or directory, so neither the system
  // store nor SSL_CERT_FILE / SSL_CERT_DIR is consulted.
  check(curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr), "ca file");
  check(curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr), "ca path");
  check(curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &root_blob), "roots");
  check(curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L), "verify peer");
  check(curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L), "verify host");
  check(curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kReceiveBufferSize), "buffer");
  check(curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L), "signals");
  check(curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_text_), "error buffer");
  check(curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &HttpTransfer::on_header), "headers");
  check(curl_easy_setopt(easy, CURLOPT_HEADERDATA, this), "headers");
  check(curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &HttpTransfer::on_body), "body");
  check(curl_easy_setopt(easy, CURLOPT_WRITEDATA, this), "body");
  check_multi(curl_multi_add_handle(multi_.get(), easy));
}

HttpTransfer::~HttpTransfer() { curl_multi_remove_handle(multi_.get(), easy_.get()); }

// libcurl asks for one socket per address it tries, in turn. Connecting here,
// with a limit per attempt, gives each address its own 30 s; a failure makes
// libcurl go on to the next address.
curl_socket_t HttpTransfer::open_connected_socket(void* self, curlsocktype purpose,
                                                  curl_sockaddr* address) {
  if (purpose != CURLSOCKTYPE_IPCXN) return CURL_SOCKET_BAD;
  auto* transfer = static_cast<HttpTransfer*>(self);
  int fd = connect_within(address->family, address->protocol, &address->addr, address->addrlen,
                          kConnectAttemptLimit, transfer->connect_error_);
  return fd >= 0 ? fd : CURL_SOCKET_BAD;
}

int HttpTransfer::mark_connected(void*, curl_socket_t, curlsocktype) {
  return CURL_SOCKOPT_ALREADY_CONNECTED;
}

std::size_t HttpTransfer::on_header(char* data, std::size_t size, std::size_t count, void* self) {
  std::size_t length = size * count;
  bool keep_going = static_cast<HttpTransfer*>(self)->take_header_line({data, length});
  return keep_going ? length : 0;  // 0 makes libcurl abort the transfer
}

std::size_t HttpTransfer::on_body(char* data, std::size_t size, std::size_t count, void* self) {
  return static_cast<HttpTransfer*>(self)->take_body(data, size * count);
}

// Tracks the head of each response (1xx interim ones included) and checks its
// lines; false stops the transfer with fault_ set.
bool HttpTransfer::take_header_line(std::string_view raw_line) {
  if (head_complete_) return true;  // trailers after a chunked body
  std::string_view line = raw_line;
  if (line.ends_with("\r\n"))
    line.remove_suffix(2);
  else if (line.ends_with("\n"))
    line.remove_suffix(1);
  if (!status_line_seen_) {
    std::optional<int> status = parse_status_line(line);
    if (!status) {
      fault_ = HeadFault::kBadStatusLine;
      fault_line_ = shown_line(line);
      return false;
    }
    status_line_seen_ = true;
    status_ = *status;
    header_fields_ = 0;
    location_.reset();
    return true;
  }
  if (line.empty()) {
    // The end of an interim 1xx head is followed by another status line.
    if (status_ >= 200) head_complete_ = true;
    status_line_seen_ = false;
    return true;
  }
  if (line.front() == ' ' || line.front() == '\t') return true;  // folded continuation
  if (!is_field_line(line)) {
    fault_ = HeadFault::kBadHeaderLine;
    fault_line_ = shown_line(line);
    return false;
  }
  if (++header_fields_ > kMaxHeaderFields) {
    fault_ = HeadFault::kTooManyFields;
    return false;
  }
  constexpr std::string_view kLocation = "location:";
  if (!location_ && line.size() >= kLocation.size() &&
      std::equal(kLocation.begin(), kLocation.end(), line.begin(),
                 [](char a, char b) { return a == (b >= 'A' && b <= 'Z' ? b + 32 : b); }))
    location_ = std::string(trim(line.substr(kLocation.size())));
  return true;
}

// Hands a piece to read_each's sink when one is set. Otherwise keeps it for
// read() while the pieces held fit in two receive buffers; beyond that it
// pauses the transfer, and libcurl offers the same piece again after the
// unpause.
std::size_t HttpTransfer::take_body(const char* data, std::size_t size) {
  received_ = true;
  if (sink_ != nullptr) {
    // Nothing is pending while a sink is set: the piece goes straight on.
    try {
      (*sink_)(std::string_view(data, size));
    } catch (...) {
      sink_error_ = std::current_exception();
      return 0;  // makes libcurl abort the transfer
    }
    return size;
  }
  const std::size_t unread = pending_.size() - pending_offset_;
  // libcurl may hand over several pieces in one round. They are kept while
  // they fit in a few receive buffers; beyond that the transfer pauses (and
  // libcurl holds the piece itself) until the reader has caught up.
  if (unread > 0 && unread + size > kHeldBodyLimit) {
    paused_ = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  pending_.erase(0, pending_offset_);
  pending_offset_ = 0;
  pending_.append(data, size);
  return size;
}

// One round: let libcurl do what it can, note the end of the transfer, and
// wait for the socket when the round brought nothing new. Returning without
// the wait only when something arrived keeps the caller's loop from spinning
// while the server is slower than the reader.
void HttpTransfer::drive() {
  const bool had_head = head_complete_;
  received_ = false;
  int running = 0;
  check_multi(curl_multi_perform(multi_.get(), &running));
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(multi_.get(), &left)) {
    if (message->msg == CURLMSG_DONE) result_ = message->data.result;
  }
  const bool arrived = head_complete_ != had_head || received_;
  if (result_ || arrived || paused_) return;
  check_multi(curl_multi_poll(multi_.get(), nullptr, 0, 1000, nullptr));
}

void HttpTransfer::await_head() {
  while (!head_complete_ && !result_) drive();
  // A failure after the head (a short body) is reported when the body is read.
  if (head_complete_) return;
  fail(result_ && *result_ != CURLE_OK ? *result_ : CURLE_GOT_NOTHING);
}

std::string_view HttpTransfer::next_held(std::size_t size) {
  std::size_t count = std::min(size, pending_.size() - pending_offset_);
  std::string_view piece(pending_.data() + pending_offset_, count);
  pending_offset_ += count;
  return piece;
}

std::string_view HttpTransfer::next_piece(std::size_t size) {
  for (;;) {
    if (pending_offset_ < pending_.size()) return next_held(size);
    if (paused_) {
      // Resuming may hand over the held piece right here, through on_body.
      paused_ = false;
      CURLcode resumed = curl_easy_pause(easy_.get(), CURLPAUSE_CONT);
      if (resumed != CURLE_OK) fail(resumed);
      continue;
    }
    if (result_) {
      if (*result_ != CURLE_OK) fail(*result_);
      return {};
    }
    drive();
  }
}

void HttpTransfer::read_each(const std::function<void(std::string_view)>& sink) {
  for (std::string_view held; !(held = next_held(kReceiveBufferSize)).empty();) sink(held);
  // From here on pieces go from libcurl's buffer to the sink, including the
  // one libcurl holds behind a pause, which it hands over on resuming.
  struct SinkScope {
    HttpTransfer& transfer;
    ~SinkScope() { transfer.sink_ = nullptr; }
  } scope{*this};
  sink_ = &sink;
  for (;;) {
    if (paused_) {
      paused_ = false;
      CURLcode resumed = curl_easy_pause(easy_.get(), CURLPAUSE_CONT);
      if (sink_error_) std::rethrow_exception(std::exchange(sink_error_, nullptr));
      if (resumed != CURLE_OK) fail(resumed);
      continue;
    }
    if (result_) {
      if (*result_ != CURLE_OK) fail(*result_);
      return;
    }
    drive();
    if (sink_error_) std::rethrow_exception(std::exchange(sink_error_, nullptr));
  }
}

std::size_t HttpTransfer::read(char* buffer, std::size_t size) {
  std::string_view piece = next_piece(size);
  // The empty piece at the end may have no data pointer at all.
  if (!piece.empty()) std::memcpy(buffer, piece.data(), piece.size());
  return piece.size();
}

void HttpTransfer::fail(CURLcode code) const {
  if (code == CURLE_PARTIAL_FILE)
    throw LauncherError("response body closed before all bytes were read");
  std::string kind;
  std::string detail = curl_easy_strerror(code);
  std::string cause = error_text_;
  if (fault_ == HeadFault::kBadStatusLine) {
    kind = "Bad Status", detail = "malformed status line", cause = fault_line_;
  } else if (fault_ == HeadFault::kBadHeaderLine) {
    kind = "Bad Header", detail = "malformed header line", cause = fault_line_;
  } else if (fault_ == HeadFault::kTooManyFields) {
    kind = "Bad Header", detail = "more than 100 header fields", cause.clear();
  } else if (code == CURLE_COULDNT_RESOLVE_HOST) {
    kind = "Dns Failed";
  } else if (code == CURLE_COULDNT_CONNECT || code == CURLE_OPERATION_TIMEDOUT) {
    kind = "Connection Failed";
    if (connect_error_ != 0) cause = os_error_text(connect_error_);  // the last address's
  } else if (is_tls_failure(code)) {
    kind = "Connection Failed", detail = "tls connection init failed";
  } else if (code == CURLE_UNSUPPORTED_PROTOCOL || code == CURLE_WEIRD_SERVER_REPLY) {
    kind = status_line_seen_ ? "Bad Header" : "Bad Status";
  } else if (code == CURLE_URL_MALFORMAT) {
    kind = "Bad URL";
  } else {
    kind = "Network Error";
  }
  std::string message = shown_url_ + ": " + kind;
  if (!detail.empty()) message += ": " + detail;
  if (!cause.empty() && cause != detail) message += ": " + cause;
  throw LauncherError(message);
}

}  // namespace talvoren::net
