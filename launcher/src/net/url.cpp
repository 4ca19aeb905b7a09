/*
 * Parses URL text into a normalized Url record and writes it back out as href. prepare_input
 * cleans the raw text, then UrlParser reads it one byte at a time: step passes each byte to the
 * method for the current UrlState, and that method may move pointer_ back so a byte is read again
 * in the next state, or forward to skip one. Pieces collect in the shared buffer_ and are stored
 * into url_ when a delimiter ends them. A base Url, when given, supplies the scheme, authority,
 * path and query that relative input leaves out. run finishes with Url::serialize, and Url's
 * getters derive path, origin and href pieces from the stored fields.
 */
#include "net/url.hpp"

#include <cstddef>
#include <limits>

#include "main/text.hpp"
#include "net/url_encoding.hpp"
#include "net/url_failure.hpp"
#include "net/url_host.hpp"

namespace talvoren::net {
namespace {

// Bytes are widened from unsigned char to 0..255, so -1 cannot match any real input byte.
constexpr int kEof = -1;

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// Special schemes also treat a backslash as a slash, reject an empty host, and parse their host as
// a domain rather than as an opaque host.
bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

// Accepts "C|" as well as "C:"; the path state rewrites the "|" to ":" when the drive letter is
// the first segment of a file URL.
bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && s[1] == ':';
}

// A drive letter followed by the end or by a character that ends a segment.
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  // For example "C:/x" and "C:" match, while "C:x" does not, because 'x' does not end a segment.
  return s.size() == 2 || s[2] == '/' || s[2] == '\\' || s[2] == '?' || s[2] == '#';
}

// Folds only ASCII letters, so bytes above 0x7F must match exactly.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

// Percent-encoded dots count, so "%2E" is treated like ".".
bool is_single_dot_segment(std::string_view s) {
  return s == "." || equals_ignoring_case(s, "%2e");
}

bool is_double_dot_segment(std::string_view s) {
  return s == ".." || equals_ignoring_case(s, ".%2e") || equals_ignoring_case(s, "%2e.") ||
         equals_ignoring_case(s, "%2e%2e");
}

// The cast matters: with a signed char, bytes above 0x7F would be negative and would wrongly be
// stripped as controls.
bool is_c0_control_or_space(char c) { return static_cast<unsigned char>(c) <= 0x20; }

// Strips leading and trailing C0 controls and spaces, drops every tab and
// newline, and replaces invalid UTF-8 by U+FFFD so the rest of the parser
// can treat bytes above 0x7F as parts of whole code points.
std::string prepare_input(std::string_view input) {
  while (!input.empty() && is_c0_control_or_space(input.front())) input.remove_prefix(1);
  while (!input.empty() && is_c0_control_or_space(input.back())) input.remove_suffix(1);
  std::string out;
  out.reserve(input.size());
  for (char c : input) {
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  }
  if (!is_valid_utf8(out)) out = display_form(out);
  return out;
}

}  // namespace

// One value per state method; step dispatches on it, and a state method changes it to pick which
// method reads the next byte.
enum class UrlState {
  kSchemeStart,
  kScheme,
  kNoScheme,
  kSpecialRelativeOrAuthority,
  kPathOrAuthority,
  kRelative,
  kRelativeSlash,
  kSpecialAuthoritySlashes,
  kSpecialAuthorityIgnoreSlashes,
  kAuthority,
  kHost,
  kPort,
  kFile,
  kFileSlash,
  kFileHost,
  kPathStart,
  kPath,
  kOpaquePath,
  kQuery,
  kFragment,
};

// The basic URL parser: a state machine over the input's bytes, one state
// method per state. Each returns false when parsing fails, with failure_ set.
class UrlParser {
 public:
  // input_ must already have passed through prepare_input. base_ may be null and is not owned, so
  // it must outlive the parser.
  UrlParser(std::string input, const Url* base) : input_(std::move(input)), base_(base) {}

  std::optional<Url> run(UrlFailure& failure);

