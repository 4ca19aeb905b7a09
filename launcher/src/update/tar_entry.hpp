#pragma once

#include <time.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace talvoren {

// One tar entry as the unpacker needs it, independent of the reader.
struct TarEntry {
  enum class Kind { kDirectory, kSymlink, kHardLink, kFile };

  Kind kind = Kind::kFile;
  std::string path;       // the full stored path, raw bytes
  std::string link_name;  // symbolic link target or hard link source
  std::optional<unsigned> mode;
  std::optional<timespec> mtime;
  std::int64_t size = 0;  // the file's logical length (holes included)
  bool sparse = false;    // data comes in pieces with holes between them
};

// A piece of a file's data at its offset in the file; the gaps between
// pieces are holes.
struct DataBlock {
  const char* data;
  std::size_t size;
  std::int64_t offset;
};

// Yields the current entry's data pieces in order, nothing at its end.
using DataBlocks = std::function<std::optional<DataBlock>()>;

}  // namespace talvoren
