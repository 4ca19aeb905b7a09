#pragma once

#include <span>
#include <string>
#include <vector>

namespace talvoren::publish {

enum class ArchiveFormat { tar_gz, zip };

// What to publish and where; the tool's command line, decoded.
struct PublishOptions {
  std::string from;     // the release tree, holding bin/talvoren
  std::string version;  // opaque text, part of the archive's file name
  std::string site;     // root of the static site the launcher reads
  ArchiveFormat format = ArchiveFormat::tar_gz;
  std::string server_addr;  // handed to the game; empty when not given
  std::vector<std::string> launch_args;
  bool help = false;  // --help: print the usage and do nothing else
};

// The usage text, one option a line.
std::string usage_text();

// Decodes the arguments after the program name. Options take their value as
// the next argument or after "="; everything after "--" is a launch argument.
// Throws LauncherError for an unknown, repeated or incomplete option and for
// a missing --from, --version or --site.
PublishOptions parse_publish_args(std::span<const std::string> args);

// The file name ending of a format, without the dot: "tar.gz" or "zip".
const char* format_ending(ArchiveFormat format);

}  // namespace talvoren::publish
