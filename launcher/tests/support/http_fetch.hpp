#pragma once

#include <cstddef>
#include <string>

#include "net/http.hpp"

namespace talvoren::testing {

// The rest of a response's body, read `piece` bytes at a time.
std::string read_all(net::HttpResponse& response, std::size_t piece = 8192);

// The whole body of a GET of `url`.
std::string get_body(const std::string& url);

// The message of the failure of a GET and a full body read, or "(no failure)".
std::string failure_of(const std::string& url);

}  // namespace talvoren::testing
