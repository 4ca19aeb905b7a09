#include "launch/launch.hpp"

#include "main/paths.hpp"

namespace talvoren {

std::string game_binary_path(const std::string& install_dir) {
  return join_path(join_path(install_dir, "bin"), "talvoren");
}

}  // namespace talvoren
