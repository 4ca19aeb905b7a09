/*
 * String path joining and a stat-based existence test.
 */
#include "main/paths.hpp"

#include <sys/stat.h>

namespace talvoren {

std::string join_path(std::string_view base, std::string_view component) {
  std::string joined(base);
  // Example: "a/" and "b" give "a/b"; "" and "b" give "b".
  if (!joined.empty() && joined.back() != '/') joined += '/';
  joined += component;
  return joined;
}

bool path_exists(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0;
}

}  // namespace talvoren
