#include "update/extract_zip.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <zip.h>

#include <array>
#include <cerrno>
#include <memory>

#include "main/error.hpp"
#include "main/fd.hpp"
#include "main/paths.hpp"
#include "main/text.hpp"

namespace talvoren {
namespace {

constexpr std::size_t kCopyBufferSize = 8192;

struct ZipCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using ZipArchive = std::unique_ptr<zip_t, ZipCloser>;
using ZipFile = std::unique_ptr<zip_file_t, ZipFileCloser>;

// Sorts libzip's error codes into the message families the launcher reports.
std::string zip_error_message(zip_error_t* error) {
  switch (zip_error_code_zip(error)) {
    case ZIP_ER_CRC:
      return "Invalid checksum";
    case ZIP_ER_ZLIB:
    case ZIP_ER_COMPRESSED_DATA:
      return "corrupt deflate stream";
    case ZIP_ER_NOPASSWD:
    case ZIP_ER_WRONGPASSWD:
      return "unsupported Zip archive: Password required to decrypt file";
    case ZIP_ER_COMPNOTSUPP:
      return "unsupported Zip archive: Compression method not supported";
    case ZIP_ER_ENCRNOTSUPP:
      return "unsupported Zip archive: Encryption method not supported";
    case ZIP_ER_MULTIDISK:
      return "unsupported Zip archive: Multi-disk zip archives not supported";
    case ZIP_ER_MEMORY:
      return "out of memory";
    case ZIP_ER_READ:
    case ZIP_ER_SEEK:
    case ZIP_ER_TELL:
    case ZIP_ER_OPEN:
    case ZIP_ER_CLOSE: {
      const int system_error = zip_error_code_system(error);
      if (system_error != 0) return "i/o error: " + os_error_text(system_error);
      return std::string("i/o error: ") + zip_error_strerror(error);
    }
    default:
      return std::string("invalid Zip archive: ") + zip_error_strerror(error);
  }
}

[[noreturn]] void throw_zip_error(zip_error_t* error) {
  throw LauncherError(zip_error_message(error));
}

[[noreturn]] void throw_zip_error_code(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string message = zip_error_message(&error);
  zip_error_fini(&error);
  throw LauncherError(message);
}

ZipArchive open_zip(const std::string& archive_path) {
  Fd file = open_file(archive_path, O_RDONLY);
  int code = 0;
  zip_t* archive = zip_fdopen(file.get(), 0, &code);
  if (archive == nullptr) throw_zip_error_code(code);
  file.release();  // libzip owns the descriptor from here on
  return ZipArchive(archive);
}

std::string parent_of(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

// mkdir -p: 0777 before the umask, an existing directory is fine. Parents are
// only created when the directory itself cannot be, so "a/../b" makes "a".
void create_directories(const std::string& path) {
  if (::mkdir(path.c_str(), 0777) == 0) return;
  int error = errno;
  if (error == ENOENT) {
    create_directories(parent_of(path));
    if (::mkdir(path.c_str(), 0777) == 0) return;
    error = errno;
  }
  struct stat info;
  if (error == EEXIST && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return;
  throw_os_error(error);
}

bool is_directory_marker(std::string_view name) {
  return !name.empty() && (name.back() == '/' || name.back() == '\\');
}

// Stored and deflate are the only methods a release may use, even where
// libzip could decode more; encryption is never accepted (no password).
void check_entry_readable(zip_t* archive, zip_uint64_t index) {
  zip_stat_t info;
  zip_stat_init(&info);
  if (zip_stat_index(archive, index, 0, &info) != 0) throw_zip_error(zip_get_error(archive));
  if ((info.valid & ZIP_STAT_ENCRYPTION_METHOD) && info.encryption_method != ZIP_EM_NONE)
    throw_zip_error_code(ZIP_ER_NOPASSWD);
  if ((info.valid & ZIP_STAT_COMP_METHOD) && info.comp_method != ZIP_CM_STORE &&
      info.comp_method != ZIP_CM_DEFLATE)
    throw_zip_error_code(ZIP_ER_COMPNOTSUPP);
}

ZipFile open_entry(zip_t* archive, zip_uint64_t index) {
  check_entry_readable(archive, index);
  zip_file_t* file = zip_fopen_index(archive, index, 0);
  if (file == nullptr) throw_zip_error(zip_get_error(archive));
  return ZipFile(file);
}

// Names follow the format's rule: UTF-8 when flagged (invalid sequences shown
// as U+FFFD), code page 437 otherwise; the strict mode does the CP437 part.
std::string entry_name(zip_t* archive, zip_uint64_t index) {
  const char* name = zip_get_name(archive, index, ZIP_FL_ENC_STRICT);
  if (name == nullptr) throw_zip_error(zip_get_error(archive));
  return display_form(name);
}

// The CRC is checked when the end of the data is read, so a mismatch is
// reported after every byte has been written.
void copy_entry_data(zip_file_t* entry, int out, std::array<char, kCopyBufferSize>& buffer) {
  for (;;) {
    const zip_int64_t got = zip_fread(entry, buffer.data(), buffer.size());
    if (got < 0) throw_zip_error(zip_file_get_error(entry));
    if (got == 0) return;
    write_all(out, std::string_view(buffer.data(), static_cast<std::size_t>(got)));
  }
}

void extract_entry(zip_t* archive, zip_uint64_t index, const std::string& destination,
                   std::array<char, kCopyBufferSize>& buffer) {
  ZipFile entry = open_entry(archive, index);
  const std::string name = entry_name(archive, index);
  const std::optional<std::string> relative = zip_safe_relative_path(name);
  if (!relative) throw LauncherError("zip entry '" + name + "' is not safe to extract");
  const std::string target = join_path(destination, *relative);
  if (is_directory_marker(name)) {
    create_directories(target);
    return;
  }
  create_directories(parent_of(target));
  // O_NOFOLLOW: a file is never written through a link standing at its name.
  Fd out = open_file(target, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0666);
  copy_entry_data(entry.get(), out.get(), buffer);
}

}  // namespace

std::optional<std::string> zip_safe_relative_path(std::string_view name) {
  if (name.find('\0') != std::string_view::npos) return std::nullopt;
  if (name.starts_with('/')) return std::nullopt;
  long depth = 0;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view component = name.substr(start, end - start);
    if (component == "..") {
      if (--depth < 0) return std::nullopt;
    } else if (!component.empty() && component != ".") {
      ++depth;
    }
    start = end + 1;
  }
  return std::string(name);
}

void extract_zip(const std::string& archive_path, const std::string& destination) {
  ZipArchive archive = open_zip(archive_path);
  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  auto buffer = std::make_unique<std::array<char, kCopyBufferSize>>();
  for (zip_int64_t i = 0; i < count; ++i)
    extract_entry(archive.get(), static_cast<zip_uint64_t>(i), destination, *buffer);
}

}  // namespace talvoren
