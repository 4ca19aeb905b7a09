#include "update/durability.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "main/error.hpp"
#include "main/fd.hpp"

namespace talvoren {

void flush_file_system(const std::string& path) {
  Fd dir = open_file(path, O_RDONLY | O_DIRECTORY);
  if (::syncfs(dir.get()) != 0) throw_errno();
}

void flush_directory(const std::string& path) {
  Fd dir = open_file(path.empty() ? "." : path, O_RDONLY | O_DIRECTORY);
  // EINVAL: this file system has no flush for directories, nothing to wait for.
  if (::fsync(dir.get()) != 0 && errno != EINVAL) throw_errno();
}

}  // namespace talvoren
