#pragma once

#include <string>
#include <vector>

#include "main/environment.hpp"

namespace talvoren {

// The manifest URL used when neither the command line nor
// TALVOREN_MANIFEST_URL names one: the built-in release server origin
// followed by /channels/dev/linux-x86_64/manifest.json.
std::string default_manifest_url();

// Settles the manifest URL from the arguments after argument zero (raw bytes)
// and TALVOREN_MANIFEST_URL. The last "--manifest-url VALUE" or
// "--manifest-url=VALUE" wins over the variable, which wins over the default.
// Any other argument, a missing value or a value that is not UTF-8 throws
// LauncherError for the leftmost fault; nothing behind it is looked at. The
// URL is not checked or normalized: an empty one is returned as it is.
std::string settle_manifest_url(const std::vector<std::string>& args, const EnvLookup& env);

// Settles the install directory: TALVOREN_INSTALL_DIR verbatim when it counts,
// else XDG_DATA_HOME, else $HOME/.local/share, joined with
// talvoren/linux-x86_64/client-dev. Throws "HOME is not set" when none is set.
// Never touches the file system and never makes the path absolute.
std::string settle_install_dir(const EnvLookup& env);

}  // namespace talvoren