 private:
  bool step(int c);
  bool scheme_start(int c);
  bool scheme(int c);
  bool no_scheme(int c);
  bool special_relative_or_authority(int c);
  bool path_or_authority(int c);
  bool relative(int c);
  bool relative_slash(int c);
  bool special_authority_slashes(int c);
  bool special_authority_ignore_slashes(int c);
  bool authority(int c);
  bool host(int c);
  bool port(int c);
  bool file(int c);
  bool file_slash(int c);
  bool file_host(int c);
  bool path_start(int c);
  bool path(int c);
  bool opaque_path(int c);
  bool query(int c);
  bool fragment(int c);

  // Both overloads return false, so a state method can end with "return fail(...)" and record why
  // in failure_.
  bool fail(std::string_view identifier);
  bool fail(UrlFailure failure);
  // Gives one-byte lookahead: the bytes after pointer_, the whole input when pointer_ is -1, and
  // empty at the end.
  std::string_view remaining() const;
  bool remaining_starts_with(char c) const;
  bool special() const { return special_; }
  void set_scheme(std::string scheme);
  void copy_authority_from_base();
  void shorten_path();
  void start_query();
  void start_fragment();
  bool set_host_from_buffer();

  std::string input_;
  const Url* base_;
  Url url_;
  UrlState state_ = UrlState::kSchemeStart;
  // Signed because states move it to -1 or step it back before reading; run's increment then lands
  // it on the byte to read next.
  std::ptrdiff_t pointer_ = 0;
  // Shared by every state that builds a piece (scheme, credentials, host, port, path segment,
  // query); each one clears it after storing the piece.
  std::string buffer_;
  bool special_ = false;
  // Set at the first "@" in the authority. A later "@" then joins the earlier text with "%40", and
  // an empty host after credentials fails.
  bool at_sign_seen_ = false;
  // Inside "[...]" a ':' belongs to an IPv6 address and does not start the port.
  bool inside_brackets_ = false;
  // Only the first ':' in the credentials moves writing from username to password; later colons
  // are encoded into the password.
  bool password_token_seen_ = false;
  UrlFailure failure_{};
};

std::optional<Url> UrlParser::run(UrlFailure& failure) {
  const auto size = static_cast<std::ptrdiff_t>(input_.size());
  for (;;) {
    const int c = pointer_ < size ? static_cast<unsigned char>(input_[pointer_]) : kEof;
    if (!step(c)) {
      failure = failure_;
      return std::nullopt;
    }
    // Stop only when a step at or past the end left pointer_ there, meaning no state asked to read
    // the end again.
    if (pointer_ >= size) break;
    ++pointer_;
  }
  // href_ is built once here. url_ is then moved out, so each parser object is used for a single
  // run.
  url_.serialize();
  return std::move(url_);
}

bool UrlParser::step(int c) {
  switch (state_) {
    case UrlState::kSchemeStart:
      return scheme_start(c);
    case UrlState::kScheme:
      return scheme(c);
    case UrlState::kNoScheme:
      return no_scheme(c);
    case UrlState::kSpecialRelativeOrAuthority:
      return special_relative_or_authority(c);
    case UrlState::kPathOrAuthority:
      return path_or_authority(c);
    case UrlState::kRelative:
      return relative(c);
    case UrlState::kRelativeSlash:
      return relative_slash(c);
    case UrlState::kSpecialAuthoritySlashes:
      return special_authority_slashes(c);
    case UrlState::kSpecialAuthorityIgnoreSlashes:
      return special_authority_ignore_slashes(c);
    case UrlState::kAuthority:
      return authority(c);
    case UrlState::kHost:
      return host(c);
    case UrlState::kPort:
      return port(c);
    case UrlState::kFile:
      return file(c);
    case UrlState::kFileSlash:
      return file_slash(c);
    case UrlState::kFileHost:
      return file_host(c);
    case UrlState::kPathStart:
      return path_start(c);
    case UrlState::kPath:
      return path(c);
    case UrlState::kOpaquePath:
      return opaque_path(c);
    case UrlState::kQuery:
      return query(c);
    case UrlState::kFragment:
      return fragment(c);
  }
  return false;
}

bool UrlParser::fail(std::string_view identifier) { return fail(url_failure(identifier)); }

bool UrlParser::fail(UrlFailure failure) {
  failure_ = failure;
  return false;
}

// pointer_ + 1 is 0 when pointer_ is -1, so the whole input is returned then.
std::string_view UrlParser::remaining() const {
  const auto next = static_cast<std::size_t>(pointer_ + 1);
  return next < input_.size() ? std::string_view(input_).substr(next) : std::string_view();
}

