#pragma once

#include <sys/socket.h>

#include <chrono>

namespace talvoren::net {

// Opens a stream socket of `family`/`protocol` and connects it to `address`,
// giving up after `limit`. Returns the connected, non-blocking descriptor
// (close-on-exec), or -1 with the failure's errno in `error` (ETIMEDOUT when
// the limit ran out).
int connect_within(int family, int protocol, const sockaddr* address, socklen_t length,
                   std::chrono::milliseconds limit, int& error);

}  // namespace talvoren::net
