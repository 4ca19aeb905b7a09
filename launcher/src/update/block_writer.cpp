/*
 * Cuts pieces into 8192-byte writes and holds any remainder in block_ until more data or finish()
 * arrives.
 */
#include "update/block_writer.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include "main/fd.hpp"

namespace talvoren {

void BlockWriter::write(std::string_view piece) {
  // A partly held block is topped up first. With 8000 bytes held and a 100-byte piece, all 100 are
  // copied and nothing is written.
  if (held_ > 0) {
    const std::size_t take = std::min(piece.size(), kBlockSize - held_);
    if (take > 0) std::memcpy(block_ + held_, piece.data(), take);
    held_ += take;
    piece.remove_prefix(take);
    if (held_ < kBlockSize) return;
    write_all(fd_, {block_, kBlockSize});
    held_ = 0;
  }
  // Whole blocks go out straight from the piece without a copy.
  for (; piece.size() >= kBlockSize; piece.remove_prefix(kBlockSize))
    write_all(fd_, piece.substr(0, kBlockSize));
  if (!piece.empty()) std::memcpy(block_, piece.data(), piece.size());
  held_ = piece.size();
}

void BlockWriter::finish() {
  if (held_ == 0) return;
  const std::size_t count = std::exchange(held_, 0);
  write_all(fd_, {block_, count});
}

}  // namespace talvoren
