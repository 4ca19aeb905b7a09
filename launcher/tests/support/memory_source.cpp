/*
 * Wraps a string as a ByteSource whose copies share one buffer and one read offset, so each call
 * continues where the last one stopped.
 */
#include "support/memory_source.hpp"

#include <algorithm>
#include <cstring>
#include <memory>

namespace talvoren::testing {

ByteSource memory_source(std::string bytes, std::size_t chunk) {
  auto data = std::make_shared<std::string>(std::move(bytes));
  auto offset = std::make_shared<std::size_t>(0);
  return [data, offset, chunk](char* buffer, std::size_t size) {
    // This takes the smallest of the request, the chunk and what is left. The offset never passes
    // the size, so a return of 0 means the source is exhausted.
    const std::size_t n = std::min({size, chunk, data->size() - *offset});
    std::memcpy(buffer, data->data() + *offset, n);
    *offset += n;
    return n;
  };
}

}  // namespace talvoren::testing
