// talvoren-extract ARCHIVE DESTINATION ARTIFACT_NAME: runs one extraction the
// way an update does, for benchmarks and manual checks. Prints the error and
// exits 1 on failure.
#include <cstdio>

#include "main/error.hpp"
#include "update/extract.hpp"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: talvoren-extract ARCHIVE DESTINATION ARTIFACT_NAME\n");
    return 2;
  }
  try {
    talvoren::extract_archive(argv[1], argv[2], argv[3]);
  } catch (const talvoren::LauncherError& error) {
    std::fprintf(stderr, "%s\n", error.message().c_str());
    return 1;
  }
  return 0;
}
