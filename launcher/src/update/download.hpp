#pragma once

#include <string>

namespace talvoren {

// Fetches `url` with one GET (and the redirects the HTTP client follows) and
// streams the body, byte for byte, into the file at `path`, created or
// truncated with mode 0666 before the umask. The request comes first: when it
// fails (transport, redirects, status 400 or above) no file is created or
// touched. When the body breaks off or a write fails, the bytes written so
// far stay in the file. Nothing is flushed to stable storage. Throws
// LauncherError.
void download_to_file(const std::string& url, const std::string& path);

}  // namespace talvoren
