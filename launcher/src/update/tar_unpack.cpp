/*
 * Writes tar entries under a destination directory while keeping every write inside its canonical
 * form. unpack splits each stored path into plain names and creates missing ancestors one level at
 * a time inside resolved parents. It then canonicalizes the entry's parent, checks it against the
 * destination, and writes the entry through a descriptor on that parent. The destination is
 * canonicalized on first need and cached, so it must exist by then.
 */
#include "update/tar_unpack.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <utility>

#include "main/error.hpp"
#include "main/fd.hpp"
#include "main/paths.hpp"
#include "main/text.hpp"
#include "update/gzip_stream.hpp"

namespace talvoren {
namespace {

// realpath(3), or "{error} while canonicalizing {path}".
std::string canonical_path(const std::string& path) {
  std::unique_ptr<char, decltype(&::free)> resolved(::realpath(path.c_str(), nullptr), &::free);
  if (!resolved)
    throw LauncherError(os_error_text(errno) + " while canonicalizing " + display_form(path));
  return resolved.get();
}

// The separator test keeps siblings apart: root "/srv/a" contains "/srv/a/x" but not "/srv/ab". A
// root of "/" is taken whole, because the test would otherwise look for a second slash after it.
bool is_inside(const std::string& path, const std::string& root) {
  if (root == "/") return true;
  return path == root || (path.starts_with(root) && path[root.size()] == '/');
}

Fd open_directory(const std::string& path) {
  return open_file(path, O_PATH | O_DIRECTORY | O_NOFOLLOW);
}

void check(bool ok) {
  if (!ok) throw_errno();
}

// Removes a file or link standing at `name`; finding nothing is fine.
void remove_existing(int directory, const std::string& name) {
  // With flags 0, unlinkat never removes a directory; it fails on one, and that error is thrown.
  if (::unlinkat(directory, name.c_str(), 0) != 0 && errno != ENOENT) throw_errno();
}

timespec stored_time(const timespec& mtime) {
  // The epoch itself is written as one second after it.
  if (mtime.tv_sec == 0 && mtime.tv_nsec == 0) return timespec{1, 0};
  return mtime;
}

void write_directory(int parent, const std::string& name, const TarEntry& entry) {
  // Mode 0777 is narrowed by the umask. The entry's own bits, masked to 0777 so that special bits
  // are dropped, are applied afterwards.
  if (::mkdirat(parent, name.c_str(), 0777) != 0) {
    if (errno != EEXIST) throw_errno();
    struct stat info;
    // An existing directory satisfies the entry; a link to one does not.
    check(::fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0);
    if (!S_ISDIR(info.st_mode)) throw_os_error(EEXIST);
  }
  if (!entry.mode) return;
  // The name is reopened with O_NOFOLLOW so that the chmod acts on the directory just checked and
  // never goes through a link standing at the name.
  const int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  check(fd >= 0);
  Fd directory(fd);
  check(::fchmod(directory.get(), *entry.mode & 0777) == 0);
}

void write_symlink(int parent, const std::string& name, const TarEntry& entry) {
  if (entry.link_name.empty()) throw LauncherError("link without a name");
  if (::symlinkat(entry.link_name.c_str(), parent, name.c_str()) != 0) {
    if (errno != EEXIST) throw_errno();
    // An existing file or link at the name is replaced. A directory there makes the unlink fail.
    remove_existing(parent, name);
    check(::symlinkat(entry.link_name.c_str(), parent, name.c_str()) == 0);
  }
  if (!entry.mtime) return;
  const timespec when = stored_time(*entry.mtime);
  const timespec times[2] = {when, when};
  check(::utimensat(parent, name.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0);
}

Fd create_file(int parent, const std::string& name) {
  constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  int fd = ::openat(parent, name.c_str(), kFlags, 0666);
  // O_EXCL with O_NOFOLLOW never writes through something already at the name. Instead it is
  // unlinked and a fresh file is made, so a link, or a file hard-linked by an earlier entry, is
  // left unchanged.
  if (fd < 0 && errno == EEXIST) {
    remove_existing(parent, name);
    fd = ::openat(parent, name.c_str(), kFlags, 0666);
  }
  check(fd >= 0);
  return Fd(fd);
}

// Pieces are written where they belong; the gaps between them stay holes.
// A sparse file's length is set last so a trailing hole counts too; any other
// file is as long as its data (a GNU header's spare size field is not trusted
// for it).
void write_data(int file, const TarEntry& entry, const DataBlocks& next_block) {
  std::int64_t position = 0;
  while (const std::optional<DataBlock> block = next_block()) {
    // For example, with a block of 4096 bytes at 0 and then one at 65536, the position is 4096.
    // The file seeks to 65536, and bytes 4096 to 65535 stay a hole.
    if (block->offset != position) check(::lseek(file, block->offset, SEEK_SET) >= 0);
    write_all(file, std::string_view(block->data, block->size));
    position = block->offset + static_cast<std::int64_t>(block->size);
  }
  // For example, if the last piece ends at 70000 but the entry's size is 100000, ftruncate
  // lengthens the file and the last 30000 bytes stay a hole.
  if (entry.sparse && position != entry.size) check(::ftruncate(file, entry.size) == 0);
}

void write_file(int parent, const std::string& name, const TarEntry& entry,
                const DataBlocks& next_block) {
  Fd file = create_file(parent, name);
  write_data(file.get(), entry, next_block);
  if (entry.mtime) {
    const timespec when = stored_time(*entry.mtime);
    const timespec times[2] = {when, when};
    check(::futimens(file.get(), times) == 0);
  }
  if (entry.mode) check(::fchmod(file.get(), *entry.mode & 0777) == 0);
}

// Hard links only ever join files already inside the destination.
void write_hard_link(int parent, const std::string& name, const TarEntry& entry,
                     const std::string& root) {
  if (entry.link_name.empty()) throw LauncherError("link without a name");
  // The source is taken relative to the canonical destination and resolved through every link. So
  // it must already exist, and a path that leads outside by way of a link is refused.
  const std::string source = canonical_path(join_path(root, entry.link_name));
  if (!is_inside(source, root)) throw LauncherError("link source outside the destination");
  check(::linkat(AT_FDCWD, source.c_str(), parent, name.c_str(), 0) == 0);
}

std::string join_names(std::string path, const std::vector<std::string_view>& names,
                       std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) path = join_path(path, names[i]);
  return path;
}

}  // namespace

// Refuses absolute paths, "." and paths beginning "./", and any component that is exactly "..".
// "a/..b" passes, but "a/../b" does not. The loop bound also visits a trailing empty part.
bool is_safe_tar_path(std::string_view path) {
  if (path.starts_with('/')) return false;
  if (path == "." || path.starts_with("./")) return false;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return true;
}

std::vector<std::string_view> plain_names(std::string_view path) {
  std::vector<std::string_view> names;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    // Empty and "." parts are dropped and ".." parts are kept, so "a//./b/" gives {"a", "b"}.
    if (!part.empty() && part != ".") names.push_back(part);
    start = end + 1;
  }
  return names;
}

