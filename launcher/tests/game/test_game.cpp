// A stand-in for the game, for tests that launch it. It writes a report of
// what it was given, then ends as asked:
//
//   TEST_GAME_REPORT  file to write the report to (created or truncated);
//                     standard output when unset
//   TEST_GAME_EXIT    exit code to exit with (default 0)
//   TEST_GAME_SIGNAL  signal number to kill itself with instead of exiting
//
// The report is one record per line, bytes outside printable ASCII and the
// backslash written as \xNN so that every value fits on one line:
//
//   arg <escaped argument>             every argument, argument zero first
//   env <escaped NAME=value>           every variable whose name starts with TALVOREN_
//   fd <number>                        every descriptor open at start
//   sigpipe default|ignored|handled    the disposition of SIGPIPE at start
//   end                                the last line, so a cut report shows
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

extern char** environ;

namespace {

std::string escape(const char* bytes) {
  std::string out;
  for (const char* p = bytes; *p != '\0'; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c < 0x20 || c >= 0x7f || c == '\\') {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Taken before anything else is opened, so only what was inherited shows.
std::vector<int> open_descriptors() {
  std::vector<int> fds;
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return fds;
  const int own = ::dirfd(dir);
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    int fd = std::atoi(entry->d_name);
    if (fd != own) fds.push_back(fd);
  }
  ::closedir(dir);
  return fds;
}

const char* sigpipe_disposition() {
  struct sigaction current;
  ::sigaction(SIGPIPE, nullptr, &current);
  if (current.sa_handler == SIG_DFL) return "default";
  if (current.sa_handler == SIG_IGN) return "ignored";
  return "handled";
}

std::string build_report(int argc, char** argv, const std::vector<int>& fds) {
  std::string report;
  for (int i = 0; i < argc; ++i) report += "arg " + escape(argv[i]) + "\n";
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (::strncmp(*entry, "TALVOREN_", 9) == 0) report += "env " + escape(*entry) + "\n";
  }
  for (int fd : fds) report += "fd " + std::to_string(fd) + "\n";
  report += std::string("sigpipe ") + sigpipe_disposition() + "\n";
  report += "end\n";
  return report;
}

bool write_all(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<int> fds = open_descriptors();
  const std::string report = build_report(argc, argv, fds);

  int out = STDOUT_FILENO;
  if (const char* path = ::getenv("TEST_GAME_REPORT")) {
    out = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) return 120;
  }
  if (!write_all(out, report)) return 121;

  if (const char* sig = ::getenv("TEST_GAME_SIGNAL")) {
    ::signal(std::atoi(sig), SIG_DFL);
    ::raise(std::atoi(sig));
  }
  const char* code = ::getenv("TEST_GAME_EXIT");
  return code != nullptr ? std::atoi(code) : 0;
}
