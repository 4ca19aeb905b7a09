#pragma once

#include <zlib.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "main/error.hpp"
#include "main/fd.hpp"

namespace talvoren {

// A fault in the compressed stream itself. Callers that wrap other failures
// in messages of their own let this one through unchanged.
class StreamError : public LauncherError {
 public:
  using LauncherError::LauncherError;
};

// Decodes the first gzip member of an open file, pulled in pieces. The file
// is read through one 32768-byte buffer; decoding stops at the end of the
// first member, so nothing after it is ever decoded or checked.
class GzipReader {
 public:
  explicit GzipReader(Fd file);
  GzipReader(const GzipReader&) = delete;
  GzipReader& operator=(const GzipReader&) = delete;
  ~GzipReader();

  // Fills up to `size` bytes of `out`; returns 0 once the member has ended
  // and its trailer matched. Throws StreamError for a bad header, corrupt
  // deflate data, a trailer mismatch or a file that ends inside the member,
  // and LauncherError when reading the file fails. Bytes decoded before a
  // fault are returned first; the fault is thrown on the next call.
  std::size_t read(char* out, std::size_t size);

 private:
  static constexpr std::size_t kInputSize = 32768;

  bool refill();
  std::string describe_fault(int code) const;

  Fd file_;
  z_stream stream_{};
  gz_header header_{};
  std::unique_ptr<unsigned char[]> input_;
  bool ended_ = false;
  std::optional<std::string> pending_fault_;
};

}  // namespace talvoren
