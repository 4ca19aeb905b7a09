/*
 * Builds tar, pax, gzip and zip archives byte by byte in memory for extraction tests, and inspects
 * what an extraction left behind. A tar header is a 512-byte block filled field by field with
 * octal numbers and a checksum computed over the finished block. tar_member appends the data
 * padded to whole blocks, and tar_archive concatenates members and closes them with two zero
 * blocks. A zip is written as local headers each followed by its data, then a central directory
 * repeating the same header fields, then an end record pointing at that directory. The helpers
 * after the builders run extract_archive and report the resulting tree and file modes.
 */
#include "support/archive_builder.hpp"

#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace talvoren::testing {
namespace {

// Overwrites at most `width` bytes at `offset` with the start of `text`, and the block keeps its
// length. A shorter text leaves the rest of the field untouched, which is zeros in a fresh block.
// A longer text is cut, so a 100-byte name fills its field with no terminator.
void put_field(std::string& block, std::size_t offset, std::size_t width, std::string_view text) {
  block.replace(offset, std::min(width, text.size()), text.substr(0, width));
}

void put_octal(std::string& block, std::size_t offset, std::size_t width, long long value) {
  char text[32];
  // Zero-pads to width-1 digits and leaves the last byte of the field as it was, so mode 0644 in
  // an 8-byte field becomes "0000644" followed by NUL. A value needing more digits keeps only its
  // leading ones.
  std::snprintf(text, sizeof text, "%0*llo", static_cast<int>(width - 1), value);
  put_field(block, offset, width - 1, text);
}

std::string padded(std::string data) {
  // Rounds up to a multiple of 512: 700 bytes become 1024, 512 stays 512, and empty data stays
  // empty.
  data.resize((data.size() + 511) / 512 * 512, '\0');
  return data;
}

// `window_bits` picks the zlib wrapper: -MAX_WBITS gives raw deflate for zip, and 16+MAX_WBITS
// adds a gzip header and trailer.
std::string deflate_raw(std::string_view data, int window_bits) {
  z_stream stream{};
  if (deflateInit2(&stream, 6, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2");
  // The buffer is sized from deflateBound plus slack, so a single Z_FINISH call must finish the
  // stream; any other result throws.
  std::string out(deflateBound(&stream, data.size()) + 32, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  if (deflate(&stream, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// Writes the value little-endian, as zip requires; only the low 16 bits are kept.
void put16(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v & 0xff);
  out += static_cast<char>((v >> 8) & 0xff);
}
void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xffff);
  put16(out, v >> 16);
}

}  // namespace

// The offsets follow the ustar layout: name 0, mode 100, uid and gid 108/116 (both fixed at 1000),
// size 124, mtime 136, checksum 148, type 156, link name 157, magic 257, version 263.
std::string tar_header(const TarMember& member) {
  std::string block(512, '\0');
  put_field(block, 0, 100, member.name);
  put_octal(block, 100, 8, member.mode);
  put_octal(block, 108, 8, 1000);
  put_octal(block, 116, 8, 1000);
  put_octal(block, 124, 12, static_cast<long long>(member.data.size()));
  put_octal(block, 136, 12, member.mtime);
  block[156] = member.type;
  put_field(block, 157, 100, member.link);
  if (member.gnu_magic) {
    // The GNU magic is 8 bytes and covers both the magic and the version fields.
    put_field(block, 257, 8, std::string_view("ustar  \0", 8));
  } else {
    put_field(block, 257, 6, std::string_view("ustar\0", 6));
    put_field(block, 263, 2, "00");
  }
  // The checksum sums every byte of the block, with the 8 checksum bytes counted as spaces.
  // checksum_delta is then added, so a test can store a deliberately wrong value.
  long long sum = 0;
  for (std::size_t i = 0; i < 512; ++i)
    sum += (i >= 148 && i < 156) ? ' ' : static_cast<unsigned char>(block[i]);
  sum += member.checksum_delta;
  char text[16];
  // The value is written as six octal digits, then NUL and a space at 154 and 155.
  std::snprintf(text, sizeof text, "%06llo", sum);
  put_field(block, 148, 8, std::string_view(text, 6));
  block[154] = '\0';
  block[155] = ' ';
  return block;
}

std::string tar_member(const TarMember& member) { return tar_header(member) + padded(member.data); }

std::string pax_member(char type, const std::vector<std::pair<std::string, std::string>>& records) {
  std::string body;
  for (const auto& [key, value] : records) {
    const std::string tail = " " + key + "=" + value + "\n";
    // A record reads "<length> key=value\n", where the length counts its own digits. For tail "
    // path=a\n" (8 bytes), 9 fits at once, giving "9 path=a\n". For a 9-byte tail, 10 fails
    // (2+9=11) and 11 fits.
    std::size_t length = tail.size() + 1;
    while (std::to_string(length).size() + tail.size() != length) ++length;
    body += std::to_string(length) + tail;
  }
  TarMember header{.name = "PaxHeader", .data = body, .type = type};
  return tar_member(header);
}

std::string zero_block() { return std::string(512, '\0'); }

std::string tar_archive(const std::vector<std::string>& members) {
  std::string out;
  for (const std::string& member : members) out += member;
  return out + zero_block() + zero_block();
}

std::string gzip_bytes(std::string_view data) { return deflate_raw(data, 16 + MAX_WBITS); }

std::string zip_archive(const std::vector<ZipMember>& members) {
  std::string out, directory;
  for (const ZipMember& m : members) {
    // A given `crc` replaces the true CRC-32 of the uncompressed data, so a test can plant a
    // mismatch.
    const std::uint32_t crc = m.crc.value_or(
        crc32(0, reinterpret_cast<const Bytef*>(m.data.data()), static_cast<uInt>(m.data.size())));
    // Only method 8 is compressed. Any other method number stores the data unchanged, while the
    // header still names that method.
    const std::string stored = m.method == 8 ? deflate_raw(m.data, -MAX_WBITS) : m.data;
    // The offset of this local header, which the central directory entry points back to. All
    // offsets and sizes are 32-bit.
    const auto offset = static_cast<std::uint32_t>(out.size());
    std::string common;  // version needed .. name length, shared by both headers
    put16(common, 20);
    put16(common, m.flags);
    put16(common, m.method);
    put16(common, 0);     // time
    put16(common, 0x21);  // date: 1980-01-01
    put32(common, crc);
    put32(common, static_cast<std::uint32_t>(stored.size()));
    // Compressed size first, then uncompressed size.
    put32(common, static_cast<std::uint32_t>(m.data.size()));
    put16(common, static_cast<std::uint32_t>(m.name.size()));
    put16(common, 0);  // extra length
    put32(out, 0x04034b50);
    out += common + m.name + stored;
    // A central directory entry: signature and version made by, the same fields as the local
    // header, then comment, disk, attributes and the local offset.
    put32(directory, 0x02014b50);
    put16(directory, 0x031e);  // made by: Unix
    directory += common;
    put16(directory, 0);  // comment length
    put16(directory, 0);  // disk
    put16(directory, 0);  // internal attributes
    // External attributes are zero, so no Unix mode bits are recorded.
    put32(directory, 0);  // external attributes
    put32(directory, offset);
    directory += m.name;
  }
  const auto directory_offset = static_cast<std::uint32_t>(out.size());
  out += directory;
  // End record: disk numbers 0, entry counts for this disk and in total (cut to 16 bits),
  // directory size and offset, and no comment.
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, static_cast<std::uint32_t>(members.size()));
  put16(out, static_cast<std::uint32_t>(members.size()));
  put32(out, static_cast<std::uint32_t>(directory.size()));
  put32(out, directory_offset);
  put16(out, 0);
  return out;
}

}  // namespace talvoren::testing

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "main/error.hpp"
#include "update/extract.hpp"

namespace talvoren::testing {

std::vector<std::string> list_tree(const std::string& root) {
  namespace fs = std::filesystem;
  std::vector<std::string> paths;
  // The iterator does not descend into directory symlinks, and the symlink test comes first, so a
  // link to a directory is listed as "l". The iterator throws if `root` cannot be opened.
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    const std::string relative = it->path().lexically_relative(root).string();
    if (it->is_symlink()) {
      // The link target is shown as stored, not resolved.
      paths.push_back("l " + relative + " -> " + fs::read_symlink(it->path()).string());
    } else if (it->is_directory()) {
      paths.push_back("d " + relative);
    } else {
      paths.push_back("f " + relative);
    }
  }
  // Sorting makes the result independent of directory order.
  std::sort(paths.begin(), paths.end());
  return paths;
}

std::string extract_error(const std::string& archive, const std::string& destination,
                          const std::string& artifact_name) {
  try {
    extract_archive(archive, destination, artifact_name);
    return "";
  } catch (const LauncherError& error) {
    return error.message();
  }
}

unsigned mode_of(const std::string& path) {
  struct stat info;
  // lstat gives a symlink its own mode, and the mask keeps permission, setuid, setgid and sticky
  // bits.
  if (::lstat(path.c_str(), &info) != 0) throw std::runtime_error("lstat " + path);
  return info.st_mode & 07777;
}

}  // namespace talvoren::testing
