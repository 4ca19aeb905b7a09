// Parses the input alone and against a fixed base; whatever parses must
// serialize to an href that parses back to itself, and a failure must carry
// one of the user-facing texts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "net/url.hpp"

namespace {

using talvoren::net::parse_url;
using talvoren::net::Url;
using talvoren::net::UrlFailure;

void check(std::string_view input, const Url* base) {
  UrlFailure failure{};
  const std::optional<Url> url = parse_url(input, base, &failure);
  if (!url) {
    if (failure.text.empty() || failure.identifier.empty()) std::abort();
    return;
  }
  const std::optional<Url> again = parse_url(url->href());
  if (!again || again->href() != url->href()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::optional<Url> base = parse_url("https://user:pw@example.com:8080/a/b/c?q#f");
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  check(input, nullptr);
  check(input, &*base);
  return 0;
}
