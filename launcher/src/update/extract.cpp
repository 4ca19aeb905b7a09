#include "update/extract.hpp"

#include <string_view>

#include "main/error.hpp"
#include "update/extract_tar.hpp"
#include "update/extract_zip.hpp"

namespace talvoren {
namespace {

enum class ArchiveFormat { kZip, kTarGz };

// The comparison is on the whole text, case-sensitively: a query or a
// fragment after the file name makes the name unsupported.
ArchiveFormat archive_format_for(const std::string& artifact_name) {
  const std::string_view name = artifact_name;
  if (name.ends_with(".zip")) return ArchiveFormat::kZip;
  if (name.ends_with(".tar.gz") || name.ends_with(".tgz")) return ArchiveFormat::kTarGz;
  throw LauncherError("unsupported archive format for '" + artifact_name + "'");
}

}  // namespace

void extract_archive(const std::string& archive_path, const std::string& destination,
                     const std::string& artifact_name) {
  switch (archive_format_for(artifact_name)) {
    case ArchiveFormat::kZip:
      extract_zip(archive_path, destination);
      return;
    case ArchiveFormat::kTarGz:
      extract_tar_gz(archive_path, destination);
      return;
  }
}

}  // namespace talvoren