bool UrlParser::remaining_starts_with(char c) const {
  const std::string_view rest = remaining();
  return !rest.empty() && rest.front() == c;
}

// Caches whether the scheme is special; every scheme change goes through here, so special() stays
// in step with url_.scheme_.
void UrlParser::set_scheme(std::string scheme) {
  url_.scheme_ = std::move(scheme);
  special_ = is_special_scheme(url_.scheme_);
}

// Callers reach this only from the relative states, which no_scheme and scheme enter only with a
// non-null base_.
void UrlParser::copy_authority_from_base() {
  url_.username_ = base_->username_;
  url_.password_ = base_->password_;
  url_.host_ = base_->host_;
  url_.port_ = base_->port_;
}

// Drops the last segment, except a lone drive letter of a file URL.
void UrlParser::shorten_path() {
  std::vector<std::string>& segments = url_.segments_;
  if (url_.scheme_ == "file" && segments.size() == 1 &&
      is_normalized_windows_drive_letter(segments[0])) {
    return;
  }
  if (!segments.empty()) segments.pop_back();
}

void UrlParser::start_query() {
  url_.query_.emplace();
  state_ = UrlState::kQuery;
}

void UrlParser::start_fragment() {
  url_.fragment_.emplace();
  state_ = UrlState::kFragment;
}

// A first byte that is not a letter is read again by no_scheme, so input like "/x" is treated as
// relative.
bool UrlParser::scheme_start(int c) {
  if (is_ascii_alpha(c)) {
    buffer_ += ascii_lower(static_cast<char>(c));
    state_ = UrlState::kScheme;
  } else {
    state_ = UrlState::kNoScheme;
    --pointer_;
  }
  return true;
}

bool UrlParser::scheme(int c) {
  if (is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.') {
    buffer_ += ascii_lower(static_cast<char>(c));
    return true;
  }
  if (c != ':') {
    // Not a scheme after all: start over without one.
    buffer_.clear();
    state_ = UrlState::kNoScheme;
    // Setting -1 makes run's increment restart at byte 0. For example, "a/b" reads 'a', meets '/'
    // and starts over as relative input.
    pointer_ = -1;
    return true;
  }
  // The buffer already holds the scheme in lower case, so "HTTP:" and "http:" compare equal here
  // and in set_scheme.
  set_scheme(std::move(buffer_));
  buffer_.clear();
  if (url_.scheme_ == "file") {
    state_ = UrlState::kFile;
  } else if (special() && base_ != nullptr && base_->scheme_ == url_.scheme_) {
    state_ = UrlState::kSpecialRelativeOrAuthority;
  } else if (special()) {
    state_ = UrlState::kSpecialAuthoritySlashes;
  } else if (remaining_starts_with('/')) {
    state_ = UrlState::kPathOrAuthority;
    ++pointer_;
  } else {
    // No slash follows the scheme, as in "mailto:x", so the rest is one opaque path.
    url_.opaque_path_ = true;
    state_ = UrlState::kOpaquePath;
  }
  return true;
}

bool UrlParser::no_scheme(int c) {
  // Relative input needs a base, and a base with an opaque path accepts only a fragment: with base
  // "mailto:x", input "#f" gives "mailto:x#f".
  if (base_ == nullptr) return fail({kMissingSchemeIdentifier, kNoBaseText});
  if (base_->opaque_path_ && c != '#') return fail({kMissingSchemeIdentifier, kOpaqueBaseText});
  if (base_->opaque_path_) {
    set_scheme(base_->scheme_);
    url_.opaque_path_ = true;
    url_.opaque_ = base_->opaque_;
    url_.query_ = base_->query_;
    start_fragment();
  } else {
    // Steps back so the same byte is read again in the relative or file state.
    state_ = base_->scheme_ == "file" ? UrlState::kFile : UrlState::kRelative;
    --pointer_;
  }
  return true;
}

bool UrlParser::special_relative_or_authority(int c) {
  // "//" after a scheme that matches the base starts a new authority; anything else resolves
  // against the base.
  if (c == '/' && remaining_starts_with('/')) {
    state_ = UrlState::kSpecialAuthorityIgnoreSlashes;
    ++pointer_;
  } else {
    state_ = UrlState::kRelative;
    --pointer_;
  }
  return true;
}

