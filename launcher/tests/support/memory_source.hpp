#pragma once

#include <cstddef>
#include <limits>
#include <string>

#include "main/byte_source.hpp"

namespace talvoren::testing {

// A ByteSource over `bytes` that hands out at most `chunk` bytes per call.
ByteSource memory_source(std::string bytes,
                         std::size_t chunk = std::numeric_limits<std::size_t>::max());

}  // namespace talvoren::testing
