#include "net/tcp_connect.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <vector>

#include "main/fd.hpp"
#include "support/http_server.hpp"

namespace talvoren::net {
namespace {

using namespace std::chrono_literals;

int connect_to(std::uint16_t port, std::chrono::milliseconds limit, int& error) {
  sockaddr_in address = testing::loopback_address(port);
  return connect_within(AF_INET, 0, reinterpret_cast<sockaddr*>(&address), sizeof address, limit,
                        error);
}

// A listening peer is connected; a closed port is refused at once with its errno.
TEST(ConnectWithin, ConnectsOrReportsRefusal) {
  testing::ScriptedHttpServer server;
  int error = -1;
  Fd connected(connect_to(server.port(), 5000ms, error));
  EXPECT_TRUE(connected.valid());
  EXPECT_EQ(error, 0);

  EXPECT_EQ(connect_to(testing::unused_loopback_port(), 5000ms, error), -1);
  EXPECT_EQ(error, ECONNREFUSED);
}

// An attempt that gets no answer ends when its limit runs out, with ETIMEDOUT.
TEST(ConnectWithin, UnansweredAttemptEndsAtItsLimit) {
  testing::FullListener full;
  int error = 0;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(connect_to(full.port(), 400ms, error), -1);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(error, ETIMEDOUT);
  EXPECT_GE(took, 400ms);
  EXPECT_LT(took, 5s);
}

}  // namespace
}  // namespace talvoren::net
