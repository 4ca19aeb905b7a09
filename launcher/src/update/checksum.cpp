/*
 * Hashes a file with OpenSSL's EVP SHA-256 interface in 65536-byte reads and compares hex digests.
 * sha256_file_hex feeds each read into one digest context, owned by a unique_ptr, then hex-encodes
 * the final digest. verify_sha256 compares that digest with the expected text, ignoring ASCII
 * letter case.
 */
#include "update/checksum.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "main/error.hpp"
#include "main/fd.hpp"
#include "main/text.hpp"

namespace talvoren {
namespace {

struct DigestContextDeleter {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using DigestContext = std::unique_ptr<EVP_MD_CTX, DigestContextDeleter>;

constexpr std::size_t kReadBufferSize = 65536;

// OpenSSL's digest calls return 1 on success; any other value becomes one generic error.
void check_openssl(int ok) {
  if (ok != 1) throw LauncherError("SHA-256 digest failed");
}

// Two digits per byte, high nibble first: 0xa3 becomes "a3".
std::string to_hex(const unsigned char* bytes, unsigned size) {
  constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (unsigned i = 0; i < size; ++i) {
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 0x0f];
  }
  return text;
}

char fold_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Sizes must match first, so an expected value with a blank or a missing digit fails before any
// letter is compared.
bool equal_folding_ascii(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (fold_ascii(a[i]) != fold_ascii(b[i])) return false;
  return true;
}

// One read; an interrupted read is a failure like any other (no retry).
std::size_t read_once(int fd, unsigned char* buffer, std::size_t size) {
  ssize_t got = ::read(fd, buffer, size);
  if (got < 0) throw_errno();
  return static_cast<std::size_t>(got);
}

}  // namespace

std::string sha256_file_hex(const std::string& path) {
  Fd file = open_file(path, O_RDONLY);
  DigestContext context(EVP_MD_CTX_new());
  if (!context) throw LauncherError("SHA-256 digest failed");
  check_openssl(EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr));
  std::vector<unsigned char> buffer(kReadBufferSize);
  // A 0-byte read (end of file) ends the loop; a failed read throws from read_once.
  while (std::size_t count = read_once(file.get(), buffer.data(), buffer.size()))
    check_openssl(EVP_DigestUpdate(context.get(), buffer.data(), count));
  // EVP_MAX_MD_SIZE fits any digest. The final call stores the real length in size: 32 for
  // SHA-256, which gives 64 hex digits.
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned size = 0;
  check_openssl(EVP_DigestFinal_ex(context.get(), digest, &size));
  return to_hex(digest, size);
}

void verify_sha256(const std::string& path, const std::string& expected) {
  std::string actual = sha256_file_hex(path);
  if (!equal_folding_ascii(expected, actual))
    throw LauncherError("sha256 mismatch for " + display_form(path) + ": expected " + expected +
                        ", got " + actual);
}

}  // namespace talvoren
