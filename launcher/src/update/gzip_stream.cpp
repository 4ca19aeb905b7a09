/*
 * Decodes one gzip member with zlib. read() inflates into the caller's buffer and refills the
 * input buffer from the file whenever it is used up. A fault found after some output is kept and
 * thrown on the next call.
 */
#include "update/gzip_stream.hpp"

#include <cstring>
#include <utility>

namespace talvoren {
namespace {

// 16 + 15: a gzip wrapper only (no zlib or raw streams), the largest window.
constexpr int kGzipWindowBits = 16 + MAX_WBITS;

// A trailer fault shares its return code with other data errors, so zlib's message text is what
// tells them apart.
bool is_trailer_fault(const char* zlib_message) {
  if (zlib_message == nullptr) return false;
  return std::strcmp(zlib_message, "incorrect data check") == 0 ||
         std::strcmp(zlib_message, "incorrect length check") == 0;
}

}  // namespace

GzipReader::GzipReader(Fd file)
    : file_(std::move(file)), input_(std::make_unique<unsigned char[]>(kInputSize)) {
  if (inflateInit2(&stream_, kGzipWindowBits) != Z_OK) throw LauncherError("out of memory");
  // Asking for the header lets a fault be placed in it or after it.
  inflateGetHeader(&stream_, &header_);
}

GzipReader::~GzipReader() { inflateEnd(&stream_); }

bool GzipReader::refill() {
  const std::size_t got = read_some(file_.get(), reinterpret_cast<char*>(input_.get()), kInputSize);
  stream_.next_in = input_.get();
  stream_.avail_in = static_cast<uInt>(got);
  return got > 0;
}

std::string GzipReader::describe_fault(int code) const {
  if (code == Z_MEM_ERROR) return "out of memory";
  // header_.done becomes 1 only after the whole gzip header is parsed, so any earlier fault lies
  // in the header.
  if (header_.done != 1) return "invalid gzip header";
  if (is_trailer_fault(stream_.msg)) return "corrupt gzip stream does not have a matching checksum";
  return "corrupt deflate stream";
}

std::size_t GzipReader::read(char* out, std::size_t size) {
  if (pending_fault_) throw StreamError(*pending_fault_);
  if (ended_ || size == 0) return 0;
  stream_.next_out = reinterpret_cast<unsigned char*>(out);
  stream_.avail_out = static_cast<uInt>(size);
  std::optional<std::string> fault;
  while (stream_.avail_out > 0) {
    // An empty read before Z_STREAM_END means a truncated member if the header was complete, and a
    // bad header if it was not.
    if (stream_.avail_in == 0 && !refill()) {
      fault = header_.done == 1 ? "unexpected end of gzip stream" : "invalid gzip header";
      break;
    }
    const int code = inflate(&stream_, Z_NO_FLUSH);
    if (code == Z_STREAM_END) {
      ended_ = true;
      break;
    }
    if (code != Z_OK && code != Z_BUF_ERROR) {
      fault = describe_fault(code);
      break;
    }
  }
  const std::size_t produced = size - stream_.avail_out;
  // Decoded bytes go out first. For example, 500 bytes followed by a corrupt block returns 500,
  // and the next call throws.
  if (fault) {
    if (produced == 0) throw StreamError(*fault);
    pending_fault_ = std::move(fault);
  }
  return produced;
}

}  // namespace talvoren
