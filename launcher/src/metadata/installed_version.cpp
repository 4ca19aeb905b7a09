/*
 * Reads and writes the installed-version record, a JSON object with one text field "version", kept
 * as installed-version.json in a directory. Reading goes through the shared metadata record
 * decoder with a one-field shape, fed by a ByteSource over the open file; writing builds the JSON
 * by hand and replaces the file's contents.
 */
#include "metadata/installed_version.hpp"

#include <fcntl.h>

#include "main/fd.hpp"
#include "main/paths.hpp"
#include "metadata/json_record.hpp"

namespace talvoren {

namespace {

constexpr const char* kRecordName = "installed-version.json";

constexpr metadata::FieldShape kRecordFields[] = {{"version", metadata::FieldType::text}};
constexpr metadata::RecordShape kRecordShape{"InstalledVersion", kRecordFields};

// The version as the text of a JSON string: quote and backslash escaped, the
// control characters by their short escape or as \u00XX, every other byte
// (0x7F, "/" and all of multi-byte UTF-8) unchanged.
std::string escape_json_text(const std::string& text) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (byte < 0x20) {
          out += "\\u00";
          out += kHex[byte >> 4];
          out += kHex[byte & 0xF];
        } else {
          out += c;
        }
    }
  }
  return out;
}

std::string written_form(const InstalledVersion& record) {
  return "{\n  \"version\": \"" + escape_json_text(record.version) + "\"\n}";
}

}  // namespace

std::optional<std::string> read_installed_version(const std::string& install_dir) {
  const std::string path = join_path(install_dir, kRecordName);
  // An absent record means not installed (nullopt); a record that exists but fails to open or
  // decode throws instead.
  if (!path_exists(path)) return std::nullopt;
  Fd file = open_file(path, O_RDONLY);
  const ByteSource source = [&file](char* buffer, std::size_t size) {
    return read_some(file.get(), buffer, size);
  };
  return decode_installed_version(source).version;
}

InstalledVersion decode_installed_version(const ByteSource& source) {
  auto fields = metadata::decode_record(kRecordShape, source);
  // fields[0] is the field declared first in kRecordFields, the only one the shape has.
  return InstalledVersion{std::move(fields[0].text)};
}

void write_installed_version(const std::string& directory, const std::string& version) {
  // O_TRUNC drops any previous record, so a shorter version leaves no trailing bytes.
  Fd file = open_file(join_path(directory, kRecordName), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  const InstalledVersion record{version};
  write_all(file.get(), written_form(record));
}

}  // namespace talvoren
