/*
 * JsonStream's buffered byte pull: at_end refills only once the buffer is drained, and take
 * advances the line and column counters while keeping the previous position.
 */
#include "metadata/json_stream.hpp"

namespace talvoren::metadata {

namespace {
constexpr std::size_t kBufferSize = 16 * 1024;
}

std::string position_suffix(TextPosition position) {
  return " at line " + std::to_string(position.line) + " column " + std::to_string(position.column);
}

JsonStream::JsonStream(const ByteSource& source) : source_(source), buffer_(kBufferSize) {}

bool JsonStream::at_end() {
  if (next_ == size_ && !source_ended_) refill();
  last_look_found_end_ = next_ == size_;
  return last_look_found_end_;
}

void JsonStream::take() {
  previous_ = position_;
  if (buffer_[next_] == '\n') {
    ++position_.line;
    position_.column = 0;
  } else {
    ++position_.column;
  }
  ++next_;
  ++taken_;
  last_look_found_end_ = false;
}

void JsonStream::refill() {
  next_ = 0;
  size_ = source_(buffer_.data(), buffer_.size());
  // A read of zero bytes ends the source for good, so at_end will not call it again.
  if (size_ == 0) source_ended_ = true;
}

}  // namespace talvoren::metadata
