#pragma once

#include <string>

#include "metadata/manifest.hpp"

namespace talvoren {

// The game executable inside an install directory: "<dir>/bin/talvoren".
// A pure path computation; nothing is touched.
std::string game_binary_path(const std::string& install_dir);

// Starts the installed game with the manifest's arguments and environment,
// waits for it and returns its exit code (1 when a signal ended it).
int launch_game(const std::string& install_dir, const Manifest& manifest);

}  // namespace talvoren
