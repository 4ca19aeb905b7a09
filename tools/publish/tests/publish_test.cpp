/*
 * Tests publish_release, artifact_reference and parse_publish_args against real temporary
 * directories. Each test builds a small release tree with make_release and fills PublishOptions
 * with options_for. It then publishes into a site under the same TempDir and inspects the channel
 * directory. Archives are read back with libarchive and digests are recomputed with OpenSSL, so
 * the results are checked by code separate from the packer. Refusals come from a table whose cases
 * change the tree or the options, and each case must leave no site behind.
 */
#include "publish/publish.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "main/error.hpp"
#include "metadata/manifest.hpp"
#include "support/memory_source.hpp"
#include "support/temp_dir.hpp"

namespace talvoren::publish {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

// The channel directory below the site where the archive and manifest land.
const std::string kChannel = "channels/dev/linux-x86_64";

// A release tree: an executable game, an asset and a link between assets.
void make_release(const std::string& root, const std::string& motd = "hello") {
  std::filesystem::create_directories(root + "/bin");
  std::filesystem::create_directories(root + "/assets");
  write_file(root + "/bin/talvoren", "#!/bin/sh\necho game\n");
  // Modes are set explicitly rather than left to the umask, because the archive tests expect
  // exactly 0755 and 0644.
  chmod((root + "/bin/talvoren").c_str(), 0755);
  write_file(root + "/assets/motd.txt", motd);
  chmod((root + "/assets/motd.txt").c_str(), 0644);
  // A relative link resolved from assets/, so it stays inside the tree; zip cases remove it, since
  // zip refuses links.
  symlink("motd.txt", (root + "/assets/today.txt").c_str());
}

// launch_args holds "a b" to show that an argument with a space stays one element in the manifest.
PublishOptions options_for(const TempDir& dir, const std::string& version = "1.0") {
  PublishOptions options;
  options.from = dir / "release";
  options.version = version;
  options.site = dir / "site";
  options.server_addr = "127.0.0.1:7777";
  options.launch_args = {"--windowed", "a b"};
  return options;
}

// Returns the LauncherError message, or "(no error)" when nothing is thrown, so a find() for an
// expected message fails visibly; other exception types propagate.
std::string error_of(const std::function<void()>& operation) {
  try {
    operation();
  } catch (const LauncherError& error) {
    return error.message();
  }
  return "(no error)";
}

// A set, so comparisons ignore listing order; used to prove no temporary names remain.
std::set<std::string> names_in(const std::string& directory) {
  std::set<std::string> names;
  for (const auto& item : std::filesystem::directory_iterator(directory))
    names.insert(item.path().filename().string());
  return names;
}

// Hashes an in-memory string, so the manifest's digest is checked against a calculation separate
// from sha256_file_hex.
std::string sha256_hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    static const char kHex[] = "0123456789abcdef";
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 0xF];
  }
  return hex;
}

// One entry as read back: link stays empty for non-links, and data holds the whole content.
struct StoredEntry {
  std::string path;
  mode_t type;
  mode_t perm;
  std::string link;
  std::string data;
};

// Reads an archive back with an independent reader (any format it knows).
std::vector<StoredEntry> read_archive(const std::string& path) {
  std::unique_ptr<archive, decltype(&archive_read_free)> reader(archive_read_new(),
                                                                archive_read_free);
  archive_read_support_filter_all(reader.get());
  // Enabling every filter and format lets one reader open both tar.gz and zip output.
  archive_read_support_format_all(reader.get());
  if (archive_read_open_filename(reader.get(), path.c_str(), 10240) != ARCHIVE_OK)
    throw std::runtime_error(archive_error_string(reader.get()));
  std::vector<StoredEntry> entries;
  archive_entry* entry = nullptr;
  // Stops at the end of the archive or at any error; an error therefore shows as missing entries,
  // which the path comparisons catch.
  while (archive_read_next_header(reader.get(), &entry) == ARCHIVE_OK) {
    StoredEntry stored{archive_entry_pathname(entry), archive_entry_filetype(entry),
                       archive_entry_perm(entry), "", ""};
    // archive_entry_symlink gives null for entries that are not links.
    if (const char* link = archive_entry_symlink(entry)) stored.link = link;
    char buffer[4096];
    la_ssize_t got = 0;
    // Reads until archive_read_data returns 0 at the end of the entry, or a negative value on
    // error; directories and links yield no data.
    while ((got = archive_read_data(reader.get(), buffer, sizeof buffer)) > 0)
      stored.data.append(buffer, static_cast<std::size_t>(got));
    entries.push_back(stored);
  }
  return entries;
}

