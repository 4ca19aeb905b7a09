#include "main/driver.hpp"

#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "launch/launch.hpp"
#include "main/environment.hpp"
#include "main/error.hpp"
#include "main/fd.hpp"
#include "main/output.hpp"
#include "main/paths.hpp"
#include "main/settings.hpp"
#include "metadata/installed_version.hpp"
#include "metadata/manifest.hpp"
#include "net/http.hpp"
#include "update/install.hpp"

namespace talvoren {
namespace {

void report_failure(const std::string& message) {
  std::string line = "talvoren launcher error: " + message + "\n";
  try {
    write_all(2, line);
  } catch (const LauncherError&) {
    // Nowhere left to report it; the exit status still tells.
  }
}

// One GET, decoded while it arrives, and refused when made for another platform.
Manifest fetch_manifest(const std::string& url) {
  net::HttpResponse response = net::http_get(url);
  Manifest manifest = read_manifest(response.body());
  check_manifest_platform(manifest);
  return manifest;
}

// The recorded version is the manifest's, byte for byte, and the game is there.
// A record that exists but cannot be read ends the run rather than reinstalling.
bool is_completely_installed(const std::string& install_dir, const Manifest& manifest) {
  const std::optional<std::string> installed = read_installed_version(install_dir);
  return installed && *installed == manifest.version && path_exists(game_binary_path(install_dir));
}

int run(const std::vector<std::string>& args) {
  const std::string url = settle_manifest_url(args, process_env);
  print_progress("checking " + url);
  const Manifest manifest = fetch_manifest(url);
  const std::string install_dir = settle_install_dir(process_env);
  if (is_completely_installed(install_dir, manifest)) {
    print_progress("talvoren " + manifest.version + " is already installed");
  } else {
    install_update(url, manifest, install_dir);
  }
  return launch_game(install_dir, manifest);
}

}  // namespace

int run_launcher(int argc, char** argv) {
  try {
    return run(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
  } catch (const LauncherError& error) {
    report_failure(error.message());
    return 1;
  } catch (const std::exception& error) {
    // Not expected (out of memory, a library's own exception): still one line, status 1.
    report_failure(error.what());
    return 1;
  }
}

}  // namespace talvoren
