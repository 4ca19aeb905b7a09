/*
 * Precomputes, at compile time, a 256-entry table with one bit per EncodeSet for each byte.
 * append_encoded checks that bit and writes the byte as is or as "%XX" in upper-case hex. Also
 * provides percent decoding and the ASCII helpers used by the URL and host parsers.
 */
#include "net/url_encoding.hpp"

#include <array>
#include <cstdint>

namespace talvoren::net {
namespace {

// One bit per set for each byte, computed once at compile time.
constexpr std::uint8_t bit(EncodeSet set) { return std::uint8_t(1u << static_cast<int>(set)); }

constexpr bool in_any(unsigned char c, std::string_view chars) {
  return chars.find(static_cast<char>(c)) != std::string_view::npos;
}

// Controls and bytes above 0x7E return 0xFF, setting every set's bit, including kC0Control, which
// printable bytes never get. For example '?' is in the path set but not the query set, and "'" is
// only in the special-query set and those after it.
constexpr std::uint8_t sets_of(unsigned char c) {
  std::uint8_t sets = 0;
  if (c < 0x20 || c > 0x7E) return 0xFF;
  if (in_any(c, " \"<>`")) sets |= bit(EncodeSet::kFragment);
  const bool query = in_any(c, " \"#<>");
  const bool special_query = query || c == '\'';
  const bool path = query || in_any(c, "?^`{}");
  const bool userinfo = path || in_any(c, "/:;=@[\\]|");
  if (query) sets |= bit(EncodeSet::kQuery);
  if (special_query) sets |= bit(EncodeSet::kSpecialQuery);
  if (path) sets |= bit(EncodeSet::kPath);
  if (userinfo) sets |= bit(EncodeSet::kUserinfo);
  return sets;
}

constexpr std::array<std::uint8_t, 256> kSets = [] {
  std::array<std::uint8_t, 256> table{};
  for (int c = 0; c < 256; ++c) table[c] = sets_of(static_cast<unsigned char>(c));
  return table;
}();

constexpr char kHex[] = "0123456789ABCDEF";

}  // namespace

// Indexing by an unsigned byte means all 256 entries are defined, so no range check is needed.
bool in_encode_set(unsigned char byte, EncodeSet set) { return (kSets[byte] & bit(set)) != 0; }

void append_encoded(std::string& out, unsigned char byte, EncodeSet set) {
  if (!in_encode_set(byte, set)) {
    out += static_cast<char>(byte);
    return;
  }
  out += '%';
  // High nibble then low nibble, so 0xE9 becomes "%E9".
  out += kHex[byte >> 4];
  out += kHex[byte & 0xF];
}

void append_encoded(std::string& out, std::string_view bytes, EncodeSet set) {
  for (char c : bytes) append_encoded(out, static_cast<unsigned char>(c), set);
}

std::string percent_decode(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // A '%' without two hex digits after it is kept as is, so "%4" and "%zz" stay unchanged.
    if (bytes[i] == '%' && i + 2 < bytes.size() && is_ascii_hex_digit(bytes[i + 1]) &&
        is_ascii_hex_digit(bytes[i + 2])) {
      // For example "%41" becomes 'A'.
      out += static_cast<char>(hex_value(bytes[i + 1]) * 16 + hex_value(bytes[i + 2]));
      i += 2;
    } else {
      out += bytes[i];
    }
  }
  return out;
}

bool is_ascii_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(int c) { return c >= '0' && c <= '9'; }
bool is_ascii_hex_digit(int c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
int hex_value(int c) {
  if (is_ascii_digit(c)) return c - '0';
  // OR-ing 0x20 lowers ASCII letters, so 'B' gives 11; the result means something only for hex
  // digits.
  return (c | 0x20) - 'a' + 10;
}
// Changes ASCII letters only; other bytes pass through unchanged.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

}  // namespace talvoren::net
