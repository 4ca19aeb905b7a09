#pragma once

#include <optional>
#include <string>

namespace talvoren {

// The names an update gives to the paths beside the install directory. All are
// pure computations on raw byte paths; nothing is touched.

// The install directory with its last component taken off. A trailing "/" is
// not a component. None for "" and for "/" (or only slashes); "" for a single
// relative component such as "game", which stands for the working directory.
std::optional<std::string> parent_directory(const std::string& path);

// The last component of `path`, trailing "/" ignored; "" when there is none.
std::string last_component(const std::string& path);

// `path` with the extension of its last name set to `extension`. The extension
// is the text after the last dot of the name, that dot not being its first
// character; it is replaced when present, else a dot and `extension` are
// appended. Trailing "/" are dropped. None when the last name is missing, "."
// or "..": such a name has no sibling name of its own.
std::optional<std::string> with_extension(const std::string& path, const std::string& extension);

// Throws LauncherError unless the install directory can be swapped: it needs
// a parent ("install directory must have a parent"), and its last component
// must not be "." or "..", which name the directory beside which the staging
// directory would lie (or one above it), so no distinct backup name exists.
void check_install_dir_path(const std::string& install_dir);

// "<install_dir>.old" by the extension rule above; none as for with_extension.
std::optional<std::string> backup_dir_path(const std::string& install_dir);

// "<staging_dir>.normalized" by the extension rule above.
std::string normalization_dir_path(const std::string& staging_dir);

// ".update-{pid}" and ".talvoren-{pid}.download" in `parent`.
std::string staging_dir_path(const std::string& parent, unsigned long pid);
std::string download_file_path(const std::string& parent, unsigned long pid);

}  // namespace talvoren
