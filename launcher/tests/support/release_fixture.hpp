#pragma once

#include <string>
#include <vector>

namespace talvoren::testing {

// Packs the entries `names` of `dir` (top-level names, taken recursively) into
// a gzip-compressed tar archive at `archive`, with the system's tar. Entry
// names carry no leading "./". Throws std::runtime_error on failure.
void make_tar_gz(const std::string& archive, const std::string& dir,
                 const std::vector<std::string>& names);

// The same as a zip archive, with the system's zip (stored modes and all).
void make_zip(const std::string& archive, const std::string& dir,
              const std::vector<std::string>& names);

// The lower-case hex SHA-256 digest of a file, by the system's sha256sum.
std::string sha256_of_file(const std::string& path);

}  // namespace talvoren::testing
