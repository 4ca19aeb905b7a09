#pragma once

#include <map>
#include <string>
#include <vector>

namespace talvoren::testing {

// What the stand-in game (talvoren-test-game) was given, read back from its
// report. Its environment variables TEST_GAME_REPORT, TEST_GAME_EXIT and
// TEST_GAME_SIGNAL choose where the report goes and how the game ends.
struct GameReport {
  std::vector<std::string> args;                // argument zero first, raw bytes
  std::multimap<std::string, std::string> env;  // TALVOREN_* only; duplicates kept
  std::vector<int> fds;                         // descriptors open when it started
  std::string sigpipe;                          // "default", "ignored" or "handled"
};

// Parses a report; throws std::runtime_error on a malformed or cut one.
GameReport parse_game_report(const std::string& text);

// The built stand-in game.
std::string test_game_path();

// Copies the stand-in game to `install_dir`/bin/talvoren (mode 0755),
// creating the directories on the way. Returns that path.
std::string install_test_game(const std::string& install_dir);

}  // namespace talvoren::testing
