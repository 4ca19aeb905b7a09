/*
 * Writes a gzip-compressed tar of a listed release tree through libarchive. open_writer sets up
 * the format and filter on an already open descriptor, and header_for turns each entry's recorded
 * stat data into a header. copy_file_data streams a regular file's bytes after that header.
 * Headers follow the order of the entries, and a file's data must come right after its own header
 * because the header's size bounds it. The writer and headers are freed by their deleters, also
 * when an error is thrown.
 */
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>

#include <memory>

#include "main/error.hpp"
#include "main/fd.hpp"
#include "main/paths.hpp"
#include "main/text.hpp"
#include "publish/pack.hpp"

namespace talvoren::publish {

namespace {

struct ArchiveDeleter {
  void operator()(archive* handle) const { archive_write_free(handle); }
};
using ArchiveWriter = std::unique_ptr<archive, ArchiveDeleter>;

struct EntryDeleter {
  void operator()(archive_entry* entry) const { archive_entry_free(entry); }
};
using ArchiveEntry = std::unique_ptr<archive_entry, EntryDeleter>;

constexpr std::size_t kCopyBuffer = 65536;

// ARCHIVE_WARN and better results pass; only results below it throw, with libarchive's message
// when it has one.
void check(archive* writer, int result) {
  if (result < ARCHIVE_WARN) {
    const char* text = archive_error_string(writer);
    throw LauncherError(text ? text : "archive writer failed");
  }
}

ArchiveWriter open_writer(int fd) {
  ArchiveWriter writer(archive_write_new());
  if (!writer) throw LauncherError("out of memory");
  // Restricted pax: plain ustar headers, with an extension header only for
  // what ustar cannot hold (long names, large sizes).
  check(writer.get(), archive_write_set_format_pax_restricted(writer.get()));
  check(writer.get(), archive_write_add_filter_gzip(writer.get()));
  // No time in the gzip header, so republishing the same tree is idempotent.
  check(writer.get(), archive_write_set_filter_option(writer.get(), "gzip", "timestamp", nullptr));
  check(writer.get(), archive_write_open_fd(writer.get(), fd));
  return writer;
}

ArchiveEntry header_for(const TreeEntry& entry) {
  ArchiveEntry header(archive_entry_new());
  if (!header) throw LauncherError("out of memory");
  archive_entry_copy_pathname(header.get(), entry.path.c_str());
  archive_entry_set_perm(header.get(), entry.status.st_mode & 0777);
  // Seconds only, with nanoseconds zeroed, so identical trees give identical headers.
  archive_entry_set_mtime(header.get(), entry.status.st_mtim.tv_sec, 0);
  // Owner and group are always written as 0, whoever owns the files.
  archive_entry_set_uid(header.get(), 0);
  archive_entry_set_gid(header.get(), 0);
  switch (entry.kind) {
    case TreeEntry::Kind::directory:
      archive_entry_set_filetype(header.get(), AE_IFDIR);
      break;
    case TreeEntry::Kind::symlink:
      archive_entry_set_filetype(header.get(), AE_IFLNK);
      archive_entry_copy_symlink(header.get(), entry.link_target.c_str());
      break;
    case TreeEntry::Kind::file:
      archive_entry_set_filetype(header.get(), AE_IFREG);
      // The size comes from the stat made when the tree was listed; copy_file_data holds the file
      // to it.
      archive_entry_set_size(header.get(), entry.status.st_size);
      break;
  }
  return header;
}

// Copies the file's data; its length must still be the one in the header,
// or the archive would silently hold something else.
void copy_file_data(archive* writer, const std::string& path, const TreeEntry& entry) {
  Fd file = open_file(path, O_RDONLY);
  std::unique_ptr<char[]> buffer(new char[kCopyBuffer]);
  off_t copied = 0;
  while (const std::size_t got = read_some(file.get(), buffer.get(), kCopyBuffer)) {
    copied += static_cast<off_t>(got);
    // Stops before writing a chunk that goes past the header's size: with 100 in the header and
    // 150 bytes read, copied becomes 150 and nothing of that chunk is written; the check below
    // then throws.
    if (copied > entry.status.st_size) break;
    const la_ssize_t written = archive_write_data(writer, buffer.get(), got);
    if (written < 0) check(writer, static_cast<int>(written));
  }
  if (copied != entry.status.st_size)
    throw LauncherError("'" + display_form(entry.path) + "' changed while it was packed");
}

}  // namespace

void write_tar_gz(const std::string& root, const std::vector<TreeEntry>& entries,
                  const std::string& archive_path) {
  Fd out = open_file(archive_path, O_WRONLY | O_CREAT | O_EXCL, 0666);
  // out is declared before writer, so the writer is freed before the descriptor closes.
  ArchiveWriter writer = open_writer(out.get());
  for (const TreeEntry& entry : entries) {
    const ArchiveEntry header = header_for(entry);
    check(writer.get(), archive_write_header(writer.get(), header.get()));
    if (entry.kind == TreeEntry::Kind::file)
      copy_file_data(writer.get(), join_path(root, entry.path), entry);
  }
  // Closing flushes the gzip stream and its trailer; an archive that is not closed is incomplete.
  check(writer.get(), archive_write_close(writer.get()));
}

}  // namespace talvoren::publish