// A tree or options that must be refused, with what the message says.
struct Refusal {
  const char* why;
  // Changes the fresh tree or options before publishing; it takes the TempDir to build paths under
  // release/.
  std::function<void(const TempDir&, PublishOptions&)> prepare;
  // A substring the error must contain; several end in a space because the TempDir path that
  // follows differs per run.
  const char* message;
};

// Run by RefusalsWriteNothing, each case starting from a fresh make_release tree and options_for
// options.
const Refusal kRefusals[] = {
    {"no game executable",
     [](const TempDir& d, PublishOptions&) { unlink((d / "release/bin/talvoren").c_str()); },
     "no game executable at "},
    {"game executable without execute permission",
     [](const TempDir& d, PublishOptions&) { chmod((d / "release/bin/talvoren").c_str(), 0644); },
     "bin/talvoren is not an executable regular file"},
    {"a directory in the game executable's place",
     [](const TempDir& d, PublishOptions&) {
       // The entry still exists but is a directory, so stat succeeds and the type check refuses
       // it.
       unlink((d / "release/bin/talvoren").c_str());
       mkdir((d / "release/bin/talvoren").c_str(), 0755);
     },
     "bin/talvoren is not an executable regular file"},
    {"empty version", [](const TempDir&, PublishOptions& o) { o.version = ""; },
     "the version is empty"},
    {"slash in the version", [](const TempDir&, PublishOptions& o) { o.version = "1/2"; },
     "version '1/2' cannot be part of a file name"},
    {"dot version", [](const TempDir&, PublishOptions& o) { o.version = "."; },
     "version '.' cannot be part of a file name"},
    {"dot-dot version", [](const TempDir&, PublishOptions& o) { o.version = ".."; },
     "version '..' cannot be part of a file name"},
    {"control character in the version",
     [](const TempDir&, PublishOptions& o) { o.version = "1\n"; },
     "the version holds a control character"},
    {"version not UTF-8", [](const TempDir&, PublishOptions& o) { o.version = "1\xFF"; },
     "the version is not valid UTF-8"},
    {"server address not UTF-8", [](const TempDir&, PublishOptions& o) { o.server_addr = "\xC3"; },
     "manifest field `server_addr` is not valid UTF-8"},
    {"absolute link target",
     [](const TempDir& d, PublishOptions&) { symlink("/etc/passwd", (d / "release/pw").c_str()); },
     "symbolic link 'pw' -> '/etc/passwd' points outside "},
    {"relative link climbing out",
     [](const TempDir& d, PublishOptions&) {
       // From assets/, the first .. reaches the release root and the second climbs above it.
       symlink("../../x", (d / "release/assets/up").c_str());
     },
     "symbolic link 'assets/up' -> '../../x' points outside "},
    {"link that climbs out through another link to the root",
     [](const TempDir& d, PublishOptions&) {
       // root points at the release root, which is inside. From assets/, out follows root to the
       // release root, and its .. then climbs above it, so links must be followed during the walk
       // rather than only counting names.
       symlink("..", (d / "release/assets/root").c_str());
       symlink("root/..", (d / "release/assets/out").c_str());
     },
     "symbolic link 'assets/out' -> 'root/..' points outside "},
    {"links that lead to each other",
     [](const TempDir& d, PublishOptions&) {
       // Resolving either link never ends, so the hop limit reports a loop; 'a' is named because
       // names are met in sorted order.
       symlink("b", (d / "release/a").c_str());
       symlink("a", (d / "release/b").c_str());
     },
     "symbolic link 'a' -> 'b' loops"},
    {"a FIFO in the tree",
     [](const TempDir& d, PublishOptions&) { mkfifo((d / "release/pipe").c_str(), 0644); },
     "'pipe' is not a regular file, directory or symbolic link"},
    {"a link in a zip release",
     [](const TempDir&, PublishOptions& o) { o.format = ArchiveFormat::zip; },
     "symbolic link 'assets/today.txt' cannot be stored in a zip archive"},
    {"a site inside the release tree",
     [](const TempDir& d, PublishOptions& o) { o.site = d / "release/assets/../site"; },
     "lies inside the release tree"},
    {"a version too long for a file name, found only when the archive is created",
     [](const TempDir&, PublishOptions& o) { o.version = std::string(250, 'v'); },
     "File name too long"},
};

