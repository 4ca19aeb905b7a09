#include "metadata/manifest.hpp"

#include "main/error.hpp"

namespace talvoren {

namespace {
constexpr const char* kPlatform = "linux-x86_64";
}

void check_manifest_platform(const Manifest& manifest) {
  if (manifest.platform != kPlatform)
    throw LauncherError("manifest platform '" + manifest.platform +
                        "' does not match this launcher '" + kPlatform + "'");
}

}  // namespace talvoren
