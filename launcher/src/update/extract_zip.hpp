#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace talvoren {

// Unpacks every entry of a zip archive, in central-directory order, into
// `destination`. Only names, directory markers and data are used: files get
// 0666 and directories 0777, both reduced by the umask. Entries must be
// stored or deflated and unencrypted. Throws LauncherError; an entry whose
// data fails its CRC check is left fully written.
void extract_zip(const std::string& archive_path, const std::string& destination);

// The name as a path relative to the destination, or nothing when it holds a
// NUL, is absolute, or climbs above the top through ".." components.
std::optional<std::string> zip_safe_relative_path(std::string_view name);

}  // namespace talvoren
