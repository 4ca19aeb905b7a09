#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "main/error.hpp"
#include "update/extract.hpp"

namespace talvoren::fuzzing {

// Extracts `bytes` as an artifact named `artifact_name` inside a fresh
// directory holding only the archive and the destination, then aborts if
// anything else appeared there. Failures of the extraction are expected.
inline void extract_in_sandbox(const std::string& bytes, const std::string& artifact_name) {
  namespace fs = std::filesystem;
  std::string root = "/tmp/talvoren-fuzz-XXXXXX";
  if (::mkdtemp(root.data()) == nullptr) std::abort();
  const std::string archive = root + "/archive";
  const std::string dest = root + "/dest";
  std::ofstream(archive, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ::mkdir(dest.c_str(), 0777);
  try {
    extract_archive(archive, dest, artifact_name);
  } catch (const LauncherError&) {
  }
  std::error_code ignored;
  int others = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(root, ignored))
    if (entry.path() != archive && entry.path() != dest) ++others;
  if (others != 0) {
    std::fprintf(stderr, "something was written outside the destination in %s\n", root.c_str());
    std::abort();
  }
  // Read-only directories stored by the archive must not block the cleanup.
  for (auto it = fs::recursive_directory_iterator(dest, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored))
    if (it->is_directory(ignored) && !it->is_symlink(ignored))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  fs::remove_all(root, ignored);
}

}  // namespace talvoren::fuzzing
