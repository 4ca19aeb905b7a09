#pragma once

#include <string>

#include "metadata/manifest.hpp"

namespace talvoren {

// Installs the manifest's release into `install_dir`, from start to end:
// prints "installing talvoren {version}", creates the install directory's
// parent, clears and creates the staging directory ".update-{pid}" and clears
// the download file ".talvoren-{pid}.download" beside it, resolves the
// artifact against `manifest_url` and prints "downloading {url}", downloads,
// verifies the SHA-256 digest, unpacks into the staging directory, lifts a
// single wrapping directory, writes the installed-version record into the
// staging tree, flushes it to stable storage, swaps it into the install
// directory's place, removes the download file and prints "installed
// talvoren {version}".
//
// The first failure is thrown unchanged and nothing is cleaned up: the staging
// directory and download file stay as far as they got, and until the swap the
// previous install and its record are untouched. An install directory without
// a parent, or ending in "." or "..", is refused before anything is created.
void install_update(const std::string& manifest_url, const Manifest& manifest,
                    const std::string& install_dir);

}  // namespace talvoren
