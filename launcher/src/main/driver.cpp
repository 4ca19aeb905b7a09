#include "main/driver.hpp"

#include <string>
#include <vector>

#include "main/environment.hpp"
#include "main/error.hpp"
#include "main/fd.hpp"
#include "main/output.hpp"
#include "main/settings.hpp"

namespace talvoren {
namespace {

void report_failure(const LauncherError& error) {
  std::string line = "talvoren launcher error: " + error.message() + "\n";
  try {
    write_all(2, line);
  } catch (const LauncherError&) {
    // Nowhere left to report it; the exit status still tells.
  }
}

int run(const std::vector<std::string>& args) {
  const std::string url = settle_manifest_url(args, process_env);
  print_progress("checking " + url);
  throw LauncherError("not yet able to run: the manifest fetch is still being built");
}

}  // namespace

int run_launcher(int argc, char** argv) {
  try {
    return run(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
  } catch (const LauncherError& error) {
    report_failure(error);
    return 1;
  }
}

}  // namespace talvoren
