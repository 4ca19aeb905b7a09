/*
 * Computes the SHA-256 digest of a file as lowercase hex by streaming it through an OpenSSL digest
 * context in 64 KiB reads, so the whole file is never held in memory. DigestDeleter frees the
 * context on every path, including the throw.
 */
#include <fcntl.h>
#include <openssl/evp.h>

#include <memory>

#include "main/error.hpp"
#include "main/fd.hpp"
#include "publish/pack.hpp"

namespace talvoren::publish {

namespace {

struct DigestDeleter {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

constexpr std::size_t kReadBuffer = 65536;

}  // namespace

std::string sha256_file_hex(const std::string& path) {
  Fd file = open_file(path, O_RDONLY);
  std::unique_ptr<EVP_MD_CTX, DigestDeleter> context(EVP_MD_CTX_new());
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
    throw LauncherError("SHA-256 is not available");
  std::unique_ptr<char[]> buffer(new char[kReadBuffer]);
  // Loops until read_some returns zero bytes.
  while (const std::size_t got = read_some(file.get(), buffer.get(), kReadBuffer))
    EVP_DigestUpdate(context.get(), buffer.get(), got);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(context.get(), digest, &length);
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    // Each byte gives two digits, high nibble first: 0xA5 becomes "a5".
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 0xF];
  }
  return hex;
}

}  // namespace talvoren::publish
