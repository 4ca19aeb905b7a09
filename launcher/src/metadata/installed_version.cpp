#include "metadata/installed_version.hpp"

#include <fcntl.h>

#include "main/fd.hpp"
#include "main/paths.hpp"
#include "metadata/json_record.hpp"
#include "metadata/json_text.hpp"

namespace talvoren {

namespace {

constexpr const char* kRecordName = "installed-version.json";

constexpr metadata::FieldShape kRecordFields[] = {{"version", metadata::FieldType::text}};
constexpr metadata::RecordShape kRecordShape{"InstalledVersion", kRecordFields};

std::string written_form(const InstalledVersion& record) {
  return "{\n  \"version\": \"" + metadata::escape_json_text(record.version) + "\"\n}";
}

}  // namespace

std::optional<std::string> read_installed_version(const std::string& install_dir) {
  const std::string path = join_path(install_dir, kRecordName);
  if (!path_exists(path)) return std::nullopt;
  Fd file = open_file(path, O_RDONLY);
  const ByteSource source = [&file](char* buffer, std::size_t size) {
    return read_some(file.get(), buffer, size);
  };
  return decode_installed_version(source).version;
}

InstalledVersion decode_installed_version(const ByteSource& source) {
  auto fields = metadata::decode_record(kRecordShape, source);
  return InstalledVersion{std::move(fields[0].text)};
}

void write_installed_version(const std::string& directory, const std::string& version) {
  Fd file = open_file(join_path(directory, kRecordName), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  const InstalledVersion record{version};
  write_all(file.get(), written_form(record));
}

}  // namespace talvoren
