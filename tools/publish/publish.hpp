#pragma once

#include <string>

#include "publish/options.hpp"

namespace talvoren::publish {

// What a publish left in the site.
struct Published {
  std::string manifest_path;
  std::string archive_path;
  std::string sha256;
  std::size_t entries = 0;
  bool archive_existed = false;  // the same version with identical bytes was there
};

// Throws LauncherError unless `version` can be a manifest text and part of a
// file name: not empty, valid UTF-8, not "." or "..", no "/" and no control
// character.
void check_version(const std::string& version);

// "talvoren-<version>.<ending>", the archive's file name.
std::string artifact_file_name(const std::string& version, ArchiveFormat format);

// The file name as a relative URL reference: every byte outside letters,
// digits and "-._~" percent-encoded, so that no character of the version can
// be read as a scheme, query, fragment or path separator.
std::string artifact_reference(const std::string& file_name);

// Packs options.from and publishes it under options.site: the archive and then
// the manifest in channels/dev/linux-x86_64, each written under a temporary
// name and renamed into place, the manifest only once the archive is complete.
// A published archive is never replaced: the same version with different
// bytes is refused, with identical bytes it is kept. Every refusal and every
// failure before the archive is in place leaves the site as it was (temporary
// files and directories made by this call removed).
Published publish_release(const PublishOptions& options);

}  // namespace talvoren::publish
