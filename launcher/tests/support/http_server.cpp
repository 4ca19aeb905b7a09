/*
 * Provides a single-threaded loopback HTTP server and a listener whose accept queue is full, for
 * network tests. The constructor binds the listener, opens a wake pipe and starts serve(), which
 * polls both. A byte on the pipe, written by the destructor, ends the loop before join. Each
 * accepted connection is handled to completion on that thread: read the head, record it under the
 * mutex, look up its scripted response (404 if none), stream it, then half-close and drain. The
 * test thread scripts and inspects through the same mutex, so a change to the script applies to
 * the next request handled.
 */
#include "support/http_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <thread>

namespace talvoren::testing {

sockaddr_in loopback_address(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  return address;
}

namespace {

// Bounds each poll in send_all and read_head.
constexpr int kIoTimeoutMs = 10'000;  // per read or write on a connection

// Listens on 127.0.0.1:`port`, or on an ephemeral port when `port` is 0;
// `port` is set to the port taken.
int listen_on_loopback(std::uint16_t& port, int backlog = 64) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in address = loopback_address(port);
  socklen_t length = sizeof address;
  // A fixed port may still have connections of an earlier server in
  // TIME_WAIT; they do not stop a new listener.
  const int reuse = 1;
  if (port != 0) ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, backlog) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(fd);
    throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(port));
  }
  // getsockname reads back the port the kernel chose when 0 was asked for.
  port = ntohs(address.sin_port);
  return fd;
}

// Retries poll on EINTR, restarting the full timeout each time. Any returned event, including
// POLLHUP or POLLERR, counts as ready, and the following send or recv then shows the failure.
bool wait_for(int fd, short events, int timeout_ms) {
  pollfd entry{fd, events, 0};
  int ready;
  do {
    ready = ::poll(&entry, 1, timeout_ms);
  } while (ready < 0 && errno == EINTR);
  return ready > 0;
}

// Sends every byte; false when the peer went away or stalled too long.
bool send_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    if (!wait_for(fd, POLLOUT, kIoTimeoutMs)) return false;
    // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would kill
    // the test process.
    ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    data += sent;
    size -= static_cast<std::size_t>(sent);
  }
  return true;
}

bool send_all(int fd, const std::string& bytes) { return send_all(fd, bytes.data(), bytes.size()); }

// Reads the request head up to the empty line; nullopt on timeout or close.
std::optional<std::string> read_head(int fd) {
  std::string head;
  char buffer[4096];
  while (head.find("\r\n\r\n") == std::string::npos) {
    // Gives up once more than 1 MiB has arrived without an empty line.
    if (head.size() > 1 << 20 || !wait_for(fd, POLLIN, kIoTimeoutMs)) return std::nullopt;
    ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return std::nullopt;
    head.append(buffer, static_cast<std::size_t>(got));
  }
  // Any bytes after the empty line, such as a request body, are dropped.
  head.resize(head.find("\r\n\r\n") + 4);
  return head;
}

// Takes the text between the first and second spaces, so "GET /a?b HTTP/1.1" gives "/a?b". With no
// space it gives "", and with no second space it gives the rest of the head.
std::string target_of(const std::string& head) {
  std::size_t start = head.find(' ');
  if (start == std::string::npos) return "";
  std::size_t end = head.find(' ', start + 1);
  return head.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
}

// Lowercase hex for chunk sizes: 4096 gives "1000".
std::string hex(std::size_t value) {
  char text[32];
  std::snprintf(text, sizeof text, "%zx", value);
  return text;
}

// Produces the body piece by piece, from memory or from a file.
class BodyReader {
 public:
  explicit BodyReader(const ScriptedResponse& response) : response_(response) {
    if (response.body_file) {
      file_ = std::fopen(response.body_file->c_str(), "rb");
      if (file_ == nullptr) throw std::runtime_error("cannot open " + *response.body_file);
    }
  }
  ~BodyReader() {
    if (file_ != nullptr) std::fclose(file_);
  }
  BodyReader(const BodyReader&) = delete;
  BodyReader& operator=(const BodyReader&) = delete;

