#pragma once

#include <string>
#include <string_view>

namespace talvoren {

// The absolute URL of a release artifact: `reference` (the manifest's
// artifact_url, absolute or relative) resolved against the URL the manifest
// was fetched from, serialized. Throws LauncherError whose message is the
// URL parser's failure text when either does not parse.
std::string resolve_artifact_url(std::string_view manifest_url, std::string_view reference);

}  // namespace talvoren
