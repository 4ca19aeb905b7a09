#include <algorithm>
#include <cstdint>
#include <cstring>

#include "main/error.hpp"
#include "metadata/manifest.hpp"

// Decodes any bytes as a manifest body, handed out in short reads so that
// refills of the reader's buffer fall anywhere in the document.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::size_t offset = 0;
  const talvoren::ByteSource body = [&](char* buffer, std::size_t capacity) {
    const std::size_t n = std::min({capacity, size - offset, std::size_t{1} + offset % 7});
    std::memcpy(buffer, data + offset, n);
    offset += n;
    return n;
  };
  try {
    talvoren::read_manifest(body);
  } catch (const talvoren::LauncherError&) {
  }
  return 0;
}
