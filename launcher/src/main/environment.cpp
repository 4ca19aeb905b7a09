/*
 * Reads environment variables from the live process and filters them down to valid UTF-8 text.
 */
#include "main/environment.hpp"

#include <cstdlib>

#include "main/text.hpp"

namespace talvoren {

std::optional<std::string> process_env(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> env_text(const EnvLookup& env, const std::string& name) {
  std::optional<std::string> value = env(name);
  // Invalid UTF-8 is reported as unset, so callers fall back as if the variable were absent.
  if (value && !is_valid_utf8(*value)) return std::nullopt;
  return value;
}

}  // namespace talvoren
