#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/archive_builder.hpp"
#include "support/temp_dir.hpp"

namespace talvoren::testing {
namespace {

// A staging directory "dest" beside a directory "outside" that holds one file
// an archive must never reach.
class TarExtract : public ::testing::Test {
 protected:
  TarExtract() {
    ::mkdir(dest.c_str(), 0777);
    ::mkdir(outside.c_str(), 0777);
    write_file(outside + "/keep", "keep");
  }

  std::string run(const std::string& tar) { return run_gzip(gzip_bytes(tar)); }
  std::string run_gzip(const std::string& gzip) {
    write_file(archive, gzip);
    return extract_error(archive, dest, "release.tar.gz");
  }

  std::vector<std::string> dest_tree() const { return list_tree(dest); }

  // Nothing but the staging directory's own content changed.
  void expect_nothing_outside() const {
    std::vector<std::string> rest;
    for (const std::string& path : list_tree(root.path()))
      if (path.rfind("d dest/", 0) != 0 && path.rfind("f dest/", 0) != 0 &&
          path.rfind("l dest/", 0) != 0)
        rest.push_back(path);
    EXPECT_EQ(rest,
              (std::vector<std::string>{"d dest", "d outside", "f archive", "f outside/keep"}));
    EXPECT_EQ(read_file(outside + "/keep"), "keep");
  }

