/*
 * Maps a failure name to its user-facing text through a linear search over a compile-time table.
 * Several names share one text, so related failures (port, IPv4, IPv6) show the same message while
 * keeping distinct identifiers.
 */
#include "net/url_failure.hpp"

#include <array>

namespace talvoren::net {
namespace {

constexpr std::string_view kEmptyHost = "empty host";
constexpr std::string_view kBadIdn = "invalid international domain name";
constexpr std::string_view kBadPort = "invalid port number";
constexpr std::string_view kBadIpv4 = "invalid IPv4 address";
constexpr std::string_view kBadIpv6 = "invalid IPv6 address";
constexpr std::string_view kBadChar = "invalid domain character";
constexpr std::string_view kTooLong = "URLs more than 4 GB are not supported";

struct Entry {
  std::string_view identifier;
  std::string_view text;
};

// Identifiers are unique, so the first match found is the only one.
constexpr std::array kEntries = {
    Entry{"host-missing", kEmptyHost},
    Entry{"domain-to-ASCII", kBadIdn},
    Entry{"port-out-of-range", kBadPort},
    Entry{"port-invalid", kBadPort},
    Entry{"IPv4-too-many-parts", kBadIpv4},
    Entry{"IPv4-non-numeric-part", kBadIpv4},
    Entry{"IPv4-out-of-range-part", kBadIpv4},
    Entry{"IPv6-unclosed", kBadIpv6},
    Entry{"IPv6-invalid-compression", kBadIpv6},
    Entry{"IPv6-too-many-pieces", kBadIpv6},
    Entry{"IPv6-multiple-compression", kBadIpv6},
    Entry{"IPv6-invalid-code-point", kBadIpv6},
    Entry{"IPv6-too-few-pieces", kBadIpv6},
    Entry{"IPv4-in-IPv6-too-many-pieces", kBadIpv6},
    Entry{"IPv4-in-IPv6-invalid-code-point", kBadIpv6},
    Entry{"IPv4-in-IPv6-out-of-range-part", kBadIpv6},
    Entry{"IPv4-in-IPv6-too-few-parts", kBadIpv6},
    Entry{"domain-invalid-code-point", kBadChar},
    Entry{"host-invalid-code-point", kBadChar},
    Entry{"input-too-long", kTooLong},
};

}  // namespace

UrlFailure url_failure(std::string_view identifier) {
  for (const Entry& entry : kEntries) {
    // Both views point into string literals, so they stay valid after the call.
    if (entry.identifier == identifier) return {entry.identifier, entry.text};
  }
  // Every caller passes a name from the table; keep the name if one slips.
  return {identifier, kBadChar};
}

}  // namespace talvoren::net