// Each refusal names its cause and leaves no trace in the site.
TEST(Publish, RefusalsWriteNothing) {
  // A fresh TempDir per case keeps one case's changes away from the next.
  for (const auto& c : kRefusals) {
    TempDir dir;
    make_release(dir / "release");
    PublishOptions options = options_for(dir);
    c.prepare(dir, options);
    // The streamed message is built only when the expectation fails, so the second publish_release
    // call happens only then.
    EXPECT_NE(error_of([&] { publish_release(options); }).find(c.message), std::string::npos)
        << c.why << ": " << error_of([&] { publish_release(options); });
    // Both the normal site and one under the release are checked, covering the case that puts the
    // site inside the tree.
    EXPECT_FALSE(std::filesystem::exists(dir / "site")) << c.why;
    EXPECT_FALSE(std::filesystem::exists(dir / "release/site")) << c.why;
  }
}

// A publish writes the manifest and the archive it names, nothing else; the
// archive holds the tree with relative names and the game stays executable.
TEST(Publish, WritesManifestAndArchive) {
  TempDir dir;
  make_release(dir / "release");
  const Published published = publish_release(options_for(dir));

  // dir / "site/" is evaluated first, then kChannel is appended as a string.
  const std::string channel = dir / "site/" + kChannel;
  // Exactly these two names, so no temporary file is left after the renames.
  EXPECT_EQ(names_in(channel), (std::set<std::string>{"manifest.json", "talvoren-1.0.tar.gz"}));
  const Manifest manifest =
      read_manifest(testing::memory_source(read_file(channel + "/manifest.json")));
  EXPECT_EQ(manifest.version, "1.0");
  EXPECT_EQ(manifest.platform, "linux-x86_64");
  EXPECT_EQ(manifest.artifact_url, "talvoren-1.0.tar.gz");
  // The digest is recomputed from the published file, not copied from the Published result.
  EXPECT_EQ(manifest.artifact_sha256, sha256_hex(read_file(channel + "/talvoren-1.0.tar.gz")));
  EXPECT_EQ(manifest.server_addr, "127.0.0.1:7777");
  EXPECT_EQ(manifest.launch_args, (std::vector<std::string>{"--windowed", "a b"}));
  EXPECT_EQ(published.sha256, manifest.artifact_sha256);

  const auto entries = read_archive(channel + "/talvoren-1.0.tar.gz");
  std::vector<std::string> paths;
  for (const auto& e : entries) paths.push_back(e.path);
  // Names are relative, directories end in "/", and the order is sorted, so indexes 1, 2 and 4
  // below are the motd file, the link and the game.
  EXPECT_EQ(paths, (std::vector<std::string>{"assets/", "assets/motd.txt", "assets/today.txt",
                                             "bin/", "bin/talvoren"}));
  EXPECT_EQ(entries[4].type, AE_IFREG);
  EXPECT_EQ(entries[4].perm, 0755u);
  EXPECT_EQ(entries[4].data, "#!/bin/sh\necho game\n");
  EXPECT_EQ(entries[1].perm, 0644u);
  EXPECT_EQ(entries[1].data, "hello");
  EXPECT_EQ(entries[2].type, AE_IFLNK);
  EXPECT_EQ(entries[2].link, "motd.txt");
}

