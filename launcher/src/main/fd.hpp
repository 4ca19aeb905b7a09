#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace talvoren {

// Owns one file descriptor; closes it when destroyed or reassigned.
// Errors from close are ignored: nothing the launcher does depends on them.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept;
  ~Fd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release();
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

// Opens `path` with open(2) flags and mode, O_CLOEXEC added; throws the OS error.
Fd open_file(const std::string& path, int flags, unsigned mode = 0666);

// Writes every byte, retrying interrupted and partial writes. A write that
// takes no bytes is an error. Throws LauncherError.
void write_all(int fd, std::string_view bytes);

// Reads up to `size` bytes, retrying interrupted reads; 0 means end of file.
std::size_t read_some(int fd, char* buffer, std::size_t size);

}  // namespace talvoren
