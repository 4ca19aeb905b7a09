#pragma once

#include <string>

namespace talvoren {

// Removes whatever stands at `path`: a file, a symbolic link (only the link,
// whatever it leads to) or a whole directory tree. Nothing there, or a link
// that leads nowhere, counts as done. A tree is removed depth-first without
// following any symbolic link inside it; directories of the tree that deny
// their owner access are opened up first so that they can be emptied. Throws
// LauncherError with the OS error text; what was removed before stays removed.
void remove_path_if_exists(const std::string& path);

}  // namespace talvoren
