#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "main/error.hpp"
#include "net/http.hpp"
#include "support/http_fetch.hpp"
#include "support/nginx.hpp"
#include "support/temp_dir.hpp"

extern char** environ;

namespace talvoren {
namespace {

using testing::failure_of;
using testing::get_body;
using testing::NginxServer;
using testing::TempDir;

struct Outcome {
  int exit_code = -1;
  std::string standard_error;
};

// Runs talvoren-fetch (built with the shipped roots only) with extra
// environment variables; bounded to 60 seconds.
Outcome run_shipped_fetch(const std::vector<std::string>& arguments,
                          const std::vector<std::string>& extra_environment) {
  TempDir dir;
  const std::string program = std::string(TALVOREN_BIN_DIR) + "/talvoren-fetch";
  std::vector<std::string> argument_texts{program};
  argument_texts.insert(argument_texts.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& text : argument_texts) argv.push_back(text.data());
  argv.push_back(nullptr);
  std::vector<std::string> environment_texts(extra_environment);
  for (char** entry = environ; *entry != nullptr; ++entry) environment_texts.emplace_back(*entry);
  std::vector<char*> envp;
  for (auto& text : environment_texts) envp.push_back(text.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const std::string error_path = dir / "stderr";
  posix_spawn_file_actions_addopen(&actions, 2, error_path.c_str(), O_WRONLY | O_CREAT, 0644);
  pid_t pid = -1;
  int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  Outcome outcome;
  if (spawned != 0) return outcome;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) != pid) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return outcome;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  outcome.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  outcome.standard_error = testing::read_file(error_path);
  return outcome;
}

class HttpsTest : public ::testing::Test {
 protected:
  HttpsTest() { testing::write_file(site_ / "manifest.json", "{\"version\":\"1\"}"); }
  TempDir site_;
};

// A server whose certificate chains to a trusted root is fetched over HTTPS, by address and by
// name.
TEST_F(HttpsTest, TrustedServerIsFetched) {
  NginxServer server(site_.path(), testing::test_localhost_tls());
  EXPECT_EQ(get_body(server.url("/manifest.json")), "{\"version\":\"1\"}");
  EXPECT_EQ(get_body(server.localhost_url("/manifest.json")), "{\"version\":\"1\"}");
}

// A certificate issued for another host name is refused during the handshake.
TEST_F(HttpsTest, CertificateForAnotherHostIsRefused) {
  NginxServer server(site_.path(), testing::test_other_host_tls());
  const std::string url = server.url("/manifest.json");
  std::string failure = failure_of(url);
  EXPECT_EQ(failure.rfind(url + ": Connection Failed: tls connection init failed", 0), 0u)
      << failure;
  // The chain itself is trusted: it is the name that does not match.
  EXPECT_NE(failure.find("subject name"), std::string::npos) << failure;
}

// The shipped launcher trusts only its built-in roots, whatever the environment names.
TEST_F(HttpsTest, ShippedRootsRefuseTestCaEvenWhenEnvironmentNamesIt) {
  NginxServer server(site_.path(), testing::test_localhost_tls());
  const std::string url = server.url("/manifest.json");
  const std::string ca = testing::test_ca_certificate();
  const std::string ca_dir = ca.substr(0, ca.rfind('/'));
  const struct {
    std::vector<std::string> environment;
    const char* why;
  } kCases[] = {
      {{}, "no certificate variables"},
      {{"SSL_CERT_FILE=" + ca, "SSL_CERT_DIR=" + ca_dir}, "OpenSSL's variables name the test CA"},
      {{"CURL_CA_BUNDLE=" + ca}, "the curl tool's variable names the test CA"},
  };
  for (const auto& c : kCases) {
    TempDir out;
    Outcome outcome = run_shipped_fetch({url, out / "download"}, c.environment);
    EXPECT_EQ(outcome.exit_code, 1) << c.why;
    EXPECT_EQ(
        outcome.standard_error.rfind(url + ": Connection Failed: tls connection init failed", 0),
        0u)
        << c.why << ": " << outcome.standard_error;
  }
  // The same tool fetches plain HTTP, so the refusal above is about trust alone.
  NginxServer plain(site_.path());
  TempDir out;
  Outcome outcome = run_shipped_fetch({plain.url("/manifest.json"), out / "download"}, {});
  EXPECT_EQ(outcome.exit_code, 0) << outcome.standard_error;
  EXPECT_EQ(testing::read_file(out / "download"), "{\"version\":\"1\"}");
}

// The test CA is carried by the test-only launcher and never by the shipped one.
TEST(RootSets, ShippedLauncherDoesNotCarryTestCa) {
  const std::string pem = testing::read_file(testing::test_ca_certificate());
  // A line from the middle of the certificate's base64 text is unique to it.
  const std::size_t body = pem.find('\n') + 1;
  const std::string line = pem.substr(body, pem.find('\n', body) - body);
  ASSERT_GE(line.size(), 60u);
  const std::string bin = TALVOREN_BIN_DIR;
  EXPECT_NE(testing::read_file(bin + "/talvoren-launcher-testca").find(line), std::string::npos);
  EXPECT_EQ(testing::read_file(bin + "/talvoren-launcher").find(line), std::string::npos);
  EXPECT_EQ(testing::read_file(bin + "/talvoren-fetch").find(line), std::string::npos);
}

}  // namespace
}  // namespace talvoren
