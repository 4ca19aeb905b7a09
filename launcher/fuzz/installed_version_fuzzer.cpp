/*
 * Hands arbitrary bytes to the installed-version decoder; decode failures thrown as LauncherError
 * are expected and ignored.
 */
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "main/error.hpp"
#include "metadata/installed_version.hpp"

// Decodes any bytes as an installed-version record.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::size_t offset = 0;
  const talvoren::ByteSource file = [&](char* buffer, std::size_t capacity) {
    // Once offset reaches size this yields 0, the ByteSource end of stream.
    const std::size_t n = std::min(capacity, size - offset);
    std::memcpy(buffer, data + offset, n);
    offset += n;
    return n;
  };
  try {
    talvoren::decode_installed_version(file);
  } catch (const talvoren::LauncherError&) {
  }
  return 0;
}
