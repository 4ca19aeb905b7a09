/*
 * Parses the host part of a URL into its serialized form. A bracketed host is read as IPv6 into
 * eight 16-bit pieces and written back in lower case with its longest zero run compressed. A host
 * of a non-special scheme is an opaque host: forbidden bytes fail, and other controls and
 * non-ASCII bytes are encoded. Any other host is percent-decoded, passed to domain_to_ascii, and,
 * if it ends in a number, parsed as IPv4 and rewritten as dotted decimal. Each failure is reported
 * through url_failure into the caller's out-parameter.
 */
#include "net/url_host.hpp"

#include <array>
#include <cstdint>
#include <vector>

#include "net/idna.hpp"
#include "net/url_encoding.hpp"
#include "net/url_failure.hpp"

namespace talvoren::net {
namespace {

using Ipv6 = std::array<std::uint16_t, 8>;

// Anything above this is out of range for every IPv4 part; parts are capped
// here so that long digit strings cannot overflow.
constexpr std::uint64_t kNumberCap = std::uint64_t(1) << 40;

// Always returns at least one part: "a..b" gives ["a","","b"] and "a." gives ["a",""].
std::vector<std::string_view> split_on_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = text.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, dot - start));
    start = dot + 1;
  }
}

// One IPv4 part: decimal, "0x"/"0X" hex (possibly with no digits) or octal
// with a leading "0".
std::optional<std::uint64_t> parse_ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  int radix = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    radix = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    radix = 8;
    part.remove_prefix(1);
  }
  std::uint64_t value = 0;
  for (char c : part) {
    int digit = -1;
    if (radix == 16 && is_ascii_hex_digit(c)) digit = hex_value(c);
    // Octal accepts 0-7 and decimal 0-9; any other byte means the part is not a number.
    if (radix != 16 && c >= '0' && c < '0' + radix) digit = c - '0';
    if (digit < 0) return std::nullopt;
    value = value * radix + digit;
    if (value > kNumberCap) value = kNumberCap;
  }
  return value;
}

std::string serialize_ipv4(std::uint32_t address) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift != 0) out += '.';
  }
  return out;
}

std::optional<std::string> parse_ipv4(std::string_view input, UrlFailure& failure) {
  std::vector<std::string_view> parts = split_on_dots(input);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) {
    failure = url_failure("IPv4-too-many-parts");
    return std::nullopt;
  }
  std::vector<std::uint64_t> numbers;
  for (std::string_view part : parts) {
    const std::optional<std::uint64_t> number = parse_ipv4_number(part);
    if (!number) {
      failure = url_failure("IPv4-non-numeric-part");
      return std::nullopt;
    }
    numbers.push_back(*number);
  }
  // Every part but the last must fit in one byte.
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) {
      failure = url_failure("IPv4-out-of-range-part");
      return std::nullopt;
    }
  }
  // The last part fills all the bytes the earlier parts left.
  const std::uint64_t limit = std::uint64_t(1) << (8 * (5 - numbers.size()));
  // With two parts the limit is 2^24, so "1.16777216" fails; a single part may go up to 2^32 - 1.
  if (numbers.back() >= limit) {
    failure = url_failure("IPv4-out-of-range-part");
    return std::nullopt;
  }
  std::uint64_t address = numbers.back();
  // For example "127.1" gives 127 << 24 plus 1, which is 127.0.0.1.
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return serialize_ipv4(static_cast<std::uint32_t>(address));
}

// Reads the dotted IPv4 tail of an IPv6 address into two pieces.
bool parse_ipv4_in_ipv6(std::string_view input, std::size_t& pointer, Ipv6& address,
                        std::size_t& piece_index, UrlFailure& failure) {
  auto fail = [&](std::string_view identifier) {
    failure = url_failure(identifier);
    return false;
  };
  // The dotted tail fills two pieces, so it needs piece_index 6 or lower.
  if (piece_index > 6) return fail("IPv4-in-IPv6-too-many-pieces");
  int numbers_seen = 0;
  while (pointer < input.size()) {
    int piece = -1;
    // After the first number each one must follow a dot, and a fifth number fails.
    if (numbers_seen > 0) {
      if (input[pointer] != '.' || numbers_seen >= 4)
        return fail("IPv4-in-IPv6-invalid-code-point");
      ++pointer;
    }
    if (pointer >= input.size() || !is_ascii_digit(input[pointer])) {
      return fail("IPv4-in-IPv6-invalid-code-point");
    }
    while (pointer < input.size() && is_ascii_digit(input[pointer])) {
      const int digit = input[pointer] - '0';
      // A number may not have a leading zero: "01" fails, while a lone "0" is accepted.
      if (piece == 0) return fail("IPv4-in-IPv6-invalid-code-point");
      piece = piece < 0 ? digit : piece * 10 + digit;
      if (piece > 255) return fail("IPv4-in-IPv6-out-of-range-part");
      ++pointer;
    }
    // Two numbers pack into one piece: "192.168" gives 192 * 0x100 + 168 = 0xC0A8.
    address[piece_index] = static_cast<std::uint16_t>(address[piece_index] * 0x100 + piece);
    ++numbers_seen;
    if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
  }
  if (numbers_seen != 4) return fail("IPv4-in-IPv6-too-few-parts");
  return true;
}

