/*
 * Wraps POSIX descriptor calls: an owning Fd handle plus open, write and read helpers that retry
 * on EINTR and turn any other failure into LauncherError through throw_errno.
 */
#include "main/fd.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "main/error.hpp"

namespace talvoren {

Fd& Fd::operator=(Fd&& other) noexcept {
  // Self-move is skipped; otherwise reset closes the old descriptor before taking the other's,
  // leaving the other at -1.
  if (this != &other) reset(other.release());
  return *this;
}

int Fd::release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

void Fd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

Fd open_file(const std::string& path, int flags, unsigned mode) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) throw_errno();
  return Fd(fd);
}

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      throw_errno();
    }
    // A zero-byte write would loop forever, so it fails instead.
    if (written == 0) throw LauncherError("failed to write whole buffer");
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

std::size_t read_some(int fd, char* buffer, std::size_t size) {
  for (;;) {
    ssize_t got = ::read(fd, buffer, size);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) throw_errno();
  }
}

}  // namespace talvoren
