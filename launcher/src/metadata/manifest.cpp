/*
 * Decodes the release manifest through the generic record decoder by giving it a six-field shape,
 * then moves the decoded values into a Manifest by index. check_manifest_platform compares the
 * platform field against this build's fixed platform string.
 */
#include "metadata/manifest.hpp"

#include "main/error.hpp"
#include "metadata/json_record.hpp"

namespace talvoren {

namespace {

constexpr const char* kPlatform = "linux-x86_64";

using metadata::FieldShape;
using metadata::FieldType;

// The fields in record order: the array form and the missing-field check
// follow it.
constexpr FieldShape kManifestFields[] = {
    {"version", FieldType::text},      {"platform", FieldType::text},
    {"artifact_url", FieldType::text}, {"artifact_sha256", FieldType::text},
    {"server_addr", FieldType::text},  {"launch_args", FieldType::text_list},
};

constexpr metadata::RecordShape kManifestShape{"Manifest", kManifestFields};

}  // namespace

Manifest read_manifest(const ByteSource& body) {
  std::vector<metadata::FieldValue> fields;
  try {
    fields = metadata::decode_record(kManifestShape, body);
  } catch (const LauncherError& error) {
    // Read failures of the body are reported under the same prefix.
    throw LauncherError("Failed to read JSON: " + error.message());
  }
  // These indices follow the order of kManifestFields, so reordering that table means changing
  // them too. Field 5 is the text list, so its list is taken rather than its text.
  return Manifest{
      .version = std::move(fields[0].text),
      .platform = std::move(fields[1].text),
      .artifact_url = std::move(fields[2].text),
      .artifact_sha256 = std::move(fields[3].text),
      .server_addr = std::move(fields[4].text),
      .launch_args = std::move(fields[5].list),
  };
}

void check_manifest_platform(const Manifest& manifest) {
  // The comparison is exact, byte for byte, so any difference in case or spacing is refused.
  if (manifest.platform != kPlatform)
    throw LauncherError("manifest platform '" + manifest.platform +
                        "' does not match this launcher '" + kPlatform + "'");
}

}  // namespace talvoren
