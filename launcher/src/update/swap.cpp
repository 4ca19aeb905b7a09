/*
 * Reshapes the unpacked staging tree and then swaps it in for the install directory by renames
 * alone. normalize_single_root works on the staging directory first. replace_install_dir then
 * moves the install directory aside to its backup name, renames staging into its place, and
 * flushes the parent before deleting the backup.
 */
#include "update/swap.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "main/error.hpp"
#include "main/paths.hpp"
#include "update/durability.hpp"
#include "update/install_paths.hpp"

namespace talvoren {
namespace {

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

std::vector<std::string> list_directory(const std::string& path) {
  std::unique_ptr<DIR, DirCloser> dir(::opendir(path.c_str()));
  if (!dir) throw_errno();
  std::vector<std::string> names;
  for (;;) {
    // readdir returns null both at the end and on an error. errno is cleared before each call, and
    // only errno, checked after the loop, tells the two apart.
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) break;
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
      names.emplace_back(entry->d_name);
  }
  if (errno != 0) throw_errno();
  return names;
}

bool is_directory_itself(const std::string& path) {
  struct stat info;
  if (::lstat(path.c_str(), &info) != 0) throw_errno();
  return S_ISDIR(info.st_mode);
}

void rename_path(const std::string& from, const std::string& to) {
  if (std::rename(from.c_str(), to.c_str()) != 0) throw_errno();
}

// The single top-level directory to lift, if the tree has that shape.
std::optional<std::string> single_root_to_lift(const std::string& staging_dir) {
  if (path_exists(join_path(staging_dir, "bin"))) return std::nullopt;
  std::vector<std::string> entries = list_directory(staging_dir);
  if (entries.size() != 1) return std::nullopt;
  std::string root = join_path(staging_dir, entries.front());
  if (!is_directory_itself(root)) return std::nullopt;
  return root;
}

}  // namespace

void normalize_single_root(const std::string& staging_dir) {
  std::optional<std::string> root = single_root_to_lift(staging_dir);
  if (!root) return;
  std::string normalization_dir = normalization_dir_path(staging_dir);
  remove_path_if_exists(normalization_dir);
  // The root is moved out to a sibling first, because it cannot replace the staging directory that
  // contains it. For example, "p/.update-12/pkg" becomes "p/.update-12.normalized", the emptied
  // staging directory is removed, and the sibling is renamed back.
  rename_path(*root, normalization_dir);
  remove_path_if_exists(staging_dir);
  rename_path(normalization_dir, staging_dir);
}

void replace_install_dir(const std::string& staging_dir, const std::string& install_dir) {
  check_install_dir_path(install_dir);
  // This cannot be none here, because the check above already refused every path whose last name
  // is missing, "." or "..".
  std::string backup_dir = *backup_dir_path(install_dir);
  remove_path_if_exists(backup_dir);
  if (path_exists(install_dir)) rename_path(install_dir, backup_dir);
  if (std::rename(staging_dir.c_str(), install_dir.c_str()) != 0) {
    // errno is saved before the rollback rename can overwrite it. The rollback's own result is
    // ignored.
    int error = errno;
    if (path_exists(backup_dir)) std::rename(backup_dir.c_str(), install_dir.c_str());
    throw_os_error(error);
  }
  flush_directory(*parent_directory(install_dir));
  remove_path_if_exists(backup_dir);
}

}  // namespace talvoren
