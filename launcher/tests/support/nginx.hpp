#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

#include "support/temp_dir.hpp"

namespace talvoren::testing {

// Certificate chain and key files (PEM) for an HTTPS server.
struct TlsFiles {
  std::string certificate;
  std::string key;
};

// The test CA's files, made at build time: the CA certificate, a server
// certificate for 127.0.0.1 and localhost, and one for another host name.
std::string test_ca_certificate();
TlsFiles test_localhost_tls();
TlsFiles test_other_host_tls();

// A real nginx (Debian's) serving the files under `root` as static content on
// 127.0.0.1 at a free port, plain HTTP or, with `tls`, HTTPS. Runs in the
// foreground as one process with its configuration, pid file and logs in a
// temporary prefix; started within a bounded wait (throws std::runtime_error
// with nginx's error log when it does not come up) and stopped on
// destruction.
class NginxServer {
 public:
  explicit NginxServer(std::string root, std::optional<TlsFiles> tls = std::nullopt);
  NginxServer(const NginxServer&) = delete;
  NginxServer& operator=(const NginxServer&) = delete;
  ~NginxServer();

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port>" or "https://..." followed by `path`.
  std::string url(const std::string& path) const;
  // Same, with "localhost" as the host name.
  std::string localhost_url(const std::string& path) const;

 private:
  bool try_start();
  void stop();

  TempDir prefix_;
  std::string root_;
  std::optional<TlsFiles> tls_;
  std::uint16_t port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace talvoren::testing
