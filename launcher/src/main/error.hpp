#pragma once

#include <stdexcept>
#include <string>

namespace talvoren {

// The launcher's one error: a message for the user and nothing else.
// Operations throw it; only the driver catches it and prints it.
class LauncherError : public std::runtime_error {
 public:
  explicit LauncherError(const std::string& message) : std::runtime_error(message) {}
  std::string message() const { return what(); }
};

// "<system description> (os error N)", the one rendering of an OS failure.
std::string os_error_text(int error_number);

// Throws LauncherError(os_error_text(error_number)).
[[noreturn]] void throw_os_error(int error_number);

// Throws the OS error held in errno.
[[noreturn]] void throw_errno();

}  // namespace talvoren
