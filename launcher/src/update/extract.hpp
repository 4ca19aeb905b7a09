#pragma once

#include <string>

namespace talvoren {

// Unpacks the downloaded release archive into `destination` (an existing,
// empty staging directory). The format comes from the ending of
// `artifact_name` (the manifest's artifact URL text): ".zip" is a zip archive,
// ".tar.gz" and ".tgz" a gzip-compressed tar archive; anything else is refused
// before the archive is opened. Every entry's name is checked before it is
// written, and nothing is ever written outside `destination`.
// Throws LauncherError on the first failure; whatever was written up to then
// stays in `destination`.
void extract_archive(const std::string& archive_path, const std::string& destination,
                     const std::string& artifact_name);

}  // namespace talvoren
