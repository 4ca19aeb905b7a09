#pragma once

#include <string>
#include <vector>

namespace talvoren::testing {

// Builds a small file tree under `root` from lines, in order:
//   "dir/"            a directory
//   "file"            a regular file whose content is its own relative path
//   "link -> target"  a symbolic link with that target text
// Parent directories must come first. Throws std::runtime_error on failure.
void make_tree(const std::string& root, const std::vector<std::string>& lines);

// The tree under `root` in the notation of make_tree, sorted, never following a link.
// A file's content is not shown; check it separately when it matters.
std::vector<std::string> describe_tree(const std::string& root);

// True when something, even a dangling link, stands at `path` itself.
bool exists_itself(const std::string& path);

}  // namespace talvoren::testing