bool UrlParser::path_or_authority(int c) {
  if (c == '/') {
    state_ = UrlState::kAuthority;
  } else {
    state_ = UrlState::kPath;
    --pointer_;
  }
  return true;
}

bool UrlParser::relative(int c) {
  set_scheme(base_->scheme_);
  if (c == '/' || (special() && c == '\\')) {
    state_ = UrlState::kRelativeSlash;
    return true;
  }
  copy_authority_from_base();
  url_.segments_ = base_->segments_;
  url_.query_ = base_->query_;
  if (c == '?') {
    start_query();
  } else if (c == '#') {
    start_fragment();
  } else if (c != kEof) {
    url_.query_.reset();
    shorten_path();
    state_ = UrlState::kPath;
    --pointer_;
  }
  return true;
}

bool UrlParser::relative_slash(int c) {
  if (special() && (c == '/' || c == '\\')) {
    state_ = UrlState::kSpecialAuthorityIgnoreSlashes;
  } else if (c == '/') {
    state_ = UrlState::kAuthority;
  } else {
    copy_authority_from_base();
    state_ = UrlState::kPath;
    --pointer_;
  }
  return true;
}

// Skips "//" when present. Otherwise the byte is read again, so "http:example.com" still gets
// example.com as its host.
bool UrlParser::special_authority_slashes(int c) {
  state_ = UrlState::kSpecialAuthorityIgnoreSlashes;
  if (c == '/' && remaining_starts_with('/')) {
    ++pointer_;
  } else {
    --pointer_;
  }
  return true;
}

// Any number of further slashes or backslashes before the authority are skipped.
bool UrlParser::special_authority_ignore_slashes(int c) {
  if (c != '/' && c != '\\') {
    state_ = UrlState::kAuthority;
    --pointer_;
  }
  return true;
}

bool UrlParser::authority(int c) {
  if (c == '@') {
    // Every "@" but the last belongs to the credentials.
    if (at_sign_seen_) buffer_.insert(0, "%40");
    at_sign_seen_ = true;
    for (char b : buffer_) {
      if (b == ':' && !password_token_seen_) {
        password_token_seen_ = true;
        continue;
      }
      std::string& target = password_token_seen_ ? url_.password_ : url_.username_;
      append_encoded(target, static_cast<unsigned char>(b), EncodeSet::kUserinfo);
    }
    buffer_.clear();
    return true;
  }
  if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
    if (at_sign_seen_ && buffer_.empty()) return fail("host-missing");
    // Parse what followed the credentials again, as the host.
    pointer_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
    buffer_.clear();
    state_ = UrlState::kHost;
    return true;
  }
  buffer_ += static_cast<char>(c);
  return true;
}

// Non-special schemes get an opaque host; special ones go through domain and IPv4 parsing in
// parse_host.
bool UrlParser::set_host_from_buffer() {
  UrlFailure failure{};
  std::optional<std::string> host = parse_host(buffer_, !special(), failure);
  if (!host) return fail(failure);
  url_.host_ = std::move(host);
  buffer_.clear();
  return true;
}

bool UrlParser::host(int c) {
  if (c == ':' && !inside_brackets_) {
    if (buffer_.empty()) return fail("host-missing");
    if (!set_host_from_buffer()) return false;
    state_ = UrlState::kPort;
    return true;
  }
  if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
    --pointer_;
    if (special() && buffer_.empty()) return fail("host-missing");
    if (!set_host_from_buffer()) return false;
    state_ = UrlState::kPathStart;
    return true;
  }
  if (c == '[') inside_brackets_ = true;
  if (c == ']') inside_brackets_ = false;
  buffer_ += static_cast<char>(c);
  return true;
}

