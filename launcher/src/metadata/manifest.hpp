#pragma once

#include <string>
#include <vector>

#include "main/byte_source.hpp"

namespace talvoren {

// The decoded release manifest. Owned by the driver for the whole run and
// lent read-only to every later stage.
struct Manifest {
  std::string version;
  std::string platform;
  std::string artifact_url;
  std::string artifact_sha256;
  std::string server_addr;
  std::vector<std::string> launch_args;
};

// Decodes a manifest from `body` while it is read, strictly, and reads the
// stream to its end. Faults throw LauncherError("Failed to read JSON: ...");
// a failed read of the body throws its own message unchanged.
Manifest read_manifest(const ByteSource& body);

// The manifest as the JSON document a release server publishes: an object
// with the six members in record order, two-space indented, ended by a line
// feed; read_manifest gives the same record back. Throws LauncherError when a
// text is not valid UTF-8, since no JSON reader would accept it.
std::string format_manifest(const Manifest& manifest);

// Throws unless the manifest is for this launcher's platform, "linux-x86_64".
void check_manifest_platform(const Manifest& manifest);

}  // namespace talvoren