// The same version again: identical content is accepted (even a while later,
// since the archive carries no packing time), different content is refused
// and leaves the published release as it was.
TEST(Publish, SameVersionOnlyWithSameContent) {
  TempDir dir;
  make_release(dir / "release");
  publish_release(options_for(dir));
  const std::string channel = dir / "site/" + kChannel;
  const std::string archive = read_file(channel + "/talvoren-1.0.tar.gz");
  const std::string manifest = read_file(channel + "/manifest.json");

  // Just over a second, so that a packing time stored with one-second resolution would make the
  // bytes differ.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  const Published again = publish_release(options_for(dir));
  EXPECT_TRUE(again.archive_existed);
  EXPECT_EQ(read_file(channel + "/talvoren-1.0.tar.gz"), archive);
  EXPECT_EQ(read_file(channel + "/manifest.json"), manifest);

  // Same version with changed content gives different archive bytes, so the publish must be
  // refused.
  write_file(dir / "release/assets/motd.txt", "changed");
  EXPECT_NE(error_of([&] {
              publish_release(options_for(dir));
            }).find("version '1.0' is already published with different content"),
            std::string::npos);
  PublishOptions as_zip = options_for(dir);
  as_zip.format = ArchiveFormat::zip;
  // Removing the link avoids the zip refusal for links, so the error reached is the one about the
  // existing tar.gz.
  unlink((dir / "release/assets/today.txt").c_str());
  EXPECT_NE(error_of([&] { publish_release(as_zip); }).find("is already published as "),
            std::string::npos);
  // After both refusals, the published files are unchanged byte for byte.
  EXPECT_EQ(read_file(channel + "/talvoren-1.0.tar.gz"), archive);
  EXPECT_EQ(read_file(channel + "/manifest.json"), manifest);
  EXPECT_EQ(names_in(channel), (std::set<std::string>{"manifest.json", "talvoren-1.0.tar.gz"}));

  // A new version adds its archive beside the old one, and the manifest now names it.
  publish_release(options_for(dir, "2.0"));
  EXPECT_EQ(names_in(channel),
            (std::set<std::string>{"manifest.json", "talvoren-1.0.tar.gz", "talvoren-2.0.tar.gz"}));
  EXPECT_NE(read_file(channel + "/manifest.json").find("\"talvoren-2.0.tar.gz\""),
            std::string::npos);
}

// A zip release holds the same files under the same names, with Unix modes.
TEST(Publish, ZipRelease) {
  TempDir dir;
  make_release(dir / "release");
  // Zip cannot store symbolic links, so the link is removed before packing.
  unlink((dir / "release/assets/today.txt").c_str());
  PublishOptions options = options_for(dir);
  options.format = ArchiveFormat::zip;
  publish_release(options);
  const std::string channel = dir / "site/" + kChannel;
  EXPECT_NE(read_file(channel + "/manifest.json").find("\"artifact_url\": \"talvoren-1.0.zip\""),
            std::string::npos);
  const auto entries = read_archive(channel + "/talvoren-1.0.zip");
  // Two directories and two files in sorted order, so index 3 is the game.
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].path, "assets/");
  EXPECT_EQ(entries[3].path, "bin/talvoren");
  // Unix permission bits are stored in the zip, so 0755 reads back.
  EXPECT_EQ(entries[3].perm, 0755u);
  EXPECT_EQ(entries[3].data, "#!/bin/sh\necho game\n");
}