  // A file's size is found by seeking to the end and back, so the read position is kept. For a
  // body in memory it is always the whole body, whatever has been read.
  std::size_t size() const {
    if (file_ == nullptr) return response_.body.size();
    long here = std::ftell(file_);
    std::fseek(file_, 0, SEEK_END);
    long end = std::ftell(file_);
    std::fseek(file_, here, SEEK_SET);
    return static_cast<std::size_t>(end);
  }

  // Next piece of at most `limit` bytes; empty at the end.
  std::string next(std::size_t limit) {
    if (file_ != nullptr) {
      std::string piece(limit, '\0');
      // A short fread at end of file shrinks the piece, and it is empty once the file is
      // exhausted.
      piece.resize(std::fread(piece.data(), 1, limit, file_));
      return piece;
    }
    std::string piece = response_.body.substr(offset_, limit);
    offset_ += piece.size();
    return piece;
  }

 private:
  // A reference to the caller's response, which must outlive the reader.
  const ScriptedResponse& response_;
  std::FILE* file_ = nullptr;
  std::size_t offset_ = 0;
};

// Content-Length gives the full body size even when close_after cuts the body short. kUntilClose
// and kNone add no framing header.
std::string status_and_headers(const ScriptedResponse& response, std::size_t body_size) {
  std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " + response.reason + "\r\n";
  for (const auto& [name, value] : response.headers) head += name + ": " + value + "\r\n";
  using Framing = ScriptedResponse::Framing;
  if (response.framing == Framing::kContentLength)
    head += "Content-Length: " + std::to_string(body_size) + "\r\n";
  if (response.framing == Framing::kChunked) head += "Transfer-Encoding: chunked\r\n";
  return head + "\r\n";
}

void send_response(int fd, const ScriptedResponse& response) {
  // Raw bytes replace the whole response, and every other field is ignored.
  if (response.raw) {
    send_all(fd, *response.raw);
    return;
  }
  BodyReader body(response);
  if (!send_all(fd, status_and_headers(response, body.size()))) return;
  if (response.body_delay) std::this_thread::sleep_for(*response.body_delay);
  const bool chunked = response.framing == ScriptedResponse::Framing::kChunked;
  // The budget counts body bytes, not chunk framing. Once it reaches zero, next(0) returns empty
  // and the loop ends. With close_after 10 and chunk_size 4, the chunks are 4, 4 and 2.
  std::size_t budget = response.close_after.value_or(SIZE_MAX);
  // Unchunked bodies go out in 64 KiB pieces.
  const std::size_t piece_size = chunked ? response.chunk_size : 65536;
  for (;;) {
    std::string piece = body.next(std::min(piece_size, budget));
    if (piece.empty()) break;
    budget -= piece.size();
    if (chunked) piece = hex(piece.size()) + "\r\n" + piece + "\r\n";
    if (!send_all(fd, piece)) return;
  }
  // The final zero chunk is sent only when the body was not cut short.
  if (chunked && !response.close_after) send_all(fd, "0\r\n\r\n");
}

}  // namespace

ScriptedResponse ScriptedResponse::ok(std::string body) {
  ScriptedResponse response;
  response.body = std::move(body);
  return response;
}

// The reason phrase is always "Redirect", whatever the status.
ScriptedResponse ScriptedResponse::redirect(int status, std::string location) {
  ScriptedResponse response = with_status(status, "Redirect");
  response.headers.emplace_back("Location", std::move(location));
  return response;
}

ScriptedResponse ScriptedResponse::with_status(int status, std::string reason, std::string body) {
  ScriptedResponse response;
  response.status = status;
  response.reason = std::move(reason);
  response.body = std::move(body);
  return response;
}

ScriptedResponse ScriptedResponse::raw_bytes(std::string bytes) {
  ScriptedResponse response;
  response.raw = std::move(bytes);
  return response;
}

std::string RecordedRequest::request_line() const { return head.substr(0, head.find("\r\n")); }