TarUnpacker::TarUnpacker(std::string destination) : destination_(std::move(destination)) {}

const std::string& TarUnpacker::resolved_destination() {
  // Resolved once and cached. A destination missing at the first call throws, and later moves of
  // it are not seen.
  if (!resolved_destination_) resolved_destination_ = canonical_path(destination_);
  return *resolved_destination_;
}

std::optional<std::string> TarUnpacker::resolve_inside(const std::string& path) {
  try {
    std::string resolved = canonical_path(path);
    if (is_inside(resolved, resolved_destination())) return resolved;
  } catch (const LauncherError&) {
  }
  return std::nullopt;
}

// Top down; each directory is made inside its parent as resolved just before,
// so a link stored earlier cannot carry the new directory outside.
void TarUnpacker::create_ancestors(const std::vector<std::string_view>& names, std::size_t count,
                                   const std::string& parent) {
  std::string path = destination_;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string above = std::exchange(path, join_path(path, names[i]));
    // Only path_exists decides whether a level is skipped, so an existing link leading outside
    // passes here. The canonical parent check in unpack then refuses the entry. An EEXIST from
    // mkdir counts as success.
    if (path_exists(path)) continue;
    const std::optional<std::string> resolved_above = resolve_inside(above);
    if (!resolved_above ||
        (::mkdir(join_path(*resolved_above, names[i]).c_str(), 0777) != 0 && errno != EEXIST))
      throw LauncherError("failed to create `" + display_form(parent) + "`");
  }
}

void TarUnpacker::unpack(const TarEntry& entry, const DataBlocks& next_block) {
  const std::vector<std::string_view> names = plain_names(entry.path);
  if (names.empty()) return;
  const std::string parent = join_names(destination_, names, names.size() - 1);
  const std::string name(names.back());
  const std::string target = join_path(parent, name);

  create_ancestors(names, names.size() - 1, parent);
  const std::string& root = resolved_destination();
  // Errors from here back to create_ancestors are thrown as they are, outside the wrapping below.
  const std::string resolved_parent = canonical_path(parent);
  if (!is_inside(resolved_parent, root))
    throw LauncherError("trying to unpack outside of destination path: " + display_form(root));

  try {
    // Everything below goes through the checked directory's descriptor.
    const Fd directory = open_directory(resolved_parent);
    switch (entry.kind) {
      case TarEntry::Kind::kDirectory:
        write_directory(directory.get(), name, entry);
        break;
      case TarEntry::Kind::kSymlink:
        write_symlink(directory.get(), name, entry);
        break;
      case TarEntry::Kind::kHardLink:
        write_hard_link(directory.get(), name, entry, root);
        break;
      case TarEntry::Kind::kFile:
        write_file(directory.get(), name, entry, next_block);
        break;
    }
  } catch (const StreamError&) {
    throw;
  } catch (const LauncherError&) {
    throw LauncherError("failed to unpack `" + display_form(target) + "`");
  }
}

}  // namespace talvoren
