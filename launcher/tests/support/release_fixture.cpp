/*
 * Builds release fixtures with system tools through the shell. quoted wraps every path in single
 * quotes. run_shell turns a failure to run, an abnormal end or a nonzero exit into
 * std::runtime_error.
 */
#include "support/release_fixture.hpp"

#include <stdio.h>
#include <sys/wait.h>

#include <array>
#include <cstdlib>
#include <stdexcept>

namespace talvoren::testing {
namespace {

// Single-quoted for the shell; test paths hold no quote of their own.
std::string quoted(const std::string& text) {
  // A single quote cannot appear inside single quotes, so such text is refused rather than
  // escaped.
  if (text.find('\'') != std::string::npos) throw std::runtime_error("quote in " + text);
  return "'" + text + "'";
}

void run_shell(const std::string& command) {
  int status = std::system(command.c_str());
  if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error("failed: " + command);
}

}  // namespace

void make_tar_gz(const std::string& archive, const std::string& dir,
                 const std::vector<std::string>& names) {
  std::string command = "tar -C " + quoted(dir) + " -czf " + quoted(archive);
  for (const std::string& name : names) command += " " + quoted(name);
  run_shell(command);
}

void make_zip(const std::string& archive, const std::string& dir,
              const std::vector<std::string>& names) {
  // The cd makes stored names relative to dir, and a relative archive path is resolved there too.
  // -r recurses and -y stores links as links.
  std::string command = "cd " + quoted(dir) + " && zip -qry " + quoted(archive);
  for (const std::string& name : names) command += " " + quoted(name);
  run_shell(command);
}

std::string sha256_of_file(const std::string& path) {
  std::string command = "sha256sum " + quoted(path);
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("cannot run " + command);
  std::array<char, 65> digest{};
  // sha256sum prints the 64 hex digits first and then the file name; only the digits are read.
  std::size_t got = std::fread(digest.data(), 1, 64, pipe);
  int status = ::pclose(pipe);
  if (got != 64 || status != 0) throw std::runtime_error("sha256sum failed on " + path);
  return std::string(digest.data(), 64);
}

}  // namespace talvoren::testing