std::vector<std::string> RecordedRequest::header_lines() const {
  std::vector<std::string> lines;
  // Skips the request line, then collects lines until the empty one.
  std::size_t start = head.find("\r\n") + 2;
  for (;;) {
    std::size_t end = head.find("\r\n", start);
    if (end == std::string::npos || end == start) break;
    lines.push_back(head.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

ScriptedHttpServer::ScriptedHttpServer(std::uint16_t port) : port_(port) {
  listener_ = listen_on_loopback(port_);
  if (::pipe2(wake_, O_CLOEXEC) != 0) {
    ::close(listener_);
    throw std::runtime_error("pipe failed");
  }
  // The thread starts last, once the listener and pipe exist.
  thread_ = std::thread([this] { serve(); });
}

ScriptedHttpServer::~ScriptedHttpServer() {
  (void)!::write(wake_[1], "x", 1);
  thread_.join();
  ::close(listener_);
  ::close(wake_[0]);
  ::close(wake_[1]);
}

std::string ScriptedHttpServer::url(const std::string& target) const {
  return "http://127.0.0.1:" + std::to_string(port_) + target;
}

void ScriptedHttpServer::on(const std::string& target, ScriptedResponse response) {
  std::lock_guard lock(mutex_);
  script_[target] = std::move(response);
}

std::vector<RecordedRequest> ScriptedHttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

int ScriptedHttpServer::request_count(const std::string& target) const {
  std::lock_guard lock(mutex_);
  int count = 0;
  for (const auto& request : requests_) count += request.target == target ? 1 : 0;
  return count;
}

ScriptedResponse ScriptedHttpServer::response_for(const std::string& target) const {
  std::lock_guard lock(mutex_);
  auto found = script_.find(target);
  // Returns a copy, so the lock is not held while the response is sent.
  if (found != script_.end()) return found->second;
  return ScriptedResponse::with_status(404, "Not Found", "not found\n");
}

void ScriptedHttpServer::serve() {
  for (;;) {
    pollfd entries[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(entries, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // A wake takes priority over a pending connection.
    if (entries[1].revents != 0) return;
    int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    handle(client);
    ::close(client);
  }
}

void ScriptedHttpServer::handle(int client) {
  std::optional<std::string> head = read_head(client);
  if (!head) return;
  // Recorded before the response is sent, so requests() already includes it once the client has
  // the answer.
  RecordedRequest request{*head, target_of(*head)};
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
  }
  send_response(client, response_for(request.target));
  // Let the client see the whole response before the close (no RST from
  // unread request bytes): stop sending, then drain briefly.
  ::shutdown(client, SHUT_WR);
  char sink[1024];
  // Drains until the client closes or stays silent for a second.
  while (wait_for(client, POLLIN, 1000) && ::recv(client, sink, sizeof sink, 0) > 0) {
  }
}

std::uint16_t unused_loopback_port() {
  // The port is taken from a listener that is closed at once.
  std::uint16_t port = 0;
  ::close(listen_on_loopback(port));
  return port;
}

FullListener::FullListener() {
  // A backlog of 0 keeps the accept queue as short as the kernel allows.
  listener_ = listen_on_loopback(port_, 0);
  const sockaddr_in address = loopback_address(port_);
  // Connect until an attempt hangs: with a backlog of 0 the queue holds one
  // connection, but how many the kernel takes is its business.
  for (int i = 0; i < 8; ++i) {
    // Non-blocking, so an unanswered connect does not hang. The loop stops at the first attempt
    // that neither completes nor connects within 300 ms, or after 8 attempts.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) break;
    // Each socket is kept before its connect, so the destructor also closes the one left hanging.
    queued_.push_back(fd);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) continue;
    if (errno != EINPROGRESS || !wait_for(fd, POLLOUT, 300)) break;
  }
  // The list is empty only if the first socket() call failed.
  if (queued_.empty()) {
    ::close(listener_);
    throw std::runtime_error("cannot fill the accept queue");
  }
}

FullListener::~FullListener() {
  for (int fd : queued_) ::close(fd);
  ::close(listener_);
}

}  // namespace talvoren::testing
