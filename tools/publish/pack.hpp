#pragma once

#include <string>
#include <vector>

#include "publish/tree.hpp"

namespace talvoren::publish {

// Writes `entries` of the tree at `root` as a gzip-compressed tar archive to
// the new file `archive_path` (created exclusively). Entries keep their
// permission bits and modification times (whole seconds); owners are stored
// as 0. The gzip header carries no time, so identical trees give identical
// bytes. Throws LauncherError; a partial file stays for the caller to remove.
void write_tar_gz(const std::string& root, const std::vector<TreeEntry>& entries,
                  const std::string& archive_path);

// Same as a zip archive (deflate). Zip readers that ignore Unix modes lose the
// execute bit. Symbolic links cannot be carried and throw.
void write_zip(const std::string& root, const std::vector<TreeEntry>& entries,
               const std::string& archive_path);

// Lowercase hexadecimal SHA-256 of the file at `path`.
std::string sha256_file_hex(const std::string& path);

}  // namespace talvoren::publish
