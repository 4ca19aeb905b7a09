#include "main/text.hpp"

#include <cstddef>
#include <cstdint>

namespace talvoren {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the well-formed UTF-8 sequence at `pos`, or, when it is ill-formed,
// the negated length of its maximal subpart (at least 1 byte): the lead byte
// and every following byte that could still continue it.
std::ptrdiff_t sequence_at(std::string_view bytes, std::size_t pos) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
  const std::uint8_t lead = byte(pos);
  if (lead < 0x80) return 1;

  std::size_t need;
  std::uint8_t low = 0x80, high = 0xBF;  // the range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return -1;
  }

  for (std::size_t k = 1; k <= need; ++k) {
    if (pos + k >= bytes.size()) return -static_cast<std::ptrdiff_t>(k);
    const std::uint8_t b = byte(pos + k);
    const bool fits = k == 1 ? (b >= low && b <= high) : (b >= 0x80 && b <= 0xBF);
    if (!fits) return -static_cast<std::ptrdiff_t>(k);
  }
  return static_cast<std::ptrdiff_t>(need + 1);
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t pos = 0; pos < bytes.size();) {
    const std::ptrdiff_t length = sequence_at(bytes, pos);
    if (length < 0) return false;
    pos += static_cast<std::size_t>(length);
  }
  return true;
}

std::string display_form(std::string_view bytes) {
  std::string shown;
  shown.reserve(bytes.size());
  for (std::size_t pos = 0; pos < bytes.size();) {
    const std::ptrdiff_t length = sequence_at(bytes, pos);
    if (length > 0) {
      shown.append(bytes.substr(pos, static_cast<std::size_t>(length)));
      pos += static_cast<std::size_t>(length);
    } else {
      shown.append(kReplacement);
      pos += static_cast<std::size_t>(-length);
    }
  }
  return shown;
}

}  // namespace talvoren
