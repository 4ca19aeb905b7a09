#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "main/byte_source.hpp"

namespace talvoren::metadata {

// Where the JSON reader stands in a document. Lines count from 1; the column
// is the number of bytes of the current line read so far, so it names the
// last byte read, and is 0 before the first byte of a line (at the very start,
// or right after a line feed).
struct TextPosition {
  std::uint64_t line = 1;
  std::uint64_t column = 0;
};

// " at line L column C", the suffix of every message the reader produces.
std::string position_suffix(TextPosition position);

// Pulls a document from a ByteSource through a fixed buffer and hands it out
// one byte at a time, counting lines and columns. The source is asked for more
// only when the buffer is used up, and never again once it has ended.
class JsonStream {
 public:
  explicit JsonStream(const ByteSource& source);
  JsonStream(const JsonStream&) = delete;
  JsonStream& operator=(const JsonStream&) = delete;

  // True when the source has ended and every byte has been taken.
  bool at_end();
  // The next byte, not yet taken. Only valid after at_end() returned false.
  const char& peek() const { return buffer_[next_]; }
  // Takes the next byte. Only valid after at_end() returned false.
  void take();

  std::uint64_t taken() const { return taken_; }
  // The position after the last byte taken.
  TextPosition position() const { return position_; }
  // The position before the last byte taken.
  TextPosition before_last() const { return previous_; }
  // True when the last look (at_end) found the end.
  bool last_look_found_end() const { return last_look_found_end_; }

 private:
  void refill();

  const ByteSource& source_;
  std::vector<char> buffer_;
  std::size_t next_ = 0;
  std::size_t size_ = 0;
  bool source_ended_ = false;
  bool last_look_found_end_ = false;
  std::uint64_t taken_ = 0;
  TextPosition position_;
  TextPosition previous_;
};

}  // namespace talvoren::metadata
