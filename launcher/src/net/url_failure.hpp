#pragma once

#include <string_view>

#include "net/url.hpp"

namespace talvoren::net {

// The failure for a condition named by `identifier`, with the user-facing
// text of its group (host missing, IDNA, port, IPv4, IPv6, forbidden
// character, input size). A missing scheme has two texts, so its failures are
// made by the parser itself.
UrlFailure url_failure(std::string_view identifier);

inline constexpr std::string_view kMissingSchemeIdentifier = "missing-scheme-non-relative-URL";
inline constexpr std::string_view kNoBaseText = "relative URL without a base";
inline constexpr std::string_view kOpaqueBaseText = "relative URL with a cannot-be-a-base base";

}  // namespace talvoren::net