bool UrlParser::port(int c) {
  if (is_ascii_digit(c)) {
    buffer_ += static_cast<char>(c);
    return true;
  }
  if (c != kEof && c != '/' && c != '?' && c != '#' && !(special() && c == '\\')) {
    return fail("port-invalid");
  }
  if (!buffer_.empty()) {
    std::uint32_t value = 0;
    for (char digit : buffer_) {
      value = value * 10 + static_cast<std::uint32_t>(digit - '0');
      // The check runs after every digit, so value stays far below the uint32 limit; "65536" fails
      // at its last digit. Leading zeros are accepted, so "0080" gives 80.
      if (value > 65535) return fail("port-out-of-range");
    }
    const auto number = static_cast<std::uint16_t>(value);
    if (default_port(url_.scheme_) == number) {
      url_.port_.reset();
    } else {
      url_.port_ = number;
    }
    buffer_.clear();
  }
  state_ = UrlState::kPathStart;
  --pointer_;
  return true;
}

bool UrlParser::file(int c) {
  set_scheme("file");
  // File URLs always have a host, even if it is empty.
  url_.host_.emplace();
  if (c == '/' || c == '\\') {
    state_ = UrlState::kFileSlash;
    return true;
  }
  // With no file base, as in "file:x", the byte starts the path.
  if (base_ == nullptr || base_->scheme_ != "file") {
    state_ = UrlState::kPath;
    --pointer_;
    return true;
  }
  url_.host_ = base_->host_;
  url_.segments_ = base_->segments_;
  url_.query_ = base_->query_;
  if (c == '?') {
    start_query();
  } else if (c == '#') {
    start_fragment();
  } else if (c != kEof) {
    url_.query_.reset();
    if (starts_with_windows_drive_letter(std::string_view(input_).substr(pointer_))) {
      url_.segments_.clear();
    } else {
      shorten_path();
    }
    state_ = UrlState::kPath;
    --pointer_;
  }
  return true;
}

bool UrlParser::file_slash(int c) {
  if (c == '/' || c == '\\') {
    state_ = UrlState::kFileHost;
    return true;
  }
  if (base_ != nullptr && base_->scheme_ == "file") {
    url_.host_ = base_->host_;
    if (!starts_with_windows_drive_letter(std::string_view(input_).substr(pointer_)) &&
        !base_->segments_.empty() && is_normalized_windows_drive_letter(base_->segments_[0])) {
      url_.segments_.push_back(base_->segments_[0]);
    }
  }
  state_ = UrlState::kPath;
  --pointer_;
  return true;
}

bool UrlParser::file_host(int c) {
  if (c != kEof && c != '/' && c != '\\' && c != '?' && c != '#') {
    buffer_ += static_cast<char>(c);
    return true;
  }
  // Steps back so the delimiter is read again by the next state; in the drive-letter case, path
  // then stores the buffered "C|" as the first segment.
  --pointer_;
  if (is_windows_drive_letter(buffer_)) {
    // "file://C:/" names a drive, not a host: the buffer becomes the first
    // path segment.
    state_ = UrlState::kPath;
    return true;
  }
  if (buffer_.empty()) {
    url_.host_.emplace();
  } else {
    if (!set_host_from_buffer()) return false;
    if (url_.host_ == "localhost") url_.host_.emplace();
  }
  state_ = UrlState::kPathStart;
  return true;
}

bool UrlParser::path_start(int c) {
  if (special()) {
    state_ = UrlState::kPath;
    if (c != '/' && c != '\\') --pointer_;
  } else if (c == '?') {
    start_query();
  } else if (c == '#') {
    start_fragment();
  } else if (c != kEof) {
    state_ = UrlState::kPath;
    if (c != '/') --pointer_;
  }
  return true;
}

bool UrlParser::path(int c) {
  const bool slash = c == '/' || (special() && c == '\\');
  if (c != kEof && !slash && c != '?' && c != '#') {
    append_encoded(buffer_, static_cast<unsigned char>(c), EncodeSet::kPath);
    return true;
  }
  std::vector<std::string>& segments = url_.segments_;
  // ".." removes the last segment. At the end it also adds an empty one so a trailing slash
  // remains: "/a/b/.." gives "/a/", while "/a/b/../c" gives "/a/c".
  if (is_double_dot_segment(buffer_)) {
    shorten_path();
    if (!slash) segments.emplace_back();
  } else if (is_single_dot_segment(buffer_)) {
    // Likewise "/a/." gives "/a/", and a "." in the middle is simply dropped.
    if (!slash) segments.emplace_back();
  } else {
    if (url_.scheme_ == "file" && segments.empty() && is_windows_drive_letter(buffer_)) {
      buffer_[1] = ':';
    }
    // An empty buffer still adds a segment, so "//" inside a path keeps an empty segment.
    segments.push_back(std::move(buffer_));
  }
  buffer_.clear();
  if (c == '?') start_query();
  if (c == '#') start_fragment();
  return true;
}

