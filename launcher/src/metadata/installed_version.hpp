#pragma once

#include <optional>
#include <string>

#include "main/byte_source.hpp"

namespace talvoren {

// The installed-version record: which release the install directory holds.
// It lives in "installed-version.json" directly inside that directory.
struct InstalledVersion {
  std::string version;
};

// Reads the record of `install_dir`. Absent (no message) when the file cannot
// be looked up at all; otherwise an open or read failure throws the OS error,
// and a record that does not decode throws the reader's message with its
// position. The file is read to its end and closed on every path.
std::optional<std::string> read_installed_version(const std::string& install_dir);

// Decodes a record from `source`, read to its end. Throws the reader's
// message with its position, or a read error's own message.
InstalledVersion decode_installed_version(const ByteSource& source);

// Creates or truncates "installed-version.json" in `directory` and writes the
// record of `version` as a two-space indented JSON object, with no line feed
// at the end. Nothing is synced to disk. Throws the OS error of a failed open
// (nothing written) or write (the partial file stays).
void write_installed_version(const std::string& directory, const std::string& version);

}  // namespace talvoren
