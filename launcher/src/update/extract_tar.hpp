#pragma once

#include <string>

namespace talvoren {

// Unpacks the first gzip member of `archive_path` as a tar archive into
// `destination`, entry by entry in archive order. An entry whose path is
// absolute or holds "." (leading) or ".." components is refused. Nothing
// after the first all-zero header block (or after the first gzip member)
// counts. Throws LauncherError; entries before a failure stay on disk.
void extract_tar_gz(const std::string& archive_path, const std::string& destination);

}  // namespace talvoren
