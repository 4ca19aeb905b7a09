/*
 * Streams tar entries out of the first gzip member and checks each entry's path before TarUnpacker
 * writes it under the destination.
 */
#include "update/extract_tar.hpp"

#include <fcntl.h>

#include "main/error.hpp"
#include "main/fd.hpp"
#include "main/text.hpp"
#include "update/gzip_stream.hpp"
#include "update/tar_reader.hpp"
#include "update/tar_unpack.hpp"

namespace talvoren {

void extract_tar_gz(const std::string& archive_path, const std::string& destination) {
  GzipReader gzip(open_file(archive_path, O_RDONLY));
  TarReader reader(gzip);
  TarUnpacker unpacker(destination);
  // The unpacker pulls an entry's data blocks through this callback, from the same reader that
  // yields the headers.
  const DataBlocks next_block = [&reader] { return reader.next_block(); };
  while (const std::optional<TarEntry> entry = reader.next()) {
    if (!is_safe_tar_path(entry->path))
      throw LauncherError("tar entry '" + display_form(entry->path) + "' is not safe to extract");
    unpacker.unpack(*entry, next_block);
  }
}

}  // namespace talvoren
