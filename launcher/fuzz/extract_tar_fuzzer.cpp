// Any bytes, extracted as a tar.gz release, never write outside the
// destination. Inputs that are not gzip already are wrapped in a gzip member
// of stored blocks, so mutations reach the tar reader and the unpacker.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "extract_sandbox.hpp"

namespace {

std::uint32_t crc32_of(const std::string& bytes) {
  static const auto table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  std::uint32_t crc = 0xFFFFFFFFu;
  for (const unsigned char byte : bytes) crc = table[(crc ^ byte) & 0xff] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

void put32(std::string& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xff);
}

std::string stored_gzip(const std::string& bytes) {
  std::string out("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);
  std::size_t pos = 0;
  do {
    const std::size_t length = std::min<std::size_t>(bytes.size() - pos, 65535);
    const bool last = pos + length == bytes.size();
    out += static_cast<char>(last ? 1 : 0);
    out += static_cast<char>(length & 0xff);
    out += static_cast<char>(length >> 8);
    out += static_cast<char>(~length & 0xff);
    out += static_cast<char>((~length >> 8) & 0xff);
    out.append(bytes, pos, length);
    pos += length;
  } while (pos < bytes.size());
  put32(out, crc32_of(bytes));
  put32(out, static_cast<std::uint32_t>(bytes.size()));
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  if (!bytes.starts_with("\x1f\x8b")) bytes = stored_gzip(bytes);
  talvoren::fuzzing::extract_in_sandbox(bytes, "release.tar.gz");
  return 0;
}
