#include "publish/tree.hpp"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string_view>

#include "main/error.hpp"
#include "main/paths.hpp"
#include "main/text.hpp"

namespace talvoren::publish {

namespace {

// Hops through symbolic links allowed while resolving one link, as the
// kernel's own limit.
constexpr int kMaxLinkHops = 40;

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

std::string read_link(const std::string& path) {
  std::string target(256, '\0');
  for (;;) {
    const ssize_t length = readlink(path.c_str(), target.data(), target.size());
    if (length < 0) throw_errno();
    if (static_cast<std::size_t>(length) < target.size()) {
      target.resize(static_cast<std::size_t>(length));
      return target;
    }
    target.resize(target.size() * 2);
  }
}

std::string joined(const std::string& root, const std::vector<std::string>& names) {
  std::string path = root;
  for (const auto& name : names) path = join_path(path, name);
  return path;
}

enum class Resolution { inside, outside, loop };

// Walks `target` from the directory `where` (names below `root`), following
// the symbolic links it meets inside the tree the way the system would, and
// leaves `where` at the place reached. A name that does not exist is taken as
// written: nothing is there to lead elsewhere. Outside as soon as the walk
// climbs above `root` or starts at "/".
Resolution resolve_within(const std::string& root, std::vector<std::string>& where,
                          std::string_view target, int& hops) {
  if (!target.empty() && target.front() == '/') return Resolution::outside;
  std::size_t start = 0;
  while (start <= target.size()) {
    std::size_t end = target.find('/', start);
    if (end == std::string_view::npos) end = target.size();
    const std::string_view name = target.substr(start, end - start);
    start = end + 1;
    if (name.empty() || name == ".") continue;
    if (name == "..") {
      if (where.empty()) return Resolution::outside;
      where.pop_back();
      continue;
    }
    where.emplace_back(name);
    const std::string path = joined(root, where);
    struct stat status;
    if (lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) continue;
    if (++hops > kMaxLinkHops) return Resolution::loop;
    const std::string next = read_link(path);
    where.pop_back();
    const Resolution result = resolve_within(root, where, next, hops);
    if (result != Resolution::inside) return result;
  }
  return Resolution::inside;
}

// The names of the directories leading to `path`, which is relative.
std::vector<std::string> parent_names(const std::string& path) {
  std::vector<std::string> names;
  const std::size_t last = path.rfind('/');
  if (last == std::string::npos) return names;
  for (std::size_t start = 0; start <= last;) {
    const std::size_t end = path.find('/', start);
    names.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return names;
}

void check_link_stays_inside(const std::string& root, const TreeEntry& entry) {
  std::vector<std::string> where = parent_names(entry.path);
  int hops = 0;
  const Resolution result = resolve_within(root, where, entry.link_target, hops);
  const std::string shown = "symbolic link '" + display_form(entry.path) + "' -> '" +
                            display_form(entry.link_target) + "'";
  if (result == Resolution::outside)
    throw LauncherError(shown + " points outside " + display_form(root));
  if (result == Resolution::loop) throw LauncherError(shown + " loops");
}

TreeEntry describe_entry(const std::string& root, std::string relative) {
  TreeEntry entry{std::move(relative), TreeEntry::Kind::file, {}, {}};
  const std::string path = join_path(root, entry.path);
  if (lstat(path.c_str(), &entry.status) != 0) throw_errno();
  if (S_ISDIR(entry.status.st_mode)) {
    entry.kind = TreeEntry::Kind::directory;
  } else if (S_ISLNK(entry.status.st_mode)) {
    entry.kind = TreeEntry::Kind::symlink;
    entry.link_target = read_link(path);
    check_link_stays_inside(root, entry);
  } else if (!S_ISREG(entry.status.st_mode)) {
    throw LauncherError("'" + display_form(entry.path) +
                        "' is not a regular file, directory or symbolic link");
  }
  return entry;
}

// The names in `directory`, sorted, so that every walk meets them (and any
// fault among them) in the same order.
std::vector<std::string> sorted_names(const std::string& directory) {
  const DirHandle handle(opendir(directory.c_str()));
  if (!handle) throw_errno();
  std::vector<std::string> names;
  errno = 0;
  while (const dirent* item = readdir(handle.get())) {
    const std::string_view name = item->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
    errno = 0;
  }
  if (errno != 0) throw_errno();
  std::sort(names.begin(), names.end());
  return names;
}

// Appends the entries below `relative` (empty for the root), depth first.
void list_into(const std::string& root, const std::string& relative,
               std::vector<TreeEntry>& entries) {
  const std::string directory = relative.empty() ? root : join_path(root, relative);
  for (const std::string& name : sorted_names(directory)) {
    std::string path = relative.empty() ? name : relative + "/" + name;
    entries.push_back(describe_entry(root, path));
    if (entries.back().kind == TreeEntry::Kind::directory) list_into(root, path, entries);
  }
}

}  // namespace

std::vector<TreeEntry> list_release_tree(const std::string& root) {
  std::vector<TreeEntry> entries;
  list_into(root, "", entries);
  std::sort(entries.begin(), entries.end(),
            [](const TreeEntry& a, const TreeEntry& b) { return a.path < b.path; });
  return entries;
}

void check_game_binary(const std::string& root) {
  const std::string path = join_path(join_path(root, "bin"), "talvoren");
  struct stat status;
  if (stat(path.c_str(), &status) != 0)
    throw LauncherError("no game executable at " + display_form(path) + ": " +
                        os_error_text(errno));
  if (!S_ISREG(status.st_mode) || (status.st_mode & S_IXUSR) == 0)
    throw LauncherError(display_form(path) + " is not an executable regular file");
}

}  // namespace talvoren::publish
