/*
 * Builds and describes small file trees in one text notation, so tests can compare a whole tree as
 * a sorted list of lines.
 */
#include "support/tree.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include "support/temp_dir.hpp"

namespace talvoren::testing {

namespace fs = std::filesystem;

void make_tree(const std::string& root, const std::vector<std::string>& lines) {
  fs::create_directories(root);
  for (const std::string& line : lines) {
    std::size_t arrow = line.find(" -> ");
    // The link form is checked first, so a link line is never read as a directory or file, even
    // when its target ends in '/'.
    if (arrow != std::string::npos) {
      std::string link = root + "/" + line.substr(0, arrow);
      if (::symlink(line.substr(arrow + 4).c_str(), link.c_str()) != 0)
        throw std::runtime_error("cannot link " + link);
    } else if (line.back() == '/') {
      fs::create_directory(root + "/" + line);
    } else {
      write_file(root + "/" + line, line);
    }
  }
}

std::vector<std::string> describe_tree(const std::string& root) {
  std::vector<std::string> lines;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    std::string relative = entry.path().lexically_relative(root).string();
    // The link test comes first because is_directory follows links; the iterator itself does not
    // descend into them.
    if (entry.is_symlink()) {
      lines.push_back(relative + " -> " + fs::read_symlink(entry.path()).string());
    } else if (entry.is_directory()) {
      lines.push_back(relative + "/");
    } else {
      lines.push_back(relative);
    }
  }
  // Sorting removes any dependence on the order in which directories are read.
  std::sort(lines.begin(), lines.end());
  return lines;
}

bool exists_itself(const std::string& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0;
}

}  // namespace talvoren::testing
