// Developer tool: url-parse INPUT [BASE] prints the URL's serialization, or
// "{identifier}: {text}" and exit status 1 when it does not parse.
#include <cstdio>
#include <optional>
#include <string>

#include "net/url.hpp"

namespace {

int report(const talvoren::net::UrlFailure& failure) {
  std::printf("%.*s: %.*s\n", static_cast<int>(failure.identifier.size()),
              failure.identifier.data(), static_cast<int>(failure.text.size()),
              failure.text.data());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  using talvoren::net::parse_url;
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: url-parse INPUT [BASE]\n");
    return 2;
  }
  talvoren::net::UrlFailure failure{};
  std::optional<talvoren::net::Url> base;
  if (argc == 3) {
    base = parse_url(argv[2], nullptr, &failure);
    if (!base) return report(failure);
  }
  const std::optional<talvoren::net::Url> url =
      parse_url(argv[1], base ? &*base : nullptr, &failure);
  if (!url) return report(failure);
  std::printf("%s\n", url->href().c_str());
  return 0;
}