// Links that stay inside the tree are kept, however they get there.
TEST(Publish, KeepsLinksThatStayInside) {
  TempDir dir;
  make_release(dir / "release");
  // From bin/, .. reaches the root and the path descends again; "." is skipped.
  symlink("../assets/./motd.txt", (dir / "release/bin/motd").c_str());
  symlink("../bin", (dir / "release/assets/bin").c_str());
  // Following bin leads to the release's bin, so .. reaches the root, not assets; root/motd.txt
  // does not exist, which is accepted.
  symlink("bin/../motd.txt", (dir / "release/assets/through").c_str());
  // missing does not exist, so it is taken as written: missing/.. is assets, and ../bin from there
  // is the release's bin.
  symlink("missing/../../bin", (dir / "release/assets/dangling").c_str());
  EXPECT_NO_THROW(publish_release(options_for(dir)));
}

// Characters of the version that mean something in a URL are encoded, so the
// reference still names the file and keeps the archive ending.
TEST(Publish, ArtifactReference) {
  const struct {
    const char* name;
    const char* reference;
  } kCases[] = {
      {"talvoren-1.4.2_rc~1.tar.gz", "talvoren-1.4.2_rc~1.tar.gz"},
      {"talvoren-1 beta?x#y.zip", "talvoren-1%20beta%3Fx%23y.zip"},
      {"talvoren-a:b\\c%d.tar.gz", "talvoren-a%3Ab%5Cc%25d.tar.gz"},
      {"talvoren-\xC3\xA9.tar.gz", "talvoren-%C3%A9.tar.gz"},
  };
  // Letters, digits and "-._~" pass through; other bytes become %XX with uppercase hex, each byte
  // of a UTF-8 sequence separately, so é becomes %C3%A9.
  for (const auto& c : kCases) EXPECT_EQ(artifact_reference(c.name), c.reference) << c.name;
}

// Command lines and what they decode to, or why they are refused.
TEST(PublishOptions, Parse) {
  using Args = std::vector<std::string>;
  // Both "--name value" and "--name=value" are accepted; everything after "--" becomes launch
  // arguments, even "--from" and an empty string.
  const PublishOptions full =
      parse_publish_args(Args{"--from", "r", "--version=2", "--site", "s", "--format", "zip",
                              "--server-addr=h:1", "--", "--from", ""});
  EXPECT_EQ(full.from, "r");
  EXPECT_EQ(full.version, "2");
  EXPECT_EQ(full.site, "s");
  EXPECT_EQ(full.format, ArchiveFormat::zip);
  EXPECT_EQ(full.server_addr, "h:1");
  EXPECT_EQ(full.launch_args, (Args{"--from", ""}));

  // Without --format and --server-addr, the format defaults to tar_gz and the address is empty.
  const PublishOptions plain = parse_publish_args(Args{"--site=s", "--from=r", "--version=1"});
  EXPECT_EQ(plain.format, ArchiveFormat::tar_gz);
  EXPECT_EQ(plain.server_addr, "");
  EXPECT_TRUE(plain.launch_args.empty());

  const struct {
    Args args;
    const char* message;
  } kRefused[] = {
      {{"--from", "r", "--version", "1"}, "missing --site"},
      {{"--from", "r", "--site", "s", "--", "--version", "1"}, "missing --version"},
      {{"--from", "r", "--from", "q", "--version", "1", "--site", "s"}, "--from given twice"},
      {{"--from", "r", "--version", "1", "--site"}, "--site needs a value"},
      {{"--from", "r", "--version", "1", "--site", "s", "--format", "tar"},
       "unknown archive format 'tar'"},
      {{"--form", "r"}, "unknown argument '--form'"},
  };
  // rfind(message, 0) == 0 requires the error to start with the message, not merely contain it.
  for (const auto& c : kRefused)
    EXPECT_EQ(error_of([&] { parse_publish_args(c.args); }).rfind(c.message, 0), 0u) << c.message;
}

}  // namespace
}  // namespace talvoren::publish
