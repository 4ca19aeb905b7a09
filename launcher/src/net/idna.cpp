#include "net/idna.hpp"

#include <unicode/uidna.h>

#include <climits>
#include <memory>

#include "main/text.hpp"
#include "net/url_encoding.hpp"
#include "net/url_failure.hpp"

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

std::optional<std::string> uts46_to_ascii(std::string_view domain) {
  const UIDNA* idna = uts46();
  if (idna == nullptr || domain.size() > INT_MAX / 4) return std::nullopt;
  std::string out(domain.size() * 2 + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const int32_t length =
        uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                               static_cast<int32_t>(out.size()), &info, &status);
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

// An ASCII domain is only lower-cased, "xn--" labels included: they are
// taken as written, and whether they decode is the name server's business.
bool needs_uts46(std::string_view domain) {
  for (char c : domain) {
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  }
  return false;
}

bool is_forbidden_domain_byte(unsigned char c) {
  if (c <= 0x20 || c == '%' || c == 0x7F) return true;
  switch (c) {
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

std::optional<std::string> fail(UrlFailure* failure, std::string_view identifier) {
  if (failure != nullptr) *failure = url_failure(identifier);
  return std::nullopt;
}

}  // namespace

std::optional<std::string> domain_to_ascii(std::string_view domain, UrlFailure* failure) {
  std::optional<std::string> ascii;
  if (!is_valid_utf8(domain)) return fail(failure, "domain-to-ASCII");
  if (needs_uts46(domain)) {
    ascii = uts46_to_ascii(domain);
  } else {
    ascii.emplace(domain);
    for (char& c : *ascii) c = ascii_lower(c);
  }
  if (!ascii || ascii->empty()) return fail(failure, "domain-to-ASCII");
  for (char c : *ascii) {
    if (is_forbidden_domain_byte(static_cast<unsigned char>(c))) {
      return fail(failure, "domain-invalid-code-point");
    }
  }
  return ascii;
}

}  // namespace talvoren::net
