/*
 * Derives the names an update uses beside the install directory by string work alone, ignoring
 * trailing slashes throughout. The backup and normalization names both come from with_extension.
 * check_install_dir_path refuses every install path for which parent_directory or with_extension
 * would give none, so callers may dereference both results afterwards.
 */
#include "update/install_paths.hpp"

#include "main/error.hpp"
#include "main/paths.hpp"

namespace talvoren {
namespace {

// Strips every trailing '/'. A path of only slashes becomes "", which parent_directory reads as
// having no parent.
std::string without_trailing_slashes(const std::string& path) {
  std::size_t end = path.find_last_not_of('/');
  return end == std::string::npos ? std::string() : path.substr(0, end + 1);
}

}  // namespace

std::optional<std::string> parent_directory(const std::string& path) {
  std::string trimmed = without_trailing_slashes(path);
  if (trimmed.empty()) return std::nullopt;
  std::size_t slash = trimmed.rfind('/');
  if (slash == std::string::npos) return std::string();
  // Doubled slashes before the last name are trimmed as well, so "a//b" gives "a".
  std::string parent = without_trailing_slashes(trimmed.substr(0, slash));
  // Only slashes before the last name: the parent is the root.
  return parent.empty() ? std::string("/") : parent;
}

std::string last_component(const std::string& path) {
  std::string trimmed = without_trailing_slashes(path);
  std::size_t slash = trimmed.rfind('/');
  return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

std::optional<std::string> with_extension(const std::string& path, const std::string& extension) {
  std::string trimmed = without_trailing_slashes(path);
  std::string name = last_component(trimmed);
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  std::size_t dot = name.rfind('.');
  // name is a suffix of trimmed, so name_start plus the dot's index is the dot's place in the full
  // path. For example, "dir/game.v1" with "old" is cut at 8 to "dir/game" and becomes
  // "dir/game.old". ".update-12" has its dot at 0 and becomes ".update-12.normalized".
  std::size_t name_start = trimmed.size() - name.size();
  if (dot != std::string::npos && dot != 0) trimmed.resize(name_start + dot);
  return trimmed + "." + extension;
}

void check_install_dir_path(const std::string& install_dir) {
  if (!parent_directory(install_dir)) throw LauncherError("install directory must have a parent");
  std::string name = last_component(install_dir);
  if (name == "..") throw LauncherError("install directory must not end in '..'");
  if (name == ".") throw LauncherError("install directory must not end in '.'");
}

std::optional<std::string> backup_dir_path(const std::string& install_dir) {
  return with_extension(install_dir, "old");
}

std::string normalization_dir_path(const std::string& staging_dir) {
  // The staging name always has a last component of its own.
  return with_extension(staging_dir, "normalized").value_or(staging_dir + ".normalized");
}

std::string staging_dir_path(const std::string& parent, unsigned long pid) {
  return join_path(parent, ".update-" + std::to_string(pid));
}

std::string download_file_path(const std::string& parent, unsigned long pid) {
  return join_path(parent, ".talvoren-" + std::to_string(pid) + ".download");
}

}  // namespace talvoren
