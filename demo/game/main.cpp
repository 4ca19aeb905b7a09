// The sample game: prints its arguments, the two variables the launcher sets,
// and the message of the day from its assets. "--exit-code N" makes it end
// with status N, so a caller can see the status passed through.

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

namespace {

std::string env_or_unset(const char* name) {
  const char* value = std::getenv(name);
  return value ? "'" + std::string(value) + "'" : "(unset)";
}

std::string read_motd(const char* asset_path) {
  if (!asset_path) return "(no asset path)";
  std::ifstream file(std::string(asset_path) + "/motd.txt");
  if (!file) return "(no motd.txt in the assets)";
  std::ostringstream text;
  text << file.rdbuf();
  std::string motd = text.str();
  while (!motd.empty() && motd.back() == '\n') motd.pop_back();
  return motd;
}

}  // namespace

int main(int argc, char** argv) {
  int exit_code = 0;
  std::cout << "demo game started with " << argc - 1 << " argument(s)\n";
  for (int i = 1; i < argc; ++i) {
    std::cout << "  argument " << i << ": '" << argv[i] << "'\n";
    if (std::string(argv[i]) == "--exit-code" && i + 1 < argc) exit_code = std::atoi(argv[i + 1]);
  }
  std::cout << "  TALVOREN_SERVER_ADDR=" << env_or_unset("TALVOREN_SERVER_ADDR") << "\n"
            << "  TALVOREN_ASSET_PATH=" << env_or_unset("TALVOREN_ASSET_PATH") << "\n"
            << "  motd: " << read_motd(std::getenv("TALVOREN_ASSET_PATH")) << "\n";
  return exit_code;
}