// Only C0 controls and non-ASCII bytes are encoded in an opaque path.
bool UrlParser::opaque_path(int c) {
  if (c == '?') {
    start_query();
  } else if (c == '#') {
    start_fragment();
  } else if (c == ' ') {
    // A space just before the query or fragment would be lost if the URL
    // were later stripped of them, so it is kept visible.
    const bool before_end_part = remaining_starts_with('?') || remaining_starts_with('#');
    url_.opaque_ += before_end_part ? "%20" : " ";
  } else if (c != kEof) {
    append_encoded(url_.opaque_, static_cast<unsigned char>(c), EncodeSet::kC0Control);
  }
  return true;
}

// The whole query is collected and then encoded in one pass; special schemes use the set that also
// encodes "'".
bool UrlParser::query(int c) {
  if (c != '#' && c != kEof) {
    buffer_ += static_cast<char>(c);
    return true;
  }
  append_encoded(*url_.query_, buffer_, special() ? EncodeSet::kSpecialQuery : EncodeSet::kQuery);
  buffer_.clear();
  if (c == '#') start_fragment();
  return true;
}

bool UrlParser::fragment(int c) {
  if (c != kEof)
    append_encoded(*url_.fragment_, static_cast<unsigned char>(c), EncodeSet::kFragment);
  return true;
}

bool Url::is_special() const { return is_special_scheme(scheme_); }

// For example ["a","b"] gives "/a/b", [""] gives "/", and no segments give "".
std::string Url::path() const {
  if (opaque_path_) return opaque_;
  std::string out;
  for (const std::string& segment : segments_) {
    out += '/';
    out += segment;
  }
  return out;
}

std::string Url::path_and_query() const {
  std::string out = path();
  if (query_) out += "?" + *query_;
  return out;
}

std::string Url::href_without_fragment() const {
  // href_ ends with "#" plus the fragment, so removing size + 1 bytes removes exactly that; an
  // empty fragment still removes its "#".
  const std::size_t cut = fragment_ ? fragment_->size() + 1 : 0;
  return href_.substr(0, href_.size() - cut);
}

std::string Url::origin() const {
  // Parses the path on its own, with no base, and uses its origin only for an http or https inner
  // URL.
  if (scheme_ == "blob") {
    const std::optional<Url> inner = parse_url(path());
    if (inner && (inner->scheme_ == "http" || inner->scheme_ == "https")) return inner->origin();
    return "null";
  }
  if (!is_special() || scheme_ == "file") return "null";
  std::string out = scheme_ + "://" + host();
  // Defaults were dropped during parsing, so only a non-default port appears here.
  if (port_) out += ":" + std::to_string(*port_);
  return out;
}

void Url::serialize() {
  href_ = scheme_ + ":";
  if (host_) {
    href_ += "//";
    // Credentials appear only when there is a host.
    if (!username_.empty() || !password_.empty()) {
      href_ += username_;
      if (!password_.empty()) href_ += ":" + password_;
      href_ += "@";
    }
    href_ += *host_;
    if (port_) href_ += ":" + std::to_string(*port_);
  } else if (!opaque_path_ && segments_.size() > 1 && segments_[0].empty()) {
    // Without "/." the empty first segment would read back as a host.
    href_ += "/.";
  }
  href_ += path_and_query();
  if (fragment_) href_ += "#" + *fragment_;
}

std::optional<Url> parse_url(std::string_view input, const Url* base, UrlFailure* failure) {
  UrlFailure ignored{};
  // The local absorbs the failure when the caller passed no pointer, so the parser can always
  // write one.
  UrlFailure& out = failure != nullptr ? *failure : ignored;
  // The length limit applies to the raw input, before prepare_input trims it.
  if (input.size() > std::numeric_limits<std::uint32_t>::max()) {
    out = url_failure("input-too-long");
    return std::nullopt;
  }
  return UrlParser(prepare_input(input), base).run(out);
}

}  // namespace talvoren::net
