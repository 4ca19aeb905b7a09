#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "net/url.hpp"

namespace talvoren::net {

// The ASCII form of a domain (UTF-8, already percent-decoded) for a URL
// host: UTS #46 processing with hyphens and DNS lengths unchecked, bidi and
// joiner rules checked, non-transitional. ASCII hosts ("xn--" labels
// included) are only lower-cased. Fails (nullopt, *failure set) on
// invalid UTF-8, IDNA errors, an empty result or a forbidden character.
std::optional<std::string> domain_to_ascii(std::string_view domain, UrlFailure* failure = nullptr);

}  // namespace talvoren::net
