#include "main/error.hpp"

#include <cerrno>
#include <cstring>

namespace talvoren {

std::string os_error_text(int error_number) {
  // strerrordesc_np gives the English description whatever the locale, and
  // is safe to call from anywhere (no shared buffer).
  const char* description = strerrordesc_np(error_number);
  std::string text = description != nullptr ? description : "Unknown error";
  return text + " (os error " + std::to_string(error_number) + ")";
}

void throw_os_error(int error_number) { throw LauncherError(os_error_text(error_number)); }

void throw_errno() { throw_os_error(errno); }

}  // namespace talvoren
