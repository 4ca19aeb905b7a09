// Any bytes, extracted as a zip release, never write outside the destination.
#include <cstddef>
#include <cstdint>
#include <string>

#include "extract_sandbox.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  talvoren::fuzzing::extract_in_sandbox(std::string(reinterpret_cast<const char*>(data), size),
                                        "release.zip");
  return 0;
}
