/*
 * Parses the manifest URL with no base, then the reference against it, and returns the serialized
 * result; either parse failure becomes a LauncherError.
 */
#include "update/artifact_url.hpp"

#include "main/error.hpp"
#include "net/url.hpp"

namespace talvoren {

std::string resolve_artifact_url(std::string_view manifest_url, std::string_view reference) {
  net::UrlFailure failure{};
  const std::optional<net::Url> base = net::parse_url(manifest_url, nullptr, &failure);
  if (!base) throw LauncherError(std::string(failure.text));
  // One failure object serves both parses.
  const std::optional<net::Url> artifact = net::parse_url(reference, &*base, &failure);
  if (!artifact) throw LauncherError(std::string(failure.text));
  return artifact->href();
}

}  // namespace talvoren
