#include "update/tar_reader.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <locale.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <exception>
#include <string>

#include "main/error.hpp"

namespace talvoren {
namespace {

constexpr std::size_t kChunkSize = 8192;

struct ArchiveFree {
  void operator()(archive* reader) const { archive_read_free(reader); }
};

// The reader turns pax names (UTF-8 by definition) into the thread's locale
// charset; under the plain "C" locale every non-ASCII name would fail. A
// UTF-8 locale for this thread only keeps those names intact while the
// process locale stays untouched. Ustar and GNU names are not converted.
class Utf8LocaleScope {
 public:
  Utf8LocaleScope() : locale_(newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0))) {
    if (locale_ != static_cast<locale_t>(0)) previous_ = uselocale(locale_);
  }
  Utf8LocaleScope(const Utf8LocaleScope&) = delete;
  Utf8LocaleScope& operator=(const Utf8LocaleScope&) = delete;
  ~Utf8LocaleScope() {
    if (locale_ == static_cast<locale_t>(0)) return;
    uselocale(previous_);
    freelocale(locale_);
  }

 private:
  locale_t locale_;
  locale_t previous_ = static_cast<locale_t>(0);
};

std::string checked_text(const char* text) { return text != nullptr ? text : ""; }

TarEntry::Kind entry_kind(archive_entry* entry) {
  if (archive_entry_hardlink(entry) != nullptr) return TarEntry::Kind::kHardLink;
  switch (archive_entry_filetype(entry)) {
    case AE_IFDIR:
      return TarEntry::Kind::kDirectory;
    case AE_IFLNK:
      return TarEntry::Kind::kSymlink;
    default:
      // Devices, FIFOs and unknown types are all written as regular files.
      return TarEntry::Kind::kFile;
  }
}

TarEntry make_entry(archive_entry* entry) {
  const char* path = archive_entry_pathname(entry);
  if (path == nullptr) throw LauncherError("tar entry has no readable path");
  TarEntry result;
  result.kind = entry_kind(entry);
  result.path = path;
  if (result.kind == TarEntry::Kind::kHardLink)
    result.link_name = checked_text(archive_entry_hardlink(entry));
  if (result.kind == TarEntry::Kind::kSymlink)
    result.link_name = checked_text(archive_entry_symlink(entry));
  result.mode = archive_entry_perm(entry);
  if (archive_entry_mtime_is_set(entry))
    result.mtime = timespec{archive_entry_mtime(entry), archive_entry_mtime_nsec(entry)};
  result.size = archive_entry_size(entry);
  result.sparse = archive_entry_sparse_count(entry) > 0;
  return result;
}

}  // namespace

struct TarReader::State {
  explicit State(GzipReader& gzip) : source(gzip) {}

  Utf8LocaleScope locale_scope;  // first: the reader picks its charset when created
  GzipReader& source;
  std::unique_ptr<archive, ArchiveFree> reader;
  std::array<char, kChunkSize> chunk;
  std::exception_ptr source_fault;

  // Exceptions must not cross the C library; the fault is kept and rethrown
  // once the call into the reader has returned.
  static la_ssize_t read(archive* reader, void* context, const void** buffer) {
    auto* self = static_cast<State*>(context);
    try {
      *buffer = self->chunk.data();
      return static_cast<la_ssize_t>(self->source.read(self->chunk.data(), self->chunk.size()));
    } catch (...) {
      self->source_fault = std::current_exception();
      archive_set_error(reader, EIO, "read failed");
      return ARCHIVE_FATAL;
    }
  }

  // `status` tells the reader's faults apart where its texts coincide: a
  // header checksum fault is the one it reports as retryable.
  [[noreturn]] void throw_reader_error(int status) {
    if (source_fault) {
      try {
        std::rethrow_exception(source_fault);
      } catch (const StreamError&) {
        throw;
      } catch (const LauncherError& error) {
        throw StreamError(error.message());
      }
    }
    const char* text = archive_error_string(reader.get());
    if (status == ARCHIVE_RETRY) throw LauncherError("archive header checksum mismatch");
    throw LauncherError(text != nullptr ? text : "corrupt tar archive");
  }
};

TarReader::TarReader(GzipReader& source) : state_(std::make_unique<State>(source)) {
  state_->reader.reset(archive_read_new());
  archive* reader = state_->reader.get();
  if (reader == nullptr) throw LauncherError("out of memory");
  // The tar format is set, not detected: no other format and no filter of
  // the reader's own may ever apply, and the first header is judged by the
  // same rules as every later one.
  if (archive_read_set_format(reader, ARCHIVE_FORMAT_TAR) != ARCHIVE_OK ||
      archive_read_open(reader, state_.get(), nullptr, &State::read, nullptr) != ARCHIVE_OK)
    state_->throw_reader_error(ARCHIVE_FATAL);
}

TarReader::~TarReader() = default;

std::optional<TarEntry> TarReader::next() {
  archive_entry* entry = nullptr;
  const int status = archive_read_next_header(state_->reader.get(), &entry);
  // The reader peeks at the block after the end marker; whatever it finds
  // there, a fault of the stream included, is not part of the archive.
  if (status == ARCHIVE_EOF) return std::nullopt;
  if (status != ARCHIVE_OK) state_->throw_reader_error(status);
  return make_entry(entry);
}

std::optional<DataBlock> TarReader::next_block() {
  const void* data = nullptr;
  std::size_t size = 0;
  la_int64_t offset = 0;
  const int status = archive_read_data_block(state_->reader.get(), &data, &size, &offset);
  if (status == ARCHIVE_EOF) return std::nullopt;
  if (status != ARCHIVE_OK) state_->throw_reader_error(status);
  return DataBlock{static_cast<const char*>(data), size, offset};
}

}  // namespace talvoren
