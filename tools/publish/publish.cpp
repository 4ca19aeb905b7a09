/*
 * Publishes one release into a static site. Every check runs before the site is touched: the
 * version text, the manifest fields, the tree (and its symbolic links when the format is zip), a
 * site outside the tree, and no archive of the same version in the other format. The tree is then
 * packed into a hidden temporary file in the channel directory and moved to its final name without
 * replacing anything. manifest.json is then replaced by a rename; each file is synced before its
 * rename and the directory after both. SiteChanges records the directories and temporaries it
 * creates and removes them unless commit is reached.
 */
#include "publish/publish.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "main/error.hpp"
#include "main/fd.hpp"
#include "main/paths.hpp"
#include "main/text.hpp"
#include "metadata/manifest.hpp"
#include "publish/pack.hpp"
#include "publish/tree.hpp"

namespace talvoren::publish {

namespace {

constexpr const char* kPlatform = "linux-x86_64";
// Joined in this order under the site: SITE/channels/dev/linux-x86_64.
constexpr const char* kChannelDirs[] = {"channels", "dev", "linux-x86_64"};

// Undoes what a publish made unless it is committed: temporary files still
// present are removed, then the directories it created, innermost first.
class SiteChanges {
 public:
  SiteChanges() = default;
  SiteChanges(const SiteChanges&) = delete;
  SiteChanges& operator=(const SiteChanges&) = delete;
  // Failures of unlink and rmdir are ignored; rmdir leaves in place any directory that is no
  // longer empty, such as one holding a placed archive.
  ~SiteChanges() {
    if (committed_) return;
    for (const auto& path : temporaries_) unlink(path.c_str());
    for (auto it = created_.rbegin(); it != created_.rend(); ++it) rmdir(it->c_str());
  }

  // Creates `path` and its missing parents, remembering the ones it made.
  void make_directories(const std::string& path) {
    // Tries each prefix ending before a '/', then the whole path: "site/ch/dev" gives "site",
    // "site/ch" and "site/ch/dev". Starting at 1 skips the empty prefix of an absolute path, and
    // prefixes ending in '/' from doubled slashes are skipped.
    for (std::size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
      const std::string prefix = path.substr(0, end);
      if (!prefix.empty() && prefix.back() != '/') make_one(prefix);
      if (end == std::string::npos) return;
    }
  }
  // A temporary file to remove on failure; `renamed` forgets it once it moved.
  void track(const std::string& path) { temporaries_.push_back(path); }
  void renamed(const std::string& path) { std::erase(temporaries_, path); }
  void commit() { committed_ = true; }

 private:
  void make_one(const std::string& path) {
    // Only directories made here are recorded, so the rollback never removes one that existed
    // before; EEXIST counts as already there.
    if (mkdir(path.c_str(), 0777) == 0) {
      created_.push_back(path);
    } else if (errno != EEXIST) {
      throw_errno();
    }
  }

