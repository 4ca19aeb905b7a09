/*
 * Runs a real nginx for tests. config writes a foreground, single-process configuration whose pid
 * file, logs and temp paths all sit in the TempDir prefix. spawn_nginx forks and execs nginx, and
 * try_start polls the port until it answers or the child exits. The constructor retries with a
 * fresh port and throws with both logs when every attempt fails. stop sends SIGTERM, falls back to
 * SIGKILL and reaps the child; the destructor calls it.
 */
#include "support/nginx.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "support/http_server.hpp"

namespace talvoren::testing {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kStartWait = std::chrono::seconds(10);
constexpr auto kStopWait = std::chrono::seconds(5);
constexpr int kStartAttempts = 3;  // a free port may be taken before nginx binds it

// With daemon and master_process off, the forked pid is the server itself, so kill and waitpid
// reach it directly. Every writable path points into prefix.
std::string config(const std::string& prefix, const std::string& root, std::uint16_t port,
                   const std::optional<TlsFiles>& tls) {
  std::string listen = "127.0.0.1:" + std::to_string(port) + (tls ? " ssl" : "");
  std::string text =
      "daemon off;\n"
      "master_process off;\n"
      "worker_processes 1;\n"
      "pid " +
      prefix +
      "/nginx.pid;\n"
      "error_log " +
      prefix +
      "/error.log;\n"
      "events { worker_connections 64; }\n"
      "http {\n"
      "  access_log " +
      prefix +
      "/access.log;\n"
      "  client_body_temp_path " +
      prefix +
      "/body;\n"
      "  proxy_temp_path " +
      prefix +
      "/proxy;\n"
      "  fastcgi_temp_path " +
      prefix +
      "/fastcgi;\n"
      "  uwsgi_temp_path " +
      prefix +
      "/uwsgi;\n"
      "  scgi_temp_path " +
      prefix +
      "/scgi;\n"
      "  default_type application/octet-stream;\n"
      "  sendfile on;\n"
      "  server {\n"
      "    listen " +
      listen +
      ";\n"
      "    server_name localhost;\n"
      "    root " +
      root + ";\n";
  if (tls) {
    text += "    ssl_certificate " + tls->certificate + ";\n";
    text += "    ssl_certificate_key " + tls->key + ";\n";
  }
  return text + "  }\n}\n";
}

bool accepts_connections(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

pid_t spawn_nginx(const std::string& prefix) {
  // Everything the child needs is built before fork: the test process may
  // have other threads, so the child only makes system calls.
  const std::string log_path = prefix + "/stderr.log";
  const std::string config_path = prefix + "/nginx.conf";
  const std::string error_log = prefix + "/error.log";
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // stdout and stderr go to stderr.log so that output nginx writes outside its error log is kept
    // for the failure message. execlp searches PATH, and 127 marks a failed exec.
    int log = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (log >= 0) {
      ::dup2(log, 1);
      ::dup2(log, 2);
    }
    ::execlp("nginx", "nginx", "-p", prefix.c_str(), "-c", config_path.c_str(), "-e",
             error_log.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  return pid;
}

// Waits up to `limit` for the child to end; true when it has been reaped.
bool reap_within(pid_t pid, Clock::duration limit) {
  const auto deadline = Clock::now() + limit;
  // The do-while checks at least once, even when the limit has already passed.
  do {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (Clock::now() < deadline);
  return false;
}

std::string test_ca_path(const std::string& name) {
  return std::string(TALVOREN_TEST_CA_DIR) + "/" + name;
}

}  // namespace

std::string test_ca_certificate() { return test_ca_path("ca.pem"); }
TlsFiles test_localhost_tls() {
  return {test_ca_path("localhost.pem"), test_ca_path("localhost.key")};
}
TlsFiles test_other_host_tls() {
  return {test_ca_path("other-host.pem"), test_ca_path("other-host.key")};
}

NginxServer::NginxServer(std::string root, std::optional<TlsFiles> tls)
    : root_(std::move(root)), tls_(std::move(tls)) {
  for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
    if (try_start()) return;
  }
  std::string log;
  // A missing log must not replace the startup error, so read failures are swallowed here.
  try {
    log = read_file(prefix_ / "error.log") + read_file(prefix_ / "stderr.log");
  } catch (const std::exception&) {
  }
  throw std::runtime_error("nginx did not start: " + log);
}

NginxServer::~NginxServer() { stop(); }

bool NginxServer::try_start() {
  port_ = unused_loopback_port();
  write_file(prefix_ / "nginx.conf", config(prefix_.path(), root_, port_, tls_));
  pid_ = spawn_nginx(prefix_.path());
  const auto deadline = Clock::now() + kStartWait;
  while (Clock::now() < deadline) {
    if (accepts_connections(port_)) return true;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {  // exited: port taken or bad config
      // pid_ is cleared so a later stop does not signal a pid that has already been reaped.
      pid_ = -1;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The wait timed out while nginx still runs, so stop kills and reaps it before the next attempt
  // spawns another.
  stop();
  return false;
}

void NginxServer::stop() {
  if (pid_ < 0) return;
  ::kill(pid_, SIGTERM);
  // SIGKILL is sent only when SIGTERM did not end the child within kStopWait; pid_ is reset either
  // way.
  if (!reap_within(pid_, kStopWait)) {
    ::kill(pid_, SIGKILL);
    reap_within(pid_, kStopWait);
  }
  pid_ = -1;
}

std::string NginxServer::url(const std::string& path) const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + path;
}

std::string NginxServer::localhost_url(const std::string& path) const {
  return std::string(tls_ ? "https" : "http") + "://localhost:" + std::to_string(port_) + path;
}

}  // namespace talvoren::testing
