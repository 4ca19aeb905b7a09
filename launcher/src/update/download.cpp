#include "update/download.hpp"

#include <fcntl.h>

#include <string_view>

#include "main/fd.hpp"
#include "net/http.hpp"

namespace talvoren {

void download_to_file(const std::string& url, const std::string& path) {
  net::HttpResponse response = net::http_get(url);
  Fd file = open_file(path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
  char buffer[8192];
  while (std::size_t count = response.read(buffer, sizeof buffer))
    write_all(file.get(), std::string_view(buffer, count));
}

}  // namespace talvoren
