#pragma once

#include <memory>
#include <optional>

#include "update/gzip_stream.hpp"
#include "update/tar_entry.hpp"

namespace talvoren {

// Walks the entries of a tar stream decoded by `source`. Reads ustar, pax
// (extended and global headers), GNU long names and link names, and GNU and
// pax sparse files. An all-zero header block ends the archive, as does the
// end of the stream at a block boundary. Throws LauncherError with the
// reader's text (a header checksum fault as "archive header checksum
// mismatch"), or the StreamError of the gzip stage.
class TarReader {
 public:
  explicit TarReader(GzipReader& source);
  TarReader(const TarReader&) = delete;
  TarReader& operator=(const TarReader&) = delete;
  ~TarReader();

  // The next entry, or nothing at the end of the archive.
  std::optional<TarEntry> next();

  // The next piece of the current entry's data, or nothing at its end.
  std::optional<DataBlock> next_block();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace talvoren
