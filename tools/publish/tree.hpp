#pragma once

#include <sys/stat.h>

#include <string>
#include <vector>

namespace talvoren::publish {

// One entry of a release tree, as it will be stored in the archive.
struct TreeEntry {
  enum class Kind { directory, file, symlink };
  std::string path;  // relative to the tree's root, "/" between names, no "./"
  Kind kind;
  struct stat status;       // from lstat
  std::string link_target;  // symbolic links only, as stored in the link
};

// Every entry under `root` (the root itself excluded), sorted by path bytes so
// that identical trees list identically and a directory comes before what it
// holds. Symbolic links are listed, not followed. Throws LauncherError for an
// entry that is not a directory, regular file or symbolic link, for a symbolic
// link that leads outside `root` (an absolute target, or a relative one that
// climbs out, through other links included) and for an unreadable directory.
std::vector<TreeEntry> list_release_tree(const std::string& root);

// Throws LauncherError unless `root`/bin/talvoren exists and is, through
// symbolic links, a regular file its owner may execute.
void check_game_binary(const std::string& root);

}  // namespace talvoren::publish
