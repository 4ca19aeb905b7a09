#include "update/install.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "main/error.hpp"
#include "main/output.hpp"
#include "metadata/installed_version.hpp"
#include "update/artifact_url.hpp"
#include "update/checksum.hpp"
#include "update/download.hpp"
#include "update/durability.hpp"
#include "update/extract.hpp"
#include "update/install_paths.hpp"
#include "update/swap.hpp"

namespace talvoren {
namespace {

bool is_directory(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Creates `path` and its missing ancestors (0777 before the umask); an existing
// directory, or a link to one, is accepted.
void create_directory_with_parents(const std::string& path) {
  if (path.empty()) return;
  if (::mkdir(path.c_str(), 0777) == 0) return;
  int error = errno;
  if (error == ENOENT) {
    std::optional<std::string> parent = parent_directory(path);
    if (parent && !parent->empty()) {
      create_directory_with_parents(*parent);
      if (::mkdir(path.c_str(), 0777) == 0) return;
      error = errno;
    }
  }
  if (!is_directory(path)) throw_os_error(error);
}

void create_directory(const std::string& path) {
  if (::mkdir(path.c_str(), 0777) != 0) throw_errno();
}

}  // namespace

void install_update(const std::string& manifest_url, const Manifest& manifest,
                    const std::string& install_dir) {
  print_progress("installing talvoren " + manifest.version);
  // Refused here, before anything exists on disk, rather than at the swap.
  check_install_dir_path(install_dir);
  std::string parent = *parent_directory(install_dir);
  create_directory_with_parents(parent);

  auto pid = static_cast<unsigned long>(::getpid());
  std::string staging_dir = staging_dir_path(parent, pid);
  std::string download_file = download_file_path(parent, pid);
  remove_path_if_exists(staging_dir);
  remove_path_if_exists(download_file);
  create_directory(staging_dir);

  std::string artifact_url = resolve_artifact_url(manifest_url, manifest.artifact_url);
  print_progress("downloading " + artifact_url);
  download_to_file(artifact_url, download_file);
  verify_sha256(download_file, manifest.artifact_sha256);
  // The archive format follows the manifest's own text, not the resolved URL.
  extract_archive(download_file, staging_dir, manifest.artifact_url);
  normalize_single_root(staging_dir);
  write_installed_version(staging_dir, manifest.version);

  // The record must never be durable before the files it vouches for.
  flush_file_system(staging_dir);
  replace_install_dir(staging_dir, install_dir);
  remove_path_if_exists(download_file);
  print_progress("installed talvoren " + manifest.version);
}

}  // namespace talvoren
