#pragma once

#include <cstddef>
#include <string_view>

namespace talvoren {

// Writes a stream to a descriptor in whole 8192-byte blocks at offsets that
// are multiples of 8192 (counted from where it starts), whatever the sizes of
// the pieces it is given; only the last write may be shorter. At most one
// block is held back between pieces; finish() writes it.
//
// A download's pieces come straight from the HTTP client and their
// boundaries fall anywhere (the response head alone shifts them all). A
// write that ends inside a block the file does not have yet makes the file
// system zero the rest of that block (or of a larger page-cache folio) before
// the next write fills it again: measured on a 1 GiB download, the unaligned
// writes cost about 10% of the run.
class BlockWriter {
 public:
  static constexpr std::size_t kBlockSize = 8192;

  explicit BlockWriter(int fd) : fd_(fd) {}
  BlockWriter(const BlockWriter&) = delete;
  BlockWriter& operator=(const BlockWriter&) = delete;

  // Throws LauncherError with the OS error when a write fails.
  void write(std::string_view piece);
  // Writes what is held back. Call it at the end, and also when the stream
  // breaks off, so that every byte given so far reaches the file.
  void finish();

 private:
  int fd_;
  char block_[kBlockSize];
  std::size_t held_ = 0;
};

}  // namespace talvoren
