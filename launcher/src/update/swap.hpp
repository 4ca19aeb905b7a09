#pragma once

#include <string>

#include "update/remove_path.hpp"

namespace talvoren {

// Gives the unpacked staging tree its final shape. When the staging directory
// has no "bin" (followed through links, any kind of file) and holds exactly one
// entry, and that entry is a directory itself (not a link to one), the
// directory's content is lifted one level up, by way of the normalization
// directory "<staging_dir>.normalized". Anything else is left unchanged.
// On failure (OS error text) the steps already done stay done: the staging
// tree is as extracted, or the lifted directory waits under the normalization
// name, the staging directory possibly gone.
void normalize_single_root(const std::string& staging_dir);

// Puts the staging directory in the install directory's place: a stale backup
// "<install_dir with extension old>" is removed, the install directory (when
// present, followed through links) is renamed to the backup name, the staging
// directory is renamed to the install directory, the parent directory is
// flushed to stable storage so that the new names survive a power cut, and
// the backup is removed. When the staging directory cannot be moved in, the
// backup is moved back (best effort) and that rename's error is thrown. A
// failure after the new tree is in place (flush, backup removal) is still
// thrown; the new tree stays installed. An install directory without a parent
// or ending in "." or ".." is refused before anything is touched.
void replace_install_dir(const std::string& staging_dir, const std::string& install_dir);

}  // namespace talvoren
