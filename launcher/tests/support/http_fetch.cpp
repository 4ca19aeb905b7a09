/*
 * Reads HTTP bodies for tests through net::http_get and HttpResponse::read, turning a
 * LauncherError into its message.
 */
#include "support/http_fetch.hpp"

#include <vector>

#include "main/error.hpp"

namespace talvoren::testing {

std::string read_all(net::HttpResponse& response, std::size_t piece) {
  std::string body;
  std::vector<char> buffer(piece);
  // The loop ends when read returns 0.
  while (std::size_t count = response.read(buffer.data(), buffer.size()))
    body.append(buffer.data(), count);
  return body;
}

std::string get_body(const std::string& url) {
  net::HttpResponse response = net::http_get(url);
  return read_all(response);
}

std::string failure_of(const std::string& url) {
  try {
    get_body(url);
  } catch (const LauncherError& error) {
    return error.message();
  }
  // Reached only when both the GET and the full body read succeeded.
  return "(no failure)";
}

}  // namespace talvoren::testing
