#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "net/url.hpp"

namespace talvoren::net {

// Parses the host part of a URL and returns its serialization: a domain in
// ASCII lower case, an IPv4 address in dotted decimal, an IPv6 address in
// brackets (compressed), or, when `opaque` (hosts of non-special schemes),
// the input percent-encoded. Sets `failure` and returns nullopt otherwise.
std::optional<std::string> parse_host(std::string_view input, bool opaque, UrlFailure& failure);

// True when the last non-empty dot-separated label is a number in any of
// the IPv4 forms (decimal, 0x hex, 0 octal), so the host must be IPv4.
bool ends_in_a_number(std::string_view domain);

// Forbidden host code points (ASCII only): never allowed in any host.
bool is_forbidden_host_byte(unsigned char c);

// Forbidden domain code points: the host ones, C0 controls, "%" and DEL.
bool is_forbidden_domain_byte(unsigned char c);

}  // namespace talvoren::net
