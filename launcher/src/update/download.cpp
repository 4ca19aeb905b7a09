#include "update/download.hpp"

#include <fcntl.h>

#include <string_view>

#include "main/fd.hpp"
#include "net/http.hpp"
#include "update/block_writer.hpp"

namespace talvoren {

void download_to_file(const std::string& url, const std::string& path) {
  net::HttpResponse response = net::http_get(url);
  Fd file = open_file(path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
  // Each piece goes to the file as it arrives, straight from the client's
  // receive buffer (no copy of the body in user space), in writes of 8192
  // bytes at 8192-byte offsets.
  BlockWriter writer(file.get());
  try {
    response.read_each([&](std::string_view piece) { writer.write(piece); });
  } catch (...) {
    writer.finish();  // the bytes received so far stay in the file
    throw;
  }
  writer.finish();
}

}  // namespace talvoren