  std::vector<std::string> created_;
  std::vector<std::string> temporaries_;
  bool committed_ = false;
};

std::string channel_directory(const std::string& site) {
  std::string path = site;
  for (const char* name : kChannelDirs) path = join_path(path, name);
  return path;
}

void sync_path(const std::string& path, int flags) {
  Fd file = open_file(path, flags);
  if (fsync(file.get()) != 0) throw_errno();
}

ArchiveFormat other_format(ArchiveFormat format) {
  return format == ArchiveFormat::zip ? ArchiveFormat::tar_gz : ArchiveFormat::zip;
}

// The manifest as it will be published, checked before anything is written
// so that texts that cannot become JSON are refused up front.
Manifest manifest_for(const PublishOptions& options, const std::string& sha256) {
  // format_manifest is called only so that it throws for fields that cannot be formatted; its text
  // is dropped here and rebuilt when the manifest is written.
  Manifest manifest{options.version,
                    kPlatform,
                    artifact_reference(artifact_file_name(options.version, options.format)),
                    sha256,
                    options.server_addr,
                    options.launch_args};
  format_manifest(manifest);
  return manifest;
}

std::vector<TreeEntry> checked_tree(const PublishOptions& options) {
  check_game_binary(options.from);
  std::vector<TreeEntry> entries = list_release_tree(options.from);
  if (options.format != ArchiveFormat::zip) return entries;
  for (const TreeEntry& entry : entries)
    if (entry.kind == TreeEntry::Kind::symlink)
      throw LauncherError("symbolic link '" + display_form(entry.path) +
                          "' cannot be stored in a zip archive; publish as tar.gz");
  return entries;
}

// Refuses a version already published in the other format: the launcher
// keys installs on the version alone, so its content must never change.
void check_other_format_absent(const PublishOptions& options, const std::string& channel) {
  const std::string other = artifact_file_name(options.version, other_format(options.format));
  if (path_exists(join_path(channel, other)))
    throw LauncherError("version '" + options.version + "' is already published as " +
                        display_form(join_path(channel, other)));
}

// `path` resolved through its nearest existing ancestor: the site directory
// need not exist yet.
std::string resolved_through_existing(std::string path) {
  for (;;) {
    // realpath fails for a missing path, so the last component is dropped and the parent is tried;
    // the result is the ancestor's resolved path, without the missing tail.
    if (char* real = realpath(path.c_str(), nullptr)) {
      std::string resolved(real);
      free(real);
      return resolved;
    }
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return resolved_through_existing(".");
    path = slash == 0 ? "/" : path.substr(0, slash);
  }
}

// Refuses a site inside the release tree: every publish would pack the
// releases published before it.
void check_site_outside_tree(const PublishOptions& options) {
  const std::string tree = resolved_through_existing(options.from);
  const std::string site = resolved_through_existing(options.site);
  // The trailing '/' keeps "/r/tree2" from counting as inside "/r/tree"; a tree of "/" contains
  // every site.
  if (site == tree || site.rfind(tree == "/" ? tree : tree + "/", 0) == 0)
    throw LauncherError("the site " + display_form(options.site) +
                        " lies inside the release tree " + display_form(options.from));
}

void pack(const PublishOptions& options, const std::vector<TreeEntry>& entries,
          const std::string& path) {
  if (options.format == ArchiveFormat::zip) {
    write_zip(options.from, entries, path);
  } else {
    write_tar_gz(options.from, entries, path);
  }
}

// Moves the packed archive to its final name unless one is there already;
// returns true when an existing archive with the same bytes was kept.
bool place_archive(SiteChanges& changes, const std::string& temporary, const std::string& final,
                   const std::string& sha256, const std::string& version) {
  // Synced before the rename so that the final name never refers to data not yet on disk.
  sync_path(temporary, O_RDONLY);
  // RENAME_NOREPLACE fails with EEXIST instead of overwriting an archive already published under
  // this name.
  int moved = renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, final.c_str(), RENAME_NOREPLACE);
  // A file system without no-replace renames: check, then rename.
  if (moved != 0 && errno == EINVAL && !path_exists(final))
    moved = rename(temporary.c_str(), final.c_str());
  if (moved == 0) {
    changes.renamed(temporary);
    return false;
  }
  const int error = errno;
  // The rename failed with no file in the way, so its own error is reported.
  if (!path_exists(final)) throw_os_error(error);
  // An existing archive with the same digest is kept and the new copy deleted; different bytes for
  // the same version are refused.
  if (sha256_file_hex(final) != sha256)
    throw LauncherError("version '" + version +
                        "' is already published with different content in " + display_form(final));
  if (unlink(temporary.c_str()) != 0) throw_errno();
  changes.renamed(temporary);
  return true;
}

void write_manifest(SiteChanges& changes, const std::string& channel, const Manifest& manifest) {
  // The process id keeps concurrent publishes from sharing a temporary name, and O_EXCL refuses a
  // leftover one.
  const std::string temporary =
      join_path(channel, ".manifest.json." + std::to_string(getpid()) + ".part");
  const std::string final = join_path(channel, "manifest.json");
  changes.track(temporary);
  {
    Fd file = open_file(temporary, O_WRONLY | O_CREAT | O_EXCL, 0666);
    write_all(file.get(), format_manifest(manifest));
    if (fsync(file.get()) != 0) throw_errno();
  }
  if (rename(temporary.c_str(), final.c_str()) != 0) throw_errno();
  changes.renamed(temporary);
}

}  // namespace

void check_version(const std::string& version) {
  // Rejected: empty text, invalid UTF-8, bytes below 0x20 and 0x7F, "." and "..", and any '/';
  // other non-ASCII UTF-8 passes.
  if (version.empty()) throw LauncherError("the version is empty");
  if (!is_valid_utf8(version)) throw LauncherError("the version is not valid UTF-8");
  for (char c : version) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F)
      throw LauncherError(
          "the version holds a control character and cannot be part of a file name");
  }
  if (version == "." || version == ".." || version.find('/') != std::string::npos)
    throw LauncherError("version '" + version + "' cannot be part of a file name");
}

std::string artifact_file_name(const std::string& version, ArchiveFormat format) {
  return "talvoren-" + version + "." + format_ending(format);
}

// Percent-encodes every byte except letters, digits and -._~, with uppercase hex: a space gives
// %20, and the UTF-8 bytes of é give %C3%A9.
std::string artifact_reference(const std::string& file_name) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : file_name) {
    const auto byte = static_cast<unsigned char>(c);
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '.' || c == '_' || c == '~';
    if (plain) {
      out += c;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    }
  }
  return out;
}

// Every check comes before SiteChanges exists, so a refused publish creates nothing.
Published publish_release(const PublishOptions& options) {
  check_version(options.version);
  // The digest is not known yet; this call only checks the other fields.
  manifest_for(options, "");
  const std::vector<TreeEntry> entries = checked_tree(options);
  check_site_outside_tree(options);
  const std::string channel = channel_directory(options.site);
  check_other_format_absent(options, channel);

  SiteChanges changes;
  changes.make_directories(channel);
  const std::string name = artifact_file_name(options.version, options.format);
  const std::string temporary =
      join_path(channel, "." + name + "." + std::to_string(getpid()) + ".part");
  changes.track(temporary);
  pack(options, entries, temporary);

  Published published;
  published.entries = entries.size();
  // The temporary's digest is both compared with any existing archive and written into the
  // manifest.
  published.sha256 = sha256_file_hex(temporary);
  published.archive_path = join_path(channel, name);
  published.archive_existed =
      place_archive(changes, temporary, published.archive_path, published.sha256, options.version);
  // The manifest is written only once the archive is in place, so it never names a missing file.
  write_manifest(changes, channel, manifest_for(options, published.sha256));
  // Syncing the directory makes both renames durable.
  sync_path(channel, O_RDONLY | O_DIRECTORY);
  published.manifest_path = join_path(channel, "manifest.json");
  changes.commit();
  return published;
}

}  // namespace talvoren::publish
