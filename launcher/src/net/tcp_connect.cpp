/*
 * Opens a non-blocking TCP socket to one address and waits with poll until a fixed deadline;
 * connect_within returns the connected descriptor, or -1 with the errno cause in `error`.
 */
#include "net/tcp_connect.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "main/fd.hpp"

namespace talvoren::net {
namespace {

using Clock = std::chrono::steady_clock;

// Waits for the pending connect to finish; its result is in SO_ERROR.
int await_connect(int fd, Clock::time_point deadline) {
  for (;;) {
    // Rounds up, so 0.4 ms left waits 1 ms instead of giving up early.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return ETIMEDOUT;
    pollfd entry{fd, POLLOUT, 0};
    int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
    // Retrying recomputes the wait from the same deadline, so interruptions never stretch the
    // limit.
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return errno;
    if (ready == 0) return ETIMEDOUT;
    int result = 0;
    socklen_t size = sizeof result;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &result, &size) != 0) return errno;
    return result;
  }
}

}  // namespace

int connect_within(int family, int protocol, const sockaddr* address, socklen_t length,
                   std::chrono::milliseconds limit, int& error) {
  const auto deadline = Clock::now() + limit;
  Fd socket(::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, protocol));
  if (!socket.valid()) {
    error = errno;
    return -1;
  }
  error = ::connect(socket.get(), address, length) == 0 ? 0 : errno;
  // An interrupted connect goes on in the background, so it is awaited like one in progress.
  if (error == EINPROGRESS || error == EINTR) error = await_connect(socket.get(), deadline);
  // On failure the Fd closes the socket; on success ownership passes to the caller.
  return error == 0 ? socket.release() : -1;
}

}  // namespace talvoren::net
