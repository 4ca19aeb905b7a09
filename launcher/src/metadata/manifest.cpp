#include "metadata/manifest.hpp"

#include <string_view>
#include <utility>

#include "main/error.hpp"
#include "main/text.hpp"
#include "metadata/json_record.hpp"
#include "metadata/json_text.hpp"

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

// `text` as a JSON string, quotes included. `field` names it in the error.
std::string json_string(std::string_view field, const std::string& text) {
  if (!is_valid_utf8(text))
    throw LauncherError("manifest field `" + std::string(field) + "` is not valid UTF-8");
  return "\"" + metadata::escape_json_text(text) + "\"";
}

std::string json_string_list(const std::vector<std::string>& texts) {
  if (texts.empty()) return "[]";
  std::string out = "[";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    out += i == 0 ? "\n    " : ",\n    ";
    out += json_string("launch_args", texts[i]);
  }
  return out + "\n  ]";
}

}  // namespace

Manifest read_manifest(const ByteSource& body) {
  std::vector<metadata::FieldValue> fields;
  try {
    fields = metadata::decode_record(kManifestShape, body);
  } catch (const LauncherError& error) {
    // Read failures of the body are reported under the same prefix.
    throw LauncherError("Failed to read JSON: " + error.message());
  }
  return Manifest{
      .version = std::move(fields[0].text),
      .platform = std::move(fields[1].text),
      .artifact_url = std::move(fields[2].text),
      .artifact_sha256 = std::move(fields[3].text),
      .server_addr = std::move(fields[4].text),
      .launch_args = std::move(fields[5].list),
  };
}

std::string format_manifest(const Manifest& manifest) {
  const std::pair<std::string_view, const std::string*> texts[] = {
      {"version", &manifest.version},           {"platform", &manifest.platform},
      {"artifact_url", &manifest.artifact_url}, {"artifact_sha256", &manifest.artifact_sha256},
      {"server_addr", &manifest.server_addr},
  };
  std::string out = "{\n";
  for (const auto& [name, text] : texts)
    out += "  \"" + std::string(name) + "\": " + json_string(name, *text) + ",\n";
  return out + "  \"launch_args\": " + json_string_list(manifest.launch_args) + "\n}\n";
}

void check_manifest_platform(const Manifest& manifest) {
  if (manifest.platform != kPlatform)
    throw LauncherError("manifest platform '" + manifest.platform +
                        "' does not match this launcher '" + kPlatform + "'");
}

}  // namespace talvoren
