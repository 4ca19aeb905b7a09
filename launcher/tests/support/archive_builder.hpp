#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace talvoren::testing {

// Byte-exact archive fixtures, built by hand so that tests can hold what
// ordinary writers refuse to produce (hostile names, bad checksums, odd types).

struct TarMember {
  std::string name;
  std::string data;
  char type = '0';
  unsigned mode = 0644;
  long long mtime = 1600000000;
  std::string link;
  bool gnu_magic = false;  // "ustar  \0" (GNU) instead of "ustar\0" "00"
  int checksum_delta = 0;  // added to the correct header checksum
};

std::string tar_header(const TarMember& member);
// The header followed by the data padded to whole blocks.
std::string tar_member(const TarMember& member);
// A pax extended ('x') or global ('g') header with its records.
std::string pax_member(char type, const std::vector<std::pair<std::string, std::string>>& records);
// Members followed by the two zero blocks that end an archive.
std::string tar_archive(const std::vector<std::string>& members);
std::string zero_block();

// One gzip member holding `data`.
std::string gzip_bytes(std::string_view data);

struct ZipMember {
  std::string name;
  std::string data;
  std::uint16_t method = 8;          // 0 stored, 8 deflate, anything else as given
  std::uint16_t flags = 0;           // bit 0 encrypted, bit 11 UTF-8 name
  std::optional<std::uint32_t> crc;  // overrides the true CRC-32
};

std::string zip_archive(const std::vector<ZipMember>& members);

}  // namespace talvoren::testing

namespace talvoren::testing {

// Every path under `root`, relative, sorted, links not followed; each with a
// mark: "d " directory, "f " file, "l " symbolic link (with " -> target").
std::vector<std::string> list_tree(const std::string& root);

// Runs the extraction and returns its error message, or "" on success.
std::string extract_error(const std::string& archive, const std::string& destination,
                          const std::string& artifact_name);

// The permission bits (st_mode & 07777) of a path, links not followed.
unsigned mode_of(const std::string& path);

}  // namespace talvoren::testing
