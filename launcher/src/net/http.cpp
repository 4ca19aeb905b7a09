/*
 * Performs a GET over libcurl and handles redirects by hand. Each hop starts a transfer and waits
 * for its head. A followed redirect resolves Location against the current URL, and an error status
 * throws. The final transfer, with its unread body, is owned by HttpResponse.
 */
#include "net/http.hpp"

#include <curl/curl.h>

#include "main/error.hpp"
#include "net/http_transfer.hpp"
#include "net/url.hpp"
#include "net/url_failure.hpp"

namespace talvoren::net {
namespace {

constexpr int kMaxRedirectsFollowed = 4;
// The limit as users see it: the request that would be the fifth redirect.
constexpr int kRedirectLimitShown = 5;

void init_libcurl_once() {
  // A function-local static runs curl_global_init once per process. If it throws, the static stays
  // uninitialized and the next call tries again.
  static const bool initialized = [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
      throw LauncherError("cannot initialize the HTTP client");
    return true;
  }();
  (void)initialized;
}

[[noreturn]] void refuse_url(UrlFailure failure) {
  throw LauncherError("Bad URL: failed to parse URL: " + std::string(failure.identifier) + ": " +
                      std::string(failure.text));
}

// The URL as given, refused before any connection when it does not parse as
// an absolute URL or has no host.
Url parse_request_url(const std::string& text) {
  UrlFailure failure;
  std::optional<Url> url = parse_url(text, nullptr, &failure);
  if (!url) refuse_url(failure);
  if (!url->has_host() || url->host().empty()) refuse_url(url_failure("host-missing"));
  return *url;
}

bool is_supported_scheme(const Url& url) {
  return url.scheme() == "http" || url.scheme() == "https";
}

// What libcurl is asked for: our serialization without the fragment (never
// sent) and without credentials (no header beyond Host, User-Agent, Accept).
std::string wire_url(const Url& url) {
  std::string text = std::string(url.scheme()) + "://" + url.host();
  if (url.port()) text += ":" + std::to_string(*url.port());
  return text + url.path_and_query();
}

bool is_followed_redirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The Location resolved against the URL that sent it.
Url redirect_target(const Url& current, const std::string& location) {
  std::optional<Url> target = parse_url(location, &current);
  if (!target || !target->has_host() || target->host().empty())
    throw LauncherError(current.href() + ": Bad URL: Bad redirection: " + location);
  return *target;
}

std::unique_ptr<HttpTransfer> start(const Url& url) {
  if (!is_supported_scheme(url)) throw LauncherError(url.href() + ": Unknown Scheme");
  auto transfer = std::make_unique<HttpTransfer>(wire_url(url), url.href());
  // The status and Location are read right after start returns, so the head must already be in.
  transfer->await_head();
  return transfer;
}

}  // namespace

HttpResponse::HttpResponse(std::unique_ptr<HttpTransfer> transfer, int status, std::string url)
    : transfer_(std::move(transfer)), status_(status), url_(std::move(url)) {}
HttpResponse::HttpResponse(HttpResponse&&) noexcept = default;
HttpResponse& HttpResponse::operator=(HttpResponse&&) noexcept = default;
HttpResponse::~HttpResponse() = default;

std::size_t HttpResponse::read(char* buffer, std::size_t size) {
  // A moved-from response has no transfer and reads as ended; a size of zero returns 0 without
  // touching the transfer.
  if (!transfer_ || size == 0) return 0;
  return transfer_->read(buffer, size);
}

void HttpResponse::read_each(const std::function<void(std::string_view)>& sink) {
  if (transfer_) transfer_->read_each(sink);
}

ByteSource HttpResponse::body() {
  // The lambda captures this, so it must not outlive this response and does not follow it when the
  // response is moved.
  return [this](char* buffer, std::size_t size) { return read(buffer, size); };
}

HttpResponse http_get(const std::string& text) {
  init_libcurl_once();
  Url url = parse_request_url(text);
  const std::string first_url = url.href();
  for (int followed = 0;; ++followed) {
    std::unique_ptr<HttpTransfer> transfer = start(url);
    const int status = transfer->status();
    // Once four redirects have been followed, any 3xx status from 300 to 398 fails, even one that
    // is not followed, such as a 304 on the fifth request. The message shows the limit as 5.
    if (followed == kMaxRedirectsFollowed && status >= 300 && status <= 398)
      throw LauncherError(url.href() + ": Too Many Redirects: reached max redirects (" +
                          std::to_string(kRedirectLimitShown) + ")");
    // A redirect status that has no Location falls through, and being below 400 it is returned as
    // the response.
    if (is_followed_redirect(status) && transfer->location()) {
      url = redirect_target(url, *transfer->location());
      continue;
    }
    if (status >= 400) {
      std::string message = url.href() + ": status code " + std::to_string(status);
      // first_url is the href of the URL as first parsed, so the message names both ends of the
      // chain.
      if (followed > 0) message += " (redirected from " + first_url + ")";
      throw LauncherError(message);
    }
    // Every status below 400 that is not a followed redirect, 1xx to 3xx included, is handed back
    // together with its transfer.
    return HttpResponse(std::move(transfer), status, url.href());
  }
}

}  // namespace talvoren::net
