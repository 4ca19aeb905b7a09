#include "net/idna.hpp"

#include <unicode/uchar.h>
#include <unicode/uidna.h>
#include <unicode/utf8.h>

#include <climits>
#include <memory>
#include <vector>

#include "main/text.hpp"
#include "net/url_encoding.hpp"
#include "net/url_failure.hpp"
#include "net/url_host.hpp"

namespace talvoren::net {
namespace {

struct IdnaCloser {
  void operator()(UIDNA* idna) const { uidna_close(idna); }
};
using IdnaHandle = std::unique_ptr<UIDNA, IdnaCloser>;

// Opened on first use and kept for the life of the process.
const UIDNA* uts46() {
  static const IdnaHandle handle = [] {
    UErrorCode status = U_ZERO_ERROR;
    IdnaHandle idna(uidna_openUTS46(
        UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, &status));
    return U_SUCCESS(status) ? std::move(idna) : IdnaHandle();
  }();
  return handle.get();
}

// ICU always checks hyphens and DNS lengths; URL hosts allow both.
constexpr std::uint32_t kIgnoredErrors =
    UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
    UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

using IcuNameFunction = int32_t (*)(const UIDNA*, const char*, int32_t, char*, int32_t, UIDNAInfo*,
                                    UErrorCode*);

// One ICU call over the whole of `domain`; nullopt on any error that a URL
// host does not allow.
std::optional<std::string> call_icu(IcuNameFunction function, std::string_view domain) {
  const UIDNA* idna = uts46();
  if (idna == nullptr || domain.size() > INT_MAX / 4) return std::nullopt;
  std::string out(domain.size() * 2 + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const int32_t length = function(idna, domain.data(), static_cast<int32_t>(domain.size()),
                                    out.data(), static_cast<int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<std::size_t>(length), '\0');
      continue;
    }
    if (U_FAILURE(status) || (info.errors & ~kIgnoredErrors) != 0) return std::nullopt;
    out.resize(static_cast<std::size_t>(length));
    return out;
  }
  return std::nullopt;
}

// Length of the label separator ('.', U+3002, U+FF0E, U+FF61) at `at`, or 0.
std::size_t separator_length(std::string_view text, std::size_t at) {
  if (text[at] == '.') return 1;
  const std::string_view rest = text.substr(at, 3);
  return rest == "\u3002" || rest == "\uFF0E" || rest == "\uFF61" ? 3 : 0;
}

// Cuts `domain` after label separators into pieces of at least `chunk_bytes`
// (the last may be shorter). Each piece but the last ends with a separator.
std::vector<std::string_view> split_into_chunks(std::string_view domain, std::size_t chunk_bytes) {
  std::vector<std::string_view> chunks;
  std::size_t start = 0;
  for (std::size_t i = 0; i < domain.size(); ++i) {
    const std::size_t length = separator_length(domain, i);
    if (length == 0) continue;
    i += length - 1;
    if (i + 1 - start >= chunk_bytes) {
      chunks.push_back(domain.substr(start, i + 1 - start));
      start = i + 1;
    }
  }
  if (start < domain.size() || chunks.empty()) chunks.push_back(domain.substr(start));
  return chunks;
}

// True when the text holds a right-to-left character (bidi class R, AL or
// AN), which makes the whole domain subject to the bidi rule.
bool has_right_to_left(std::string_view utf8) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(utf8.data());
  const auto length = static_cast<int32_t>(utf8.size());
  for (int32_t i = 0; i < length;) {
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    const UCharDirection direction = u_charDirection(c);
    if (direction == U_RIGHT_TO_LEFT || direction == U_RIGHT_TO_LEFT_ARABIC ||
        direction == U_ARABIC_NUMBER) {
      return true;
    }
  }
  return false;
}

// A valid right-to-left label ("\u05D0", Hebrew alef) added to a piece makes
// ICU apply the bidi rule to every label of it, as it would if the piece
// were still part of a domain with a right-to-left label elsewhere.
constexpr std::string_view kRtlLabel = "\u05D0";
constexpr std::string_view kRtlLabelAscii = "xn--4db";

std::optional<std::string> chunk_to_ascii(std::string_view chunk, bool bidi_domain) {
  if (!bidi_domain) return call_icu(uidna_nameToASCII_UTF8, chunk);
  const bool ends_with_separator =
      chunk.back() == '.' || (chunk.size() >= 3 && separator_length(chunk, chunk.size() - 3) == 3);
  std::string marked(chunk);
  if (!ends_with_separator) marked += '.';
  marked += kRtlLabel;
  std::optional<std::string> ascii = call_icu(uidna_nameToASCII_UTF8, marked);
  const std::size_t added = kRtlLabelAscii.size() + (ends_with_separator ? 0 : 1);
  if (!ascii || !ascii->ends_with(kRtlLabelAscii) || ascii->size() < added) return std::nullopt;
  ascii->resize(ascii->size() - added);
  return ascii;
}

}  // namespace

std::optional<std::string> uts46_to_ascii(std::string_view domain, std::size_t chunk_bytes) {
  const std::vector<std::string_view> chunks = split_into_chunks(domain, chunk_bytes);
  if (chunks.size() == 1) return call_icu(uidna_nameToASCII_UTF8, domain);
  // ICU's time grows with the square of the domain's length, so long
  // domains go through in pieces; the pieces only share whether the domain
  // has a right-to-left label.
  bool bidi_domain = false;
  for (std::string_view chunk : chunks) {
    const std::optional<std::string> unicode = call_icu(uidna_nameToUnicodeUTF8, chunk);
    if (!unicode) return std::nullopt;
    bidi_domain = bidi_domain || has_right_to_left(*unicode);
  }
  std::string out;
  for (std::string_view chunk : chunks) {
    const std::optional<std::string> ascii = chunk_to_ascii(chunk, bidi_domain);
    if (!ascii) return std::nullopt;
    out += *ascii;
  }
  return out;
}

namespace {

// Domains up to this size take one ICU call.
constexpr std::size_t kChunkBytes = 1024;

bool is_ascii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

std::optional<std::string> fail(UrlFailure* failure, std::string_view identifier) {
  if (failure != nullptr) *failure = url_failure(identifier);
  return std::nullopt;
}

}  // namespace

std::optional<std::string> domain_to_ascii(std::string_view domain, UrlFailure* failure) {
  std::optional<std::string> ascii;
  if (!is_valid_utf8(domain)) return fail(failure, "domain-to-ASCII");
  // An ASCII domain is only lower-cased, "xn--" labels included: they are
  // taken as written.
  if (!is_ascii(domain)) {
    ascii = uts46_to_ascii(domain, kChunkBytes);
  } else {
    ascii.emplace(domain);
    for (char& c : *ascii) c = ascii_lower(c);
  }
  // ICU hands back a label it cannot encode (one of many kilobytes) as it
  // was, not in ASCII; such a host is refused.
  if (!ascii || ascii->empty() || !is_ascii(*ascii)) return fail(failure, "domain-to-ASCII");
  for (char c : *ascii) {
    if (is_forbidden_domain_byte(static_cast<unsigned char>(c))) {
      return fail(failure, "domain-invalid-code-point");
    }
  }
  return ascii;
}

}  // namespace talvoren::net
