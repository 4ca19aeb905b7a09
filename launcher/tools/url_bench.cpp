// Benchmark: times parse_url on inputs of growing size and several shapes,
// and prints one row per shape and size with the time per input byte, which
// stays flat when parsing is linear in the input's length.
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

#include "net/url.hpp"

namespace {

// One benchmark case: make builds an input of at least the requested byte count, and base, when
// set, is parsed once and passed to every parse of that shape.
struct Shape {
  const char* name;
  const char* base;  // nullptr: parsed alone
  std::function<std::string(std::size_t)> make;
};

// Appends whole units until the size is reached, so the result can overshoot by less than one
// unit: "ab/" for 65536 gives 21846 units, which is 65538 bytes.
std::string repeat(const std::string& unit, std::size_t size) {
  std::string out;
  while (out.size() < size) out += unit;
  return out;
}

// Only the parse call sits between the two clock reads; the failure note is printed after the end
// time is taken, so it is not counted.
double seconds_to_parse(const std::string& input, const talvoren::net::Url* base) {
  const auto start = std::chrono::steady_clock::now();
  const auto url = talvoren::net::parse_url(input, base);
  const auto end = std::chrono::steady_clock::now();
  if (!url) std::printf("  (did not parse)\n");
  return std::chrono::duration<double>(end - start).count();
}

}  // namespace

int main() {
  const Shape shapes[] = {
      {"path segments", nullptr, [](std::size_t n) { return "https://h/" + repeat("ab/", n); }},
      {"dot-dot segments", nullptr,
       [](std::size_t n) { return "https://h/" + repeat("a/../b/./", n); }},
      {"relative, dot-dot", "https://h/a/b/c", [](std::size_t n) { return repeat("../x/", n); }},
      {"encoded path", nullptr, [](std::size_t n) { return "https://h/" + repeat("<é>", n); }},
      {"query", nullptr, [](std::size_t n) { return "https://h/?" + repeat("k=v 'x'&", n); }},
      {"fragment", nullptr, [](std::size_t n) { return "https://h/#" + repeat("f `g`", n); }},
      {"userinfo with @s", nullptr,
       [](std::size_t n) { return "https://" + repeat("u:p@", n) + "h/"; }},
      {"ASCII host", nullptr, [](std::size_t n) { return "https://" + repeat("ab.", n) + "com/"; }},
      {"IDNA host", nullptr,
       [](std::size_t n) { return "https://" + repeat("bücher.", n) + "de/"; }},
      {"opaque path", nullptr, [](std::size_t n) { return "data:" + repeat("a b,", n); }},
      {"whitespace", nullptr, [](std::size_t n) { return "https://h/" + repeat("a\t\n", n); }},
  };
  std::printf("%-20s %10s %10s %8s\n", "shape", "bytes", "ms", "ns/byte");
  for (const Shape& shape : shapes) {
    std::optional<talvoren::net::Url> base;
    // The base is parsed outside the timed region.
    if (shape.base != nullptr) base = talvoren::net::parse_url(shape.base);
    // Four sizes from 64 KiB to 4 MiB, each four times the last, so a parser quadratic in length
    // would show ns/byte growing fourfold per step.
    for (std::size_t size :
         {std::size_t(1) << 16, std::size_t(1) << 18, std::size_t(1) << 20, std::size_t(1) << 22}) {
      const std::string input = shape.make(size);
      const double seconds = seconds_to_parse(input, base ? &*base : nullptr);
      // The per-byte time divides by the input's actual length, which repeat may have made
      // slightly larger than the requested size.
      std::printf("%-20s %10zu %10.2f %8.1f\n", shape.name, input.size(), seconds * 1e3,
                  seconds * 1e9 / static_cast<double>(input.size()));
    }
  }
  return 0;
}
