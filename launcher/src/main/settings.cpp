#include "main/settings.hpp"

#include <optional>
#include <string_view>

#include "main/error.hpp"
#include "main/paths.hpp"
#include "main/text.hpp"

namespace talvoren {
namespace {

constexpr std::string_view kReleaseOrigin = TALVOREN_RELEASE_ORIGIN;
constexpr std::string_view kChannel = "dev";
constexpr std::string_view kPlatform = "linux-x86_64";

constexpr std::string_view kOption = "--manifest-url";
constexpr std::string_view kOptionWithValue = "--manifest-url=";

[[noreturn]] void throw_unknown_argument(const std::string& argument) {
  throw LauncherError("unknown launcher argument '" + display_form(argument) + "'");
}

// The value of a two-argument "--manifest-url VALUE" whose option sits at `at`.
const std::string& separate_value(const std::vector<std::string>& args, std::size_t at) {
  if (at + 1 >= args.size()) throw LauncherError("--manifest-url requires a value");
  const std::string& value = args[at + 1];
  if (!is_valid_utf8(value))
    throw LauncherError("--manifest-url must be valid UTF-8 so it can be parsed as a URL");
  return value;
}

// The value of a one-argument "--manifest-url=VALUE"; any other argument fails.
std::string joined_value(const std::string& argument) {
  // The UTF-8 test comes first, so a bad value is reported as an unknown
  // argument in display form, like any other unreadable argument.
  if (!is_valid_utf8(argument) || !argument.starts_with(kOptionWithValue))
    throw_unknown_argument(argument);
  return argument.substr(kOptionWithValue.size());
}

}  // namespace

std::string default_manifest_url() {
  std::string url(kReleaseOrigin);
  url += "/channels/";
  url += kChannel;
  url += "/";
  url += kPlatform;
  url += "/manifest.json";
  return url;
}

std::string settle_manifest_url(const std::vector<std::string>& args, const EnvLookup& env) {
  std::optional<std::string> choice = env_text(env, "TALVOREN_MANIFEST_URL");
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == kOption) {
      choice = separate_value(args, i);
      ++i;  // the value is never itself read as an option
    } else {
      choice = joined_value(args[i]);
    }
  }
  return choice ? *choice : default_manifest_url();
}

std::string settle_install_dir(const EnvLookup& env) {
  if (std::optional<std::string> dir = env_text(env, "TALVOREN_INSTALL_DIR")) return *dir;
  std::string base;
  if (std::optional<std::string> xdg = env("XDG_DATA_HOME")) {
    base = *xdg;
  } else if (std::optional<std::string> home = env("HOME")) {
    base = join_path(join_path(*home, ".local"), "share");
  } else {
    throw LauncherError("HOME is not set");
  }
  return join_path(join_path(join_path(base, "talvoren"), kPlatform), "client-dev");
}

}  // namespace talvoren
