/*
 * Writes a zip of a listed release tree through libzip. Entries are only registered while the
 * archive is open, and libzip writes the file when zip_close runs. Until that close succeeds,
 * ZipWriter's deleter discards the archive, so an error thrown from any entry leaves nothing
 * written by libzip.
 */
#include <zip.h>

#include <memory>

#include "main/error.hpp"
#include "main/paths.hpp"
#include "main/text.hpp"
#include "publish/pack.hpp"

namespace talvoren::publish {

namespace {

// Discards an archive that was not closed: nothing is written then.
struct ZipDiscarder {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
using ZipWriter = std::unique_ptr<zip_t, ZipDiscarder>;

[[noreturn]] void throw_zip_error(zip_t* archive) { throw LauncherError(zip_strerror(archive)); }

ZipWriter create_zip(const std::string& path) {
  int code = 0;
  // ZIP_EXCL makes the open fail when the file already exists; the failure comes back as a code,
  // which is turned into text below.
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_EXCL, &code);
  if (!archive) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    const std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    throw LauncherError(text);
  }
  return ZipWriter(archive);
}

zip_int64_t add_file(zip_t* archive, const std::string& root, const TreeEntry& entry) {
  zip_source_t* source = zip_source_file(archive, join_path(root, entry.path).c_str(), 0, -1);
  if (!source) throw_zip_error(archive);
  const zip_int64_t index = zip_file_add(archive, entry.path.c_str(), source, ZIP_FL_ENC_GUESS);
  // When zip_file_add fails, the source is still the caller's to free.
  if (index < 0) {
    zip_source_free(source);
    throw_zip_error(archive);
  }
  return index;
}

// Keeps the Unix mode and the time for readers that honour them.
void set_attributes(zip_t* archive, zip_uint64_t index, const TreeEntry& entry) {
  // Type and permission bits go in the high 16 bits of the external attributes, where Unix readers
  // look: a regular 0755 file becomes 0100755 << 16.
  const zip_uint32_t mode = entry.status.st_mode & (S_IFMT | 0777);
  if (zip_file_set_external_attributes(archive, index, 0, ZIP_OPSYS_UNIX, mode << 16) < 0 ||
      zip_file_set_mtime(archive, index, entry.status.st_mtim.tv_sec, 0) < 0)
    throw_zip_error(archive);
}

}  // namespace

void write_zip(const std::string& root, const std::vector<TreeEntry>& entries,
               const std::string& archive_path) {
  ZipWriter writer = create_zip(archive_path);
  for (const TreeEntry& entry : entries) {
    zip_int64_t index = -1;
    if (entry.kind == TreeEntry::Kind::symlink)
      throw LauncherError("symbolic link '" + display_form(entry.path) +
                          "' cannot be stored in a zip archive; publish as tar.gz");
    if (entry.kind == TreeEntry::Kind::directory) {
      index = zip_dir_add(writer.get(), entry.path.c_str(), ZIP_FL_ENC_GUESS);
      if (index < 0) throw_zip_error(writer.get());
    } else {
      index = add_file(writer.get(), root, entry);
    }
    set_attributes(writer.get(), static_cast<zip_uint64_t>(index), entry);
  }
  if (zip_close(writer.get()) != 0) throw_zip_error(writer.get());
  // A successful zip_close frees the archive, so the pointer is released rather than passed to
  // zip_discard.
  writer.release();
}

}  // namespace talvoren::publish
