#pragma once

#include <string>

namespace talvoren {

// Computes the SHA-256 digest of the whole file at `path` and compares its
// 64-digit lower-case hex form with `expected`, folding ASCII letters only
// (so upper- or mixed-case hex matches; blanks, prefixes or line ends do
// not). Throws LauncherError "sha256 mismatch for {path}: expected
// {expected}, got {actual}" on a difference, or the OS error when the file
// cannot be opened or read. Never changes the file.
void verify_sha256(const std::string& path, const std::string& expected);

// The lower-case hex SHA-256 digest of the file's contents. Throws LauncherError.
std::string sha256_file_hex(const std::string& path);

}  // namespace talvoren
