#include "support/test_game.hpp"

#include <filesystem>
#include <sstream>
#include <stdexcept>

namespace talvoren::testing {
namespace {

std::string unescape(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out += text[i];
      continue;
    }
    // The only escape is a backslash, an x and two hex digits, so "a\x3db" becomes "a=b". Any
    // other backslash, or one too near the end, throws.
    if (i + 3 >= text.size() || text.compare(i, 2, "\\x") != 0)
      throw std::runtime_error("bad escape in game report");
    out += static_cast<char>(std::stoi(text.substr(i + 2, 2), nullptr, 16));
    i += 3;
  }
  return out;
}

}  // namespace

GameReport parse_game_report(const std::string& text) {
  GameReport report;
  std::istringstream lines(text);
  std::string line;
  bool ended = false;
  while (std::getline(lines, line)) {
    const std::string kind = line.substr(0, line.find(' '));
    // A line with no space, such as end, gets an empty value.
    const std::string value = line.size() > kind.size() ? line.substr(kind.size() + 1) : "";
    if (kind == "arg") {
      report.args.push_back(unescape(value));
    } else if (kind == "env") {
      const std::string entry = unescape(value);
      const std::size_t eq = entry.find('=');
      // An entry without '=' gets an empty value, and the multimap keeps repeated names.
      report.env.emplace(entry.substr(0, eq), eq == std::string::npos ? "" : entry.substr(eq + 1));
    } else if (kind == "fd") {
      report.fds.push_back(std::stoi(value));
    } else if (kind == "sigpipe") {
      report.sigpipe = value;
    } else if (kind == "end") {
      ended = true;
    } else {
      throw std::runtime_error("unexpected line in game report: " + line);
    }
  }
  if (!ended) throw std::runtime_error("game report is cut off:\n" + text);
  return report;
}

std::string test_game_path() { return TALVOREN_BIN_DIR "/talvoren-test-game"; }

std::string install_test_game(const std::string& install_dir) {
  namespace fs = std::filesystem;
  const fs::path bin = fs::path(install_dir) / "bin";
  fs::create_directories(bin);
  const fs::path game = bin / "talvoren";
  fs::copy_file(test_game_path(), game, fs::copy_options::overwrite_existing);
  fs::permissions(game, fs::perms(0755));
  return game.string();
}

}  // namespace talvoren::testing
