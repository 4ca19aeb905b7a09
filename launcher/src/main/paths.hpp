#pragma once

#include <string>
#include <string_view>

namespace talvoren {

// Paths are raw byte strings throughout; they are never required to be UTF-8.

// Appends one component: a "/" goes between unless `base` is empty or already
// ends in "/".
std::string join_path(std::string_view base, std::string_view component);

// The presence test: true when a metadata lookup of `path`, following symbolic
// links, succeeds. Any failure (nothing there, a dangling link, a directory on
// the way that cannot be searched) counts as absent.
bool path_exists(const std::string& path);

}  // namespace talvoren