  TempDir root;
  std::string dest = root / "dest";
  std::string outside = root / "outside";
  std::string archive = root / "archive";
};

std::string file(const std::string& name, const std::string& data, unsigned mode = 0644) {
  return tar_member({.name = name, .data = data, .mode = mode});
}
std::string dir(const std::string& name, unsigned mode = 0755) {
  return tar_member({.name = name, .type = '5', .mode = mode});
}
std::string symlink(const std::string& name, const std::string& target) {
  return tar_member({.name = name, .type = '2', .mode = 0777, .link = target});
}
std::string hardlink(const std::string& name, const std::string& target) {
  return tar_member({.name = name, .type = '1', .link = target});
}

// A release tree of every entry type lands as stored, missing parents included.
TEST_F(TarExtract, WritesEveryEntryType) {
  EXPECT_EQ(run(tar_archive({dir("bin/"), file("bin/talvoren", "game", 0755),
                             file("assets/deep/data.pak", "pak"), symlink("bin/alias", "talvoren"),
                             hardlink("bin/copy", "bin/talvoren"),
                             tar_member({.name = "fifo", .type = '6'})})),
            "");
  EXPECT_EQ(dest_tree(), (std::vector<std::string>{
                             "d assets", "d assets/deep", "d bin", "f assets/deep/data.pak",
                             "f bin/copy", "f bin/talvoren", "f fifo", "l bin/alias -> talvoren"}));
  EXPECT_EQ(read_file(dest + "/bin/talvoren"), "game");
  EXPECT_EQ(read_file(dest + "/bin/copy"), "game");
  struct stat a, b;
  ASSERT_EQ(::stat((dest + "/bin/talvoren").c_str(), &a), 0);
  ASSERT_EQ(::stat((dest + "/bin/copy").c_str(), &b), 0);
  EXPECT_EQ(a.st_ino, b.st_ino);
  EXPECT_EQ(a.st_mtime, 1600000000);
  expect_nothing_outside();
}

// Absolute paths and "." or ".." components are refused, shown as stored,
// and entries before the bad one stay on disk.
TEST_F(TarExtract, RefusesUnsafePaths) {
  const struct {
    const char* path;
    const char* why;
  } kUnsafe[] = {
      {"../x", "climbs out"},
      {"a/../../x", "climbs out after descending"},
      {"a/../x", "any .. is refused, even one that stays inside"},
      {"/etc/x", "absolute"},
      {"./x", "leading ./ as from archiving the current directory"},
      {".", "the current directory itself"},
      {"a/\xff/../x", "invalid UTF-8 is shown as U+FFFD"},
  };
  for (const auto& c : kUnsafe) {
    SCOPED_TRACE(c.why);
    TempDir fresh;
    std::string shown = c.path;
    if (shown.find('\xff') != std::string::npos)
      shown.replace(shown.find('\xff'), 1, "\xEF\xBF\xBD");
    EXPECT_EQ(run(tar_archive({file("before", "1"), file(c.path, "x"), file("after", "2")})),
              "tar entry '" + shown + "' is not safe to extract");
    EXPECT_EQ(dest_tree(), (std::vector<std::string>{"f before"}));
    expect_nothing_outside();
    ::unlink((dest + "/before").c_str());
  }
}

// Doubled slashes, a trailing slash and an inner "." are no components:
// the entry lands where its plain names say.
TEST_F(TarExtract, AcceptsHarmlessPathShapes) {
  EXPECT_EQ(run(tar_archive({file("a//b", "1"), dir("c/"), file("c/./d", "2"), dir("e///")})), "");
  EXPECT_EQ(read_file(dest + "/a/b"), "1");
  EXPECT_EQ(read_file(dest + "/c/d"), "2");
  EXPECT_TRUE(std::filesystem::is_directory(dest + "/e"));
  expect_nothing_outside();
}

// A stored symbolic link may point anywhere, but nothing is ever written
// through one that leads out of the destination.
TEST_F(TarExtract, NeverWritesThroughLinksLeadingOutside) {
  const std::string resolved_dest = std::filesystem::canonical(dest).string();
  const struct {
    std::string link_target;
    std::string entry;
    std::string error;
  } kCases[] = {
      {outside, "lib/x", "trying to unpack outside of destination path: " + resolved_dest},
      {"../outside", "lib/x", "trying to unpack outside of destination path: " + resolved_dest},
      {outside, "lib/sub/x", "failed to create `" + dest + "/lib/sub`"},
      {outside + "/keep", "lib", ""},  // a file replaces the link itself
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.link_target + " " + c.entry);
    std::filesystem::remove_all(dest);
    ::mkdir(dest.c_str(), 0777);
    EXPECT_EQ(run(tar_archive({symlink("lib", c.link_target), file(c.entry, "evil")})), c.error);
    expect_nothing_outside();
  }
  EXPECT_EQ(read_file(dest + "/lib"), "evil");
}

// Hard links may only join files inside the destination.
TEST_F(TarExtract, RefusesHardLinksToOutside) {
  const struct {
    std::vector<std::string> members;
    std::string why;
  } kCases[] = {
      {{hardlink("h", "../outside/keep")}, "climbs out"},
      {{symlink("s", outside + "/keep"), hardlink("h", "s")}, "through a link to outside"},
      {{hardlink("h", "missing")}, "nothing there"},
      {{file("h", "x"), file("f", "y"), hardlink("h", "f")}, "the path is taken"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    std::filesystem::remove_all(dest);
    ::mkdir(dest.c_str(), 0777);
    EXPECT_EQ(run(tar_archive(c.members)), "failed to unpack `" + dest + "/h`");
    expect_nothing_outside();
  }
  struct stat info;
  ASSERT_EQ(::stat((outside + "/keep").c_str(), &info), 0);
  EXPECT_EQ(info.st_nlink, 1u);
}

// Stored permission bits are applied exactly, whatever the umask; the
// set-user-ID, set-group-ID and sticky bits are dropped.
TEST_F(TarExtract, AppliesStoredPermissionBitsExactly) {
  const mode_t previous = ::umask(0077);
  const std::string error =
      run(tar_archive({file("exe", "x", 0755), file("suid", "x", 04755), file("ro", "x", 0444),
                       file("open", "x", 0666), dir("d", 01777), dir("ro-dir", 0555)}));
  ::umask(previous);
  EXPECT_EQ(error, "");
  EXPECT_EQ(mode_of(dest + "/exe"), 0755u);
  EXPECT_EQ(mode_of(dest + "/suid"), 0755u);
  EXPECT_EQ(mode_of(dest + "/ro"), 0444u);
  EXPECT_EQ(mode_of(dest + "/open"), 0666u);
  EXPECT_EQ(mode_of(dest + "/d"), 0777u);
  EXPECT_EQ(mode_of(dest + "/ro-dir"), 0555u);
}

// A directory stored read-only gets its mode at once, so a later entry inside
// it fails for a user without the right to override permissions. Tests may
// run as root, so the extraction runs in a child that drops to "nobody".
TEST_F(TarExtract, ReadOnlyDirectoryBlocksLaterEntries) {
  write_file(archive, gzip_bytes(tar_archive({dir("ro", 0555), file("ro/x", "x")})));
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(root.path().c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chown(dest.c_str(), 65534, 65534), 0);
  }
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipe_fds[0]);
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
    const std::string error = extract_error(archive, dest, "release.tgz");
    (void)!::write(pipe_fds[1], error.data(), error.size());
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string error;
  char buffer[512];
  for (ssize_t got; (got = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
    error.append(buffer, got);
  ::close(pipe_fds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child could not drop privileges";
  EXPECT_EQ(error, "failed to unpack `" + dest + "/ro/x`");
  EXPECT_EQ(mode_of(dest + "/ro"), 0555u);
}

// Files and links get the stored modification time; 0 is written as 1.
TEST_F(TarExtract, AppliesModificationTimes) {
  std::string epoch_link = tar_member({.name = "l", .type = '2', .mtime = 0, .link = "f"});
  EXPECT_EQ(
      run(tar_archive({tar_member({.name = "f", .data = "x", .mtime = 0}),
                       tar_member({.name = "g", .data = "y", .mtime = 1234567890}), epoch_link})),
      "");
  struct stat info;
  ASSERT_EQ(::lstat((dest + "/f").c_str(), &info), 0);
  EXPECT_EQ(info.st_mtime, 1);
  EXPECT_EQ(info.st_atime, 1);
  ASSERT_EQ(::lstat((dest + "/g").c_str(), &info), 0);
  EXPECT_EQ(info.st_mtime, 1234567890);
  ASSERT_EQ(::lstat((dest + "/l").c_str(), &info), 0);
  EXPECT_EQ(info.st_mtime, 1);
}

// Later entries replace earlier files and links at the same path (never
// writing through them); an existing directory satisfies a directory entry,
// a link to a directory does not.
TEST_F(TarExtract, ReplacesFilesAndLinksButNotDirectories) {
  EXPECT_EQ(run(tar_archive({file("a", "old"), file("a", "new"), dir("d"), dir("d"),
                             symlink("s", "a"), symlink("s", "d")})),
            "");
  EXPECT_EQ(read_file(dest + "/a"), "new");
  EXPECT_EQ(std::filesystem::read_symlink(dest + "/s"), "d");

  std::filesystem::remove_all(dest);
  ::mkdir(dest.c_str(), 0777);
  EXPECT_EQ(run(tar_archive({dir("real"), symlink("d", "real"), dir("d")})),
            "failed to unpack `" + dest + "/d`");
}

// Names come from pax records and GNU long-name headers; a pax global header
// writes nothing.
TEST_F(TarExtract, ReadsPaxAndGnuNames) {
  const std::string long_name = std::string(150, 'n') + "/file";
  EXPECT_EQ(run(tar_archive({pax_member('g', {{"comment", "release"}}),
                             pax_member('x', {{"path", long_name}}), file("short", "pax"),
                             pax_member('x', {{"path", "caf\xC3\xA9/\xE4\xB8\x96"}}),
                             file("ascii", "utf8"),
                             tar_member({.name = "././@LongLink",
                                         .data = "gnu/long/" + std::string(120, 'g'),
                                         .type = 'L',
                                         .gnu_magic = true}),
                             tar_member({.name = "trunc", .data = "gnu", .gnu_magic = true})})),
            "");
  EXPECT_EQ(read_file(dest + "/" + long_name), "pax");
  EXPECT_EQ(read_file(dest + "/caf\xC3\xA9/\xE4\xB8\x96"), "utf8");
  EXPECT_EQ(read_file(dest + "/gnu/long/" + std::string(120, 'g')), "gnu");
  EXPECT_FALSE(std::filesystem::exists(dest + "/PaxHeader"));
  EXPECT_FALSE(std::filesystem::exists(dest + "/short"));
}

// Outside POSIX ustar, a regular entry whose path ends in "/" is a directory.
TEST_F(TarExtract, OldStyleTrailingSlashIsADirectory) {
  EXPECT_EQ(run(tar_archive(
                {tar_member({.name = "d/", .mode = 0750, .gnu_magic = true}), file("d/x", "x")})),
            "");
  EXPECT_TRUE(std::filesystem::is_directory(dest + "/d"));
  EXPECT_EQ(mode_of(dest + "/d"), 0750u);
}

// The archive ends at its first all-zero block or at the end of the first
// gzip member; nothing after either is read, faults included.
TEST_F(TarExtract, StopsAtTheEndMarkers) {
  // A gzip member of one stored deflate block holding the archive up to its
  // end marker, followed by a block whose header is corrupt.
  const std::string marked = file("first", "1") + zero_block();
  std::string corrupt_after_marker("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03\x00", 11);
  corrupt_after_marker += static_cast<char>(marked.size() & 0xff);
  corrupt_after_marker += static_cast<char>(marked.size() >> 8);
  corrupt_after_marker += static_cast<char>(~marked.size() & 0xff);
  corrupt_after_marker += static_cast<char>((~marked.size() >> 8) & 0xff);
  corrupt_after_marker += marked + std::string("\x00\xff\xff\xff\xff", 5) + "junk";
  std::string corrupt_second_member = gzip_bytes(tar_archive({file("second", "2")}));
  corrupt_second_member[corrupt_second_member.size() - 6] ^= 0x55;
  const struct {
    std::string gzip;
    std::vector<std::string> tree;
    std::string why;
  } kCases[] = {
      {gzip_bytes(tar_archive({file("first", "1")})) +
           gzip_bytes(tar_archive({file("second", "2")})),
       {"f first"},
       "two gzip members"},
      {gzip_bytes(tar_archive({file("first", "1")})) + corrupt_second_member,
       {"f first"},
       "a corrupt second member"},
      {gzip_bytes(tar_archive({file("first", "1")})) + "garbage", {"f first"}, "trailing junk"},
      {corrupt_after_marker, {"f first"}, "corrupt deflate data right after the end marker"},
      {gzip_bytes(zero_block() + file("hidden", "h")), {}, "an all-zero first block"},
      {gzip_bytes(file("first", "1") + zero_block() + std::string(512, 'j') + file("hidden", "h")),
       {"f first"},
       "junk after one zero block"},
      {gzip_bytes(file("first", "1")), {"f first"}, "no end marker, ends at a block boundary"},
      {gzip_bytes(""), {}, "an empty tar stream"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    std::filesystem::remove_all(dest);
    ::mkdir(dest.c_str(), 0777);
    EXPECT_EQ(run_gzip(c.gzip), "");
    EXPECT_EQ(dest_tree(), c.tree);
  }
}

// Each kind of corruption is reported with its own message.
TEST_F(TarExtract, ReportsCorruption) {
  // No end marker: the tar stream ends with the member, so its trailer is read.
  const std::string good = gzip_bytes(file("a", std::string(100000, 'a')));
  std::string bad_trailer = good;
  bad_trailer[bad_trailer.size() - 8] ^= 1;  // the CRC-32
  std::string bad_length = good;
  bad_length[bad_length.size() - 4] ^= 1;  // the length
  std::string bad_header = good;
  bad_header[0] = 0x1e;
  std::string bad_method = good;
  bad_method[2] = 7;
  std::string bad_deflate = good;
  for (std::size_t i = 20; i < 40; ++i) bad_deflate[i] = static_cast<char>(0xff);
  const struct {
    std::string gzip;
    std::string error;
    std::string why;
  } kCases[] = {
      {bad_trailer, "corrupt gzip stream does not have a matching checksum", "trailer CRC"},
      {bad_length, "corrupt gzip stream does not have a matching checksum", "trailer length"},
      {bad_header, "invalid gzip header", "magic bytes"},
      {bad_method, "invalid gzip header", "compression method"},
      {"", "invalid gzip header", "an empty file"},
      {bad_deflate, "corrupt deflate stream", "deflate data"},
      {good.substr(0, good.size() / 2), "unexpected end of gzip stream", "truncated"},
      {gzip_bytes(tar_archive({tar_member({.name = "a", .data = "x", .checksum_delta = 1})})),
       "archive header checksum mismatch", "first tar header"},
      {gzip_bytes(tar_archive({file("a", "x"), tar_member({.name = "b", .checksum_delta = -1})})),
       "archive header checksum mismatch", "later tar header"},
      {gzip_bytes(tar_header({.name = "a", .data = std::string(2000, 'x')}) +
                  std::string(512, 'x')),
       "failed to unpack `" + dest + "/a`", "data shorter than the header says"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(run_gzip(c.gzip), c.error);
    expect_nothing_outside();
  }
}

}  // namespace
}  // namespace talvoren::testing
