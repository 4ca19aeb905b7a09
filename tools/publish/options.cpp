/*
 * Turns the publish tool's argument list into PublishOptions. Each recognised name maps to a
 * Value, which indexes a slot in Collected. A slot takes one value only, and finish then demands
 * --from, --version and --site and fills in defaults for the rest. Parsing stops at "--", and the
 * arguments after it go to the game unread. It also stops at --help or -h, which returns options
 * with only help set.
 */
#include "publish/options.hpp"

#include <optional>
#include <string_view>

#include "main/error.hpp"

namespace talvoren::publish {

namespace {

// The value options, in the order the usage lists them.
enum class Value { from, version, site, format, server_addr };

std::optional<Value> value_option(std::string_view name) {
  if (name == "--from") return Value::from;
  if (name == "--version") return Value::version;
  if (name == "--site") return Value::site;
  if (name == "--format") return Value::format;
  if (name == "--server-addr") return Value::server_addr;
  return std::nullopt;
}

ArchiveFormat parse_format(const std::string& text) {
  if (text == "tar.gz") return ArchiveFormat::tar_gz;
  if (text == "zip") return ArchiveFormat::zip;
  throw LauncherError("unknown archive format '" + text + "' (expected tar.gz or zip)");
}

// Collects option values, refusing a second value for the same option.
struct Collected {
  // One slot per Value member, indexed by the enum's number, so the array length follows the five
  // members.
  std::optional<std::string> values[5];

  void set(Value which, std::string_view name, std::string value) {
    auto& slot = values[static_cast<int>(which)];
    // A repeat is refused even when it carries the same value.
    if (slot) throw LauncherError(std::string(name) + " given twice");
    slot = std::move(value);
  }
  std::string required(Value which, std::string_view name) const {
    const auto& slot = values[static_cast<int>(which)];
    if (!slot) throw LauncherError("missing " + std::string(name) + "\n" + usage_text());
    return *slot;
  }
};

PublishOptions finish(const Collected& collected, std::vector<std::string> launch_args) {
  PublishOptions options;
  options.from = collected.required(Value::from, "--from");
  options.version = collected.required(Value::version, "--version");
  options.site = collected.required(Value::site, "--site");
  // Without --format, the tar.gz default from PublishOptions stays.
  if (const auto& format = collected.values[static_cast<int>(Value::format)])
    options.format = parse_format(*format);
  options.server_addr = collected.values[static_cast<int>(Value::server_addr)].value_or("");
  options.launch_args = std::move(launch_args);
  return options;
}

}  // namespace

std::string usage_text() {
  return "usage: talvoren-publish --from DIR --version V --site SITE [--format tar.gz|zip]\n"
         "                        [--server-addr ADDR] [-- LAUNCH_ARG...]";
}

const char* format_ending(ArchiveFormat format) {
  return format == ArchiveFormat::zip ? "zip" : "tar.gz";
}

PublishOptions parse_publish_args(std::span<const std::string> args) {
  Collected collected;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Arguments after "--" are kept as they are, even ones that look like options; the three
    // required options must still have come before it.
    if (arg == "--")
      return finish(collected, std::vector<std::string>(args.begin() + i + 1, args.end()));
    if (arg == "--help" || arg == "-h") {
      PublishOptions options;
      options.help = true;
      return options;
    }
    // "--site=out" splits into the name "--site" and the value "out"; without "=", the next
    // argument is the value whatever it is, so "--site --from" sets the site to "--from".
    const std::size_t equals = arg.find('=');
    const std::string name = arg.substr(0, equals);
    const auto which = value_option(name);
    if (!which) throw LauncherError("unknown argument '" + arg + "'\n" + usage_text());
    if (equals != std::string::npos) {
      collected.set(*which, name, arg.substr(equals + 1));
    } else if (i + 1 < args.size()) {
      collected.set(*which, name, args[++i]);
    } else {
      throw LauncherError(name + " needs a value");
    }
  }
  return finish(collected, {});
}

}  // namespace talvoren::publish
