#pragma once

#include <functional>
#include <optional>
#include <string>

namespace talvoren {

// Looks up one environment variable: its raw bytes, or nullopt when unset.
// The settings code takes one of these so tests can hand it a table.
using EnvLookup = std::function<std::optional<std::string>(const std::string& name)>;

// The process's own environment, as it is at the moment of the call.
std::optional<std::string> process_env(const std::string& name);

// A variable read as text: it counts only when set and valid UTF-8 (an empty
// value counts); otherwise it is treated as unset, without a message.
std::optional<std::string> env_text(const EnvLookup& env, const std::string& name);

}  // namespace talvoren
