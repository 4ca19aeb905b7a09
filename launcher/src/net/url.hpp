#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace talvoren::net {

// Why a URL did not parse: the name of the condition and the text shown to
// the user (one of a fixed set of nine).
struct UrlFailure {
  std::string_view identifier;
  std::string_view text;
};

// A parsed absolute URL. Built only by parse_url; every getter reads the
// normalized record, and href() is its serialization.
class Url {
 public:
  const std::string& href() const { return href_; }
  std::string_view scheme() const { return scheme_; }
  const std::string& username() const { return username_; }
  const std::string& password() const { return password_; }
  bool has_host() const { return host_.has_value(); }
  // Serialized host (IPv6 in brackets, no port); "" when there is none.
  std::string host() const { return host_.value_or(""); }
  // Only when a port is given and it is not the scheme's default.
  std::optional<std::uint16_t> port() const { return port_; }
  bool has_opaque_path() const { return opaque_path_; }
  // The serialized path: the opaque path, or "/" before every segment.
  std::string path() const;
  std::string path_and_query() const;
  const std::optional<std::string>& query() const { return query_; }
  const std::optional<std::string>& fragment() const { return fragment_; }
  std::string href_without_fragment() const;
  // "scheme://host[:port]" for http(s)/ws(s)/ftp, the inner URL's origin for
  // blob:, and "null" (an opaque origin) for everything else.
  std::string origin() const;
  bool is_special() const;

 private:
  friend class UrlParser;
  void serialize();

  std::string scheme_;
  std::string username_;
  std::string password_;
  std::optional<std::string> host_;
  std::optional<std::uint16_t> port_;
  bool opaque_path_ = false;
  std::vector<std::string> segments_;  // the path when it is not opaque
  std::string opaque_;                 // the path when it is opaque
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
  std::string href_;
};

// Parses `input` against `base` (or none). On failure returns nullopt and
// sets *failure if given.
std::optional<Url> parse_url(std::string_view input, const Url* base = nullptr,
                             UrlFailure* failure = nullptr);

}  // namespace talvoren::net
