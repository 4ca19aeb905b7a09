#include "update/download.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "main/error.hpp"
#include "main/fd.hpp"
#include "main/paths.hpp"
#include "support/http_server.hpp"
#include "support/temp_dir.hpp"
#include "update/block_writer.hpp"

namespace talvoren {
namespace {

using testing::read_file;
using testing::ScriptedHttpServer;
using testing::ScriptedResponse;
using testing::TempDir;
using testing::write_file;

std::string download_failure(const std::string& url, const std::string& path) {
  try {
    download_to_file(url, path);
  } catch (const LauncherError& error) {
    return error.message();
  }
  return "(no failure)";
}

std::string pattern(std::size_t size) {
  std::string text(size, '\0');
  for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
  return text;
}

// The body lands byte for byte in a new file with mode 0666 less the umask.
TEST(DownloadToFile, StoresBodyWithDefaultMode) {
  TempDir dir;
  ScriptedHttpServer server;
  const std::string body = pattern(100'000);  // many 8 KiB copies, a partial last one
  server.on("/artifact.tar.gz", ScriptedResponse::ok(body));
  mode_t old_mask = ::umask(022);
  download_to_file(server.url("/artifact.tar.gz"), dir / "download");
  ::umask(old_mask);
  EXPECT_TRUE(read_file(dir / "download") == body);
  struct stat info {};
  ASSERT_EQ(::stat((dir / "download").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0644u);
}

// An existing file is truncated and overwritten.
TEST(DownloadToFile, TruncatesExistingFile) {
  TempDir dir;
  ScriptedHttpServer server;
  server.on("/a", ScriptedResponse::ok("new"));
  write_file(dir / "download", "a much longer previous content");
  download_to_file(server.url("/a"), dir / "download");
  EXPECT_EQ(read_file(dir / "download"), "new");
}

// What the response carries is stored as it is: no content decoding, an unfollowed 3xx's body.
TEST(DownloadToFile, StoresBodiesAsReceived) {
  const std::string gzip(
      "\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03\xcb\x48\xcd\xc9\xc9\xe7\x02\x00"
      "\x20\x30\x3a\x36\x06\x00\x00\x00",
      26);
  ScriptedResponse encoded = ScriptedResponse::ok(gzip);
  encoded.headers.emplace_back("Content-Encoding", "gzip");
  ScriptedResponse chunked = ScriptedResponse::ok(pattern(20'000));
  chunked.framing = ScriptedResponse::Framing::kChunked;
  const struct {
    ScriptedResponse response;
    const char* why;
  } kCases[] = {
      {encoded, "gzip content encoding kept"},
      {chunked, "chunked coding removed"},
      {ScriptedResponse::with_status(302, "Found", "<html>moved</html>"), "3xx without Location"},
  };
  for (const auto& c : kCases) {
    TempDir dir;
    ScriptedHttpServer server;
    server.on("/a", c.response);
    download_to_file(server.url("/a"), dir / "download");
    EXPECT_TRUE(read_file(dir / "download") == c.response.body) << c.why;
  }
}

// A redirect chain of four hops downloads the final body.
TEST(DownloadToFile, FollowsRedirectChain) {
  TempDir dir;
  ScriptedHttpServer server;
  for (int hop = 0; hop < 4; ++hop)
    server.on("/" + std::to_string(hop),
              ScriptedResponse::redirect(308, "/" + std::to_string(hop + 1)));
  server.on("/4", ScriptedResponse::ok("final"));
  download_to_file(server.url("/0"), dir / "download");
  EXPECT_EQ(read_file(dir / "download"), "final");
}

// A failed request creates no file and leaves an existing one untouched.
TEST(DownloadToFile, FailedRequestTouchesNoFile) {
  TempDir dir;
  ScriptedHttpServer server;
  server.on("/missing", ScriptedResponse::with_status(404, "Not Found", "page"));
  for (int hop = 0; hop < 5; ++hop)
    server.on("/" + std::to_string(hop),
              ScriptedResponse::redirect(302, "/" + std::to_string(hop + 1)));
  EXPECT_EQ(download_failure(server.url("/missing"), dir / "new"),
            server.url("/missing") + ": status code 404");
  EXPECT_EQ(download_failure(server.url("/0"), dir / "new"),
            server.url("/4") + ": Too Many Redirects: reached max redirects (5)");
  EXPECT_FALSE(path_exists(dir / "new"));

  write_file(dir / "old", "previous");
  EXPECT_NE(download_failure(server.url("/missing"), dir / "old"), "(no failure)");
  EXPECT_EQ(read_file(dir / "old"), "previous");
}

// A body shorter than its length fails and leaves the bytes received in the
// file, whether it breaks off in the first packet or after many.
TEST(DownloadToFile, ShortBodyKeepsPartialFile) {
  const std::string body = pattern(50'000);
  for (std::size_t received :
       {std::size_t{0}, std::size_t{1}, std::size_t{500}, std::size_t{30'000}}) {
    TempDir dir;
    ScriptedHttpServer server;
    ScriptedResponse response = ScriptedResponse::ok(body);
    response.close_after = received;
    server.on("/a", response);
    EXPECT_EQ(download_failure(server.url("/a"), dir / "download"),
              "response body closed before all bytes were read")
        << received;
    ASSERT_TRUE(std::filesystem::exists(dir / "download")) << received;
    const std::string partial = read_file(dir / "download");
    EXPECT_EQ(partial.size(), received);
    EXPECT_TRUE(partial == body.substr(0, received)) << received;
  }
}

// A file that cannot be created gives the OS error after the request was made.
TEST(DownloadToFile, UncreatableFileGivesOsError) {
  TempDir dir;
  ScriptedHttpServer server;
  server.on("/a", ScriptedResponse::ok("body"));
  EXPECT_EQ(download_failure(server.url("/a"), dir / "no-such-dir/download"),
            "No such file or directory (os error 2)");
  EXPECT_EQ(server.request_count("/a"), 1);
}

// Whatever the sizes of the pieces, the writes are whole 8192-byte blocks
// but for the last, and together they are the stream. A packet socket keeps
// each write(2) as one message, so the reader sees the writes themselves.
TEST(BlockWriter, WritesWholeBlocksWhateverThePieces) {
  const struct {
    std::vector<std::size_t> pieces;
    const char* why;
  } kCases[] = {
      {{100'000}, "one large piece"},
      {{250, 524'038, 524'288, 1000}, "pieces shifted by a response head"},
      {std::vector<std::size_t>(9000, 1), "byte by byte"},
      {{8192, 8192}, "exact blocks, nothing left over"},
      {{5, 0, 8190}, "an empty piece in between"},
      {{}, "nothing at all"},
  };
  for (const auto& c : kCases) {
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, ends), 0);
    Fd sender(ends[0]), receiver(ends[1]);
    std::vector<std::string> writes;
    std::thread reader([&] {
      std::string message(1 << 20, '\0');
      while (std::size_t count = read_some(receiver.get(), message.data(), message.size()))
        writes.emplace_back(message, 0, count);
    });
    std::size_t total = 0;
    for (std::size_t size : c.pieces) total += size;
    const std::string stream = pattern(total);
    BlockWriter writer(sender.get());
    std::size_t at = 0;
    for (std::size_t size : c.pieces) {
      writer.write(std::string_view(stream).substr(at, size));
      at += size;
    }
    writer.finish();
    ::shutdown(sender.get(), SHUT_WR);
    reader.join();

    std::string joined;
    for (std::size_t i = 0; i < writes.size(); ++i) {
      if (i + 1 < writes.size()) {
        EXPECT_EQ(writes[i].size(), 8192u) << c.why << ": write " << i;
      }
      EXPECT_FALSE(writes[i].empty()) << c.why;
      EXPECT_LE(writes[i].size(), 8192u) << c.why;
      joined += writes[i];
    }
    EXPECT_EQ(writes.size(), (total + 8191) / 8192) << c.why;
    EXPECT_TRUE(joined == stream) << c.why;
  }
}

}  // namespace
}  // namespace talvoren
