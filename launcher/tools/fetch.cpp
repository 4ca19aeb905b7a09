// talvoren-fetch URL PATH             download URL into PATH
// talvoren-fetch --sha256 PATH DIGEST check PATH against DIGEST
// Runs one launcher stage on its own; prints the launcher's error text on
// standard error and exits 1 on failure.
#include <cstdio>
#include <cstring>

#include "main/error.hpp"
#include "update/checksum.hpp"
#include "update/download.hpp"

int main(int argc, char** argv) {
  try {
    if (argc == 4 && std::strcmp(argv[1], "--sha256") == 0) {
      talvoren::verify_sha256(argv[2], argv[3]);
    } else if (argc == 3) {
      talvoren::download_to_file(argv[1], argv[2]);
    } else {
      std::fprintf(stderr, "usage: talvoren-fetch URL PATH | --sha256 PATH DIGEST\n");
      return 2;
    }
    return 0;
  } catch (const talvoren::LauncherError& error) {
    std::fprintf(stderr, "%s\n", error.message().c_str());
    return 1;
  }
}
