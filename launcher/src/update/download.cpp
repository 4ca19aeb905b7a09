#include "update/download.hpp"

#include <fcntl.h>

#include <string_view>

#include "main/fd.hpp"
#include "net/http.hpp"

namespace talvoren {

void download_to_file(const std::string& url, const std::string& path) {
  net::HttpResponse response = net::http_get(url);
  Fd file = open_file(path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
  // At most 8192 bytes per write, straight from the response's own buffer
  // (one copy of the body fewer than reading into a buffer of ours).
  constexpr std::size_t kChunk = 8192;
  for (std::string_view chunk; !(chunk = response.read_view(kChunk)).empty();)
    write_all(file.get(), chunk);
}

}  // namespace talvoren
