#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "update/tar_entry.hpp"

namespace talvoren {

// False when the path is absolute or has a component other than a plain
// name: a leading "." (as in "./x") or any "..". Repeated slashes, a trailing
// slash and an inner "." pass.
bool is_safe_tar_path(std::string_view path);

// The plain names of a path, in order: empty parts and "." dropped.
std::vector<std::string_view> plain_names(std::string_view path);

// Writes tar entries under one destination directory. Every entry's parent
// directory, resolved through symbolic links, must lie inside the resolved
// destination before anything is created in it, so no entry (a symbolic link
// stored earlier included) can lead a write outside. Stored permission bits
// are applied exactly (low nine bits, whatever the umask); modification times
// go on files and symbolic links. Owners and extended attributes are not
// applied. Throws LauncherError naming the entry's parent or target; a
// StreamError from `next_block` passes through unchanged.
class TarUnpacker {
 public:
  explicit TarUnpacker(std::string destination);

  void unpack(const TarEntry& entry, const DataBlocks& next_block);

 private:
  const std::string& resolved_destination();
  // `path` resolved through links, when that lies inside the destination.
  std::optional<std::string> resolve_inside(const std::string& path);
  void create_ancestors(const std::vector<std::string_view>& names, std::size_t count,
                        const std::string& parent);

  std::string destination_;
  std::optional<std::string> resolved_destination_;
};

}  // namespace talvoren
