#include "main/driver.hpp"

#include <cstdio>
#include <string>

#include "main/error.hpp"
#include "main/fd.hpp"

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

void run(int /*argc*/, char** /*argv*/) {
  throw LauncherError("not yet able to run: the manifest fetch is still being built");
}

}  // namespace

int run_launcher(int argc, char** argv) {
  try {
    run(argc, argv);
    return 0;
  } catch (const LauncherError& error) {
    report_failure(error);
    return 1;
  }
}

}  // namespace talvoren
