// talvoren-publish: packs a release tree and writes the static site layout
// that the launcher reads (manifest and archive).

#include <cstdio>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "main/error.hpp"
#include "main/text.hpp"
#include "publish/publish.hpp"

namespace {

using namespace talvoren::publish;

// Only a warning: the publish still goes ahead in zip format.
void warn_about_zip() {
  std::cerr << "talvoren-publish: warning: zip archives are installed without permission bits, "
               "so bin/talvoren will not be executable and the launch will fail; "
               "use --format tar.gz for a release that runs\n";
}

// An archive that already existed with the same digest is reported as kept rather than packed; the
// digest and manifest lines print in both cases.
void report(const PublishOptions& options, const Published& published) {
  const std::string archive = talvoren::display_form(published.archive_path);
  if (published.archive_existed) {
    std::cout << archive << " was already published with the same content; kept\n";
  } else {
    std::cout << "packed " << published.entries << " entries into " << archive << "\n";
  }
  std::cout << "sha256 " << published.sha256 << "\n"
            << "published talvoren " << options.version << " in "
            << talvoren::display_form(published.manifest_path) << "\n";
}

// Help is answered before anything is checked or written, and the zip warning comes before packing
// starts.
int run(const std::vector<std::string>& args) {
  const PublishOptions options = parse_publish_args(args);
  if (options.help) {
    std::cout << usage_text() << "\n";
    return 0;
  }
  if (options.format == ArchiveFormat::zip) warn_about_zip();
  report(options, publish_release(options));
  return 0;
}

}  // namespace

// argv + 1 drops the program name, as parse_publish_args expects; any error that reaches here
// prints one line and gives exit status 1.
int main(int argc, char** argv) {
  try {
    return run(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const talvoren::LauncherError& error) {
    std::cerr << "talvoren-publish: error: " << error.message() << "\n";
  } catch (const std::exception& error) {
    std::cerr << "talvoren-publish: error: " << error.what() << "\n";
  }
  return 1;
}
