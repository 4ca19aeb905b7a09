#pragma once

#include <cstddef>
#include <functional>

namespace talvoren {

// A pull stream of bytes: each call fills up to `size` bytes of `buffer` and
// returns how many it wrote; 0 means the end of the stream. A failed read
// throws LauncherError with its own message. The HTTP response body is one;
// tests use files and memory buffers.
using ByteSource = std::function<std::size_t(char* buffer, std::size_t size)>;

}  // namespace talvoren