std::optional<Ipv6> parse_ipv6(std::string_view input, UrlFailure& failure) {
  Ipv6 address{};
  std::size_t piece_index = 0;
  std::optional<std::size_t> compress;
  std::size_t pointer = 0;
  auto at = [&](std::size_t i) { return i < input.size() ? input[i] : '\0'; };
  auto fail = [&](std::string_view identifier) {
    failure = url_failure(identifier);
    return std::nullopt;
  };
  // A leading ':' must be part of "::", which records the compression point at piece 1.
  if (at(0) == ':') {
    if (at(1) != ':') return fail("IPv6-invalid-compression");
    pointer = 2;
    compress = ++piece_index;
  }
  while (pointer < input.size()) {
    if (piece_index == 8) return fail("IPv6-too-many-pieces");
    // A ':' at the start of a piece is the second colon of "::", since the first was consumed
    // after the previous piece.
    if (input[pointer] == ':') {
      if (compress) return fail("IPv6-multiple-compression");
      ++pointer;
      compress = ++piece_index;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && pointer < input.size() && is_ascii_hex_digit(input[pointer])) {
      value = value * 0x10 + hex_value(input[pointer]);
      ++pointer;
      ++length;
    }
    // A dot means the digits just read began an IPv4 tail, so they are read again as decimal and
    // the tail must end the address.
    if (at(pointer) == '.') {
      if (length == 0) return fail("IPv4-in-IPv6-invalid-code-point");
      pointer -= length;
      if (!parse_ipv4_in_ipv6(input, pointer, address, piece_index, failure)) return std::nullopt;
      break;
    }
    if (at(pointer) == ':') {
      ++pointer;
      // A single trailing colon fails, as in "1:2:".
      if (pointer == input.size()) return fail("IPv6-invalid-code-point");
    } else if (pointer < input.size()) {
      // A piece is at most four hex digits, so "12345" fails at its fifth digit.
      return fail("IPv6-invalid-code-point");
    }
    address[piece_index++] = static_cast<std::uint16_t>(value);
  }
  if (compress) {
    // Move the pieces after the "::" to the end.
    std::size_t swaps = piece_index - *compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[piece_index], address[*compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    // Without "::" all eight pieces must be given.
    return fail("IPv6-too-few-pieces");
  }
  return address;
}

// The first longest run of two or more zero pieces is written as "::".
std::string serialize_ipv6(const Ipv6& address) {
  std::optional<std::size_t> compress;
  // Starting at 1 with a strict ">" means only runs of two or more zeros are compressed, and the
  // first of equal runs wins.
  std::size_t best = 1;
  for (std::size_t i = 0; i < 8;) {
    std::size_t run = 0;
    while (i + run < 8 && address[i + run] == 0) ++run;
    if (run > best) {
      best = run;
      compress = i;
    }
    i += run == 0 ? 1 : run;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  for (std::size_t i = 0; i < 8; ++i) {
    if (compress && i == *compress) {
      // A leading "::" needs two colons; otherwise the previous piece already wrote one. The skip
      // at 1174 and the loop's increment then move past the run, so 1,0,0,0,0,0,0,2 gives
      // "[1::2]".
      out += i == 0 ? "::" : ":";
      i += best - 1;
      continue;
    }
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const int digit = (address[i] >> shift) & 0xF;
      // Leading zeros are dropped, but the last nibble is always written, so a zero piece gives
      // "0".
      if (digit != 0 || started || shift == 0) {
        out += kHex[digit];
        started = true;
      }
    }
    if (i != 7) out += ':';
  }
  return out + "]";
}

// Forbidden host bytes fail, and the rest are encoded only if they are controls or non-ASCII, so
// byte 0xC3 becomes "%C3".
std::optional<std::string> parse_opaque_host(std::string_view input, UrlFailure& failure) {
  for (char c : input) {
    if (is_forbidden_host_byte(static_cast<unsigned char>(c))) {
      failure = url_failure("host-invalid-code-point");
      return std::nullopt;
    }
  }
  std::string out;
  append_encoded(out, input, EncodeSet::kC0Control);
  return out;
}

}  // namespace

// '%' is not forbidden here, so an opaque host keeps its percent escapes.
bool is_forbidden_host_byte(unsigned char c) {
  switch (c) {
    case 0x00:
    case 0x09:
    case 0x0A:
    case 0x0D:
    case ' ':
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

// Domains additionally forbid every C0 control, '%' and DEL.
bool is_forbidden_domain_byte(unsigned char c) {
  return is_forbidden_host_byte(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// Checks only the last label, ignoring one trailing dot: "a.1" and "a.0x" count as numbers, while
// "example.com." and "" do not.
bool ends_in_a_number(std::string_view domain) {
  std::vector<std::string_view> parts = split_on_dots(domain);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  return parse_ipv4_number(last).has_value();
}

std::optional<std::string> parse_host(std::string_view input, bool opaque, UrlFailure& failure) {
  if (!input.empty() && input.front() == '[') {
    // An opening '[' requires the host to end with ']'.
    if (input.back() != ']' || input.size() < 2) {
      failure = url_failure("IPv6-unclosed");
      return std::nullopt;
    }
    const std::optional<Ipv6> address = parse_ipv6(input.substr(1, input.size() - 2), failure);
    if (!address) return std::nullopt;
    return serialize_ipv6(*address);
  }
  if (opaque) return parse_opaque_host(input, failure);
  // Percent escapes are decoded before domain_to_ascii, so "%41" reaches it as "A".
  std::optional<std::string> ascii = domain_to_ascii(percent_decode(input), &failure);
  if (!ascii) return std::nullopt;
  if (ends_in_a_number(*ascii)) return parse_ipv4(*ascii, failure);
  return ascii;
}

}  // namespace talvoren::net
