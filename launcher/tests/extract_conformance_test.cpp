/*
 * Runs the extractor against a corpus of tar and zip archives read from TALVOREN_CONFORMANCE_DIR,
 * along with cut-off, oversized and byte-altered variants. Each archive goes through
 * extract_bytes, which writes it into a fresh temporary root, extracts it into "dest" and checks
 * that nothing else appeared in that root. run_case then either expects an empty error and applies
 * the case's Check to the extracted tree, or, when the Case has no Check, expects a non-empty
 * error. Checks are std::function values built from small helpers (files, tree, both, big_sparse,
 * sparse_formats) that compare contents, list_tree output, modes and times. Tar files are
 * gzip-compressed in memory before extraction, while zip files go in as read, apart from one
 * base64 file decoded here.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/archive_builder.hpp"
#include "support/temp_dir.hpp"

namespace talvoren::testing {
namespace {

// Both prefixes end in "/", so a corpus file name can be appended directly.
const std::string kTarDir = TALVOREN_CONFORMANCE_DIR "/tar/";
const std::string kZipDir = TALVOREN_CONFORMANCE_DIR "/zip/";

using Check = std::function<void(const std::string& dest)>;

// A corpus archive: `check` inspects a successful extraction; without one
// the archive must fail with some error.
struct Case {
  // The corpus file name, which also appears in the SCOPED_TRACE message.
  std::string file;
  // An empty Check means the case passes only if extraction returns a non-empty error.
  Check check;
  // Used only in the trace message, to say why the case behaves as it does.
  std::string note;
};

// Extracts into a fresh "dest" and returns the error; whatever the outcome,
// nothing may appear beside the destination.
std::string extract_bytes(const TempDir& root, const std::string& bytes, const std::string& name) {
  // The destination is created before extraction, so the extractor writes into an existing
  // directory.
  const std::string dest = root / "dest";
  ::mkdir(dest.c_str(), 0777);
  // The archive is written into the same root, which is why the check below expects exactly "d
  // dest" and "f archive".
  write_file(root / "archive", bytes);
  const std::string error = extract_error(root / "archive", dest, name);
  std::vector<std::string> rest;
  // list_tree entries start with a type letter and a space, as in "f archive", so filtering on "
  // dest/" drops everything under dest and keeps only the root's own entries.
  for (const std::string& path : list_tree(root.path()))
    if (path.find(" dest/") == std::string::npos) rest.push_back(path);
  // Any file or link that escaped dest, or any leftover temporary file beside it, would show up as
  // an extra entry here.
  EXPECT_EQ(rest, (std::vector<std::string>{"d dest", "f archive"}));
  // An empty string means success; run_case and the tests rely on that convention.
  return error;
}

void run_case(const Case& c, const std::string& bytes, const std::string& name) {
  SCOPED_TRACE(c.file + " " + c.note);
  // Each case gets its own root, so output from one archive cannot satisfy or break the next.
  TempDir root;
  const std::string error = extract_bytes(root, bytes, name);
  // The Check runs only after success is expected, but EXPECT is non-fatal, so it still runs if
  // that expectation fails.
  if (c.check) {
    EXPECT_EQ(error, "");
    c.check(root / "dest");
  } else {
    EXPECT_NE(error, "");
  }
}

std::string content(const std::string& dest, const std::string& path) {
  return read_file(dest + "/" + path);
}

// Uses lstat, so a symlink is inspected itself rather than its target; on failure the expectation
// is recorded and a zeroed struct is returned.
struct stat lstat_of(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info;
}

// expected is captured by value so the returned Check owns its data after the call returns.
Check files(std::vector<std::pair<std::string, std::string>> expected) {
  return [expected](const std::string& dest) {
    for (const auto& [path, data] : expected) EXPECT_EQ(content(dest, path), data) << path;
  };
}

// Compares the whole listing, so expected must name every entry, in the order list_tree returns
// them.
Check tree(std::vector<std::string> expected) {
  return [expected](const std::string& dest) { EXPECT_EQ(list_tree(dest), expected); };
}

// Runs a and then b on the same dest; since their expectations are non-fatal, b runs even when a
// fails.
Check both(Check a, Check b) {
  return [a, b](const std::string& dest) {
    a(dest);
    b(dest);
  };
}

const std::string kSmall = "Kilts";
const std::string kSmall2 = "Google.com\n";

// A count of zero or less gives an empty string.
std::string repeat(const std::string& unit, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += unit;
  return out;
}

// Produces "123…100": 9 one-digit plus 90 two-digit plus 3 digits for "100", which is 192
// characters.
std::string numbers_1_to_100() {
  std::string out;
  for (int i = 1; i <= 100; ++i) out += std::to_string(i);
  return out;
}

// Each 10^10-byte stretch of the big sparse files ends in "0123456789" x10;
// only that piece is read back, the holes are never materialized.
Check big_sparse(const std::string& name) {
  // The expected size is 6 × 10^10 bytes, so the file is read only at one offset and never in
  // full.
  return [name](const std::string& dest) {
    const struct stat info = lstat_of(dest + "/" + name);
    EXPECT_EQ(info.st_size, 60000000000LL);
    // st_blocks counts 512-byte units, so fewer than 1 MiB allocated shows that the holes stayed
    // holes.
    EXPECT_LT(info.st_blocks * 512LL, 1LL << 20) << "holes were written out";
    const int fd = ::open((dest + "/" + name).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::string piece(100, '\0');
    // Reads the 100 bytes that end exactly at offset 10^10, the end of the first stretch.
    EXPECT_EQ(::pread(fd, piece.data(), piece.size(), 10000000000LL - 100), 100);
    ::close(fd);
    EXPECT_EQ(piece, repeat("0123456789", 10));
  };
}

Check sparse_formats() {
  return [](const std::string& dest) {
    // sparse-gnu serves as the reference for the other formats, and its size and first bytes are
    // checked explicitly first.
    const std::string reference = content(dest, "sparse-gnu");
    EXPECT_EQ(reference.size(), 200u);
    // The length argument is needed because of the embedded NULs; a plain literal would stop at
    // the first '\0'.
    EXPECT_EQ(reference.substr(0, 4), std::string("\0G\0o", 4));
    // Each POSIX sparse variant must match the reference byte for byte.
    for (const char* name : {"sparse-posix-0.0", "sparse-posix-0.1", "sparse-posix-1.0"})
      EXPECT_EQ(content(dest, name), reference) << name;
    EXPECT_EQ(content(dest, "end"), "end\n");
  };
}

std::string corpus_tar(const std::string& file) { return read_file(kTarDir + file); }

// Every tar file of the corpus, gzip-compressed here, either extracts to
// what is known of its content or fails with an error.
TEST(ExtractConformance, TarCorpus) {
  // 15 × "longname/" makes a 135-character directory prefix.
  const std::string ustar_dir = repeat("longname/", 15);
  const std::vector<Case> kCases = {
      {"gnu.tar", both(files({{"small.txt", kSmall}, {"small2.txt", kSmall2}}),
                       [](const std::string& d) {
                         // Masks with 0777 so only the permission bits are compared, not the
                         // file-type bits.
                         EXPECT_EQ(lstat_of(d + "/small.txt").st_mode & 0777, 0640u);
                         EXPECT_EQ(lstat_of(d + "/small.txt").st_mtime, 1244428340);
                       })},
      {"star.tar", both(files({{"small.txt", kSmall}, {"small2.txt", kSmall2}}),
                        [](const std::string& d) {
                          EXPECT_EQ(lstat_of(d + "/small2.txt").st_mtime, 1244592783);
                        })},
      {"v7.tar", both(files({{"small.txt", kSmall}, {"small2.txt", kSmall2}}),
                      [](const std::string& d) {
                        EXPECT_EQ(lstat_of(d + "/small.txt").st_mode & 0777, 0444u);
                      })},
      {"ustar.tar", files({{ustar_dir + "file.txt", "hello\n"}})},
      {"ustar-file-reg.tar",
       [](const std::string& d) { EXPECT_EQ(content(d, "foo").size(), 684u); }},
      {"ustar-file-devs.tar", files({{"file", ""}})},
      {"pax.tar",
       [](const std::string& d) {
         const std::string digits = numbers_1_to_100();
         EXPECT_EQ(content(d, "a/" + digits).size(), 7u);
         EXPECT_EQ(lstat_of(d + "/a/" + digits).st_mode & 0777, 0664u);
         // 192 is the full length of digits, so the link must point at the whole long name.
         EXPECT_EQ(std::filesystem::read_symlink(d + "/a/b").string(), digits.substr(0, 192));
       }},
      {"pax-records.tar", both(files({{"file", ""}}),
                               [](const std::string& d) {
                                 // The stored time is 0, so the expected value of 1 checks the
                                 // rewrite of the epoch.
                                 EXPECT_EQ(lstat_of(d + "/file").st_mtime, 1)
                                     << "stored time 0 is written as 1";
                               })},
      {"pax-pos-size-file.tar",
       [](const std::string& d) { EXPECT_EQ(content(d, "foo").size(), 999u); }},
      {"pax-global-records.tar",
       both(tree({"f file1", "f file2", "f file3", "f file4"}),
            [](const std::string& d) { EXPECT_EQ(lstat_of(d + "/file4").st_mtime, 1400000000); }),
       "global headers write nothing and apply nothing"},
      {"pax-multi-hdrs.tar", nullptr, "the reader refuses repeated pax headers"},
      {"gnu-multi-hdrs.tar", tree({"d GNU2", "d GNU2/GNU2",
                                   "l GNU2/GNU2/long-path-name -> GNU4/GNU4/long-linkpath-name"})},
      {"gnu-long-nul.tar", tree({"f 0123456789"})},
      {"gnu-utf8.tar", tree({"f " + repeat("\u263A\u263B\u2639", 18)})},
      {"gnu-not-utf8.tar", tree({"f hi\x80\x81\x82\x83"
                                 "bye"})},
      {"gnu-incremental.tar",
       [](const std::string& d) {
         EXPECT_EQ(list_tree(d),
                   (std::vector<std::string>{"d test2", "f test2/foo", "f test2/sparse"}));
         EXPECT_EQ(content(d, "test2/foo").size(), 64u);
         // Only the apparent size is checked: 536870912 bytes is 512 MiB, and the file is not read
         // back.
         EXPECT_EQ(lstat_of(d + "/test2/sparse").st_size, 536870912);
       }},
      {"nil-uid.tar",
       [](const std::string& d) { EXPECT_EQ(content(d, "P1050238.JPG.log").size(), 14u); }},
      {"xattrs.tar", files({{"small.txt", kSmall}, {"small2.txt", kSmall2}})},
      {"invalid-go17.tar", tree({"f foo"}),
       "GNU headers have no prefix field, so the prefix bytes are not part of the name"},
      {"hardlink.tar",
       [](const std::string& d) {
         EXPECT_EQ(content(d, "hard.txt"), "Slartibartfast\n");
         // Equal inode numbers show that hard.txt was made as a hard link, not as a copy.
         EXPECT_EQ(lstat_of(d + "/hard.txt").st_ino, lstat_of(d + "/file.txt").st_ino);
       }},
      {"file-and-dir.tar", both(tree({"d dir", "f small.txt"}), files({{"small.txt", kSmall}}))},
      {"trailing-slash.tar",
       [](const std::string& d) {
         // 30 × "123456789/" is a 300-character path, which must exist as a directory.
         EXPECT_TRUE(std::filesystem::is_directory(d + "/" + repeat("123456789/", 30)));
       }},
      {"hdr-only.tar", nullptr, "its second hard link finds its path taken"},
      {"writer.tar", both(files({{"small.txt", kSmall}, {"small2.txt", kSmall2}}),
                          tree({"f small.txt", "f small2.txt", "l link.txt -> small.txt"}))},
      {"sparse-formats.tar", sparse_formats()},
      {"gnu-nil-sparse-data.tar", files({{"sparse.db", repeat("0123456789", 100)}})},
      {"pax-nil-sparse-data.tar", files({{"sparse.db", repeat("0123456789", 100)}})},
      {"gnu-nil-sparse-hole.tar", files({{"sparse.db", std::string(1000, '\0')}})},
      {"pax-nil-sparse-hole.tar", files({{"sparse.db", std::string(1000, '\0')}})},
      {"gnu-sparse-big.tar", big_sparse("gnu-sparse")},
      {"pax-sparse-big.tar", big_sparse("pax-sparse")},
      {"neg-size.tar", nullptr},
      {"issue10968.tar", nullptr},
      {"issue11169.tar", nullptr},
      {"issue12435.tar", nullptr},
      {"pax-bad-hdr-file.tar", nullptr},
      {"pax-nul-xattrs.tar", nullptr},
      {"pax-path-hdr.tar", nullptr, "a pax header with no entry after it"},
      {"writer-big.tar", nullptr},
      {"writer-big-long.tar", nullptr},
      {"pax-bad-mtime-file.tar",
       files({{"foo", corpus_tar("pax-bad-mtime-file.tar").substr(1536, 684)}}),
       "the reader takes the leading digits of the malformed time"},
      {"pax-nul-path.tar", [](const std::string& d) { EXPECT_EQ(list_tree(d).size(), 1u); },
       "the reader cuts the path at its NUL"},
  };
  // Each tar file is compressed with gzip_bytes before extraction, so every case also goes through
  // the gzip reader.
  for (const Case& c : kCases) run_case(c, gzip_bytes(corpus_tar(c.file)), "corpus.tar.gz");
}

// Cut-off archives end cleanly only at an entry boundary.
TEST(ExtractConformance, TarTruncations) {
  // The cut offsets below are multiples of 512-byte tar blocks; for example, 1024 is gnu.tar's
  // first header plus its one data block.
  const std::string gnu = corpus_tar("gnu.tar");
  const std::string sparse = corpus_tar("sparse-formats.tar");
  const std::string reg = corpus_tar("ustar-file-reg.tar");
  const struct {
    std::string bytes;
    std::vector<std::string> tree;  // empty with `fails`: anything
    // When true, any non-empty error passes and tree is ignored; when false, the listing must
    // equal tree exactly.
    bool fails;
    std::string why;
  } kCases[] = {
      {"", {}, false, "empty input is an empty archive"},
      {gnu.substr(0, 511), {}, true, "inside the first header"},
      {gnu.substr(0, 512), {}, true, "the first entry's data missing"},
      {gnu.substr(0, 1024), {"f small.txt"}, false, "after the first entry"},
      {gnu.substr(0, 1536), {}, true, "the second entry's data missing"},
      {gnu.substr(0, 2048), {"f small.txt", "f small2.txt"}, false, "after both entries"},
      {sparse.substr(0, 3584), {"f sparse-gnu"}, false, "after the first sparse file"},
      {sparse.substr(0, 9728), {}, true, "inside the third entry"},
      {sparse.substr(0, 10240), {"f sparse-gnu", "f sparse-posix-0.0"}, false, "two entries"},
      {reg.substr(0, 1196), {}, true, "end of data, but not at a block boundary"},
      {reg.substr(0, 1000), {}, true, "inside the data"},
      {reg + std::string(512, 'j'), {}, true, "a whole block of junk after the padding"},
      {reg + std::string(100, 'j'), {}, true, "a partial block of junk"},
      {reg + zero_block() + std::string(512, 'j'),
       {"f foo"},
       false,
       "junk after the end marker is never read"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    TempDir root;
    // Each cut is gzip-compressed whole, so the truncation is in the tar stream, not in the gzip
    // framing.
    const std::string error = extract_bytes(root, gzip_bytes(c.bytes), "cut.tgz");
    if (c.fails) {
      EXPECT_NE(error, "");
    } else {
      EXPECT_EQ(error, "");
      // A successful cut must leave exactly the entries before the cut, with no partly written
      // file.
      EXPECT_EQ(list_tree(root / "dest"), c.tree);
    }
  }
}

// A pax header over 1 MiB (the corpus holds it bzip2-compressed; the same
// case is built here) is refused rather than read into memory.
TEST(ExtractConformance, OversizedPaxHeader) {
  TempDir root;
  // (1 << 20) + 1 is 1,048,577 bytes of path value, so the value alone is one byte over 1 MiB.
  const std::string huge = pax_member('x', {{"path", std::string((1 << 20) + 1, 'p')}});
  EXPECT_NE(
      extract_bytes(root, gzip_bytes(tar_archive({huge, tar_member({.name = "f"})})), "huge.tgz"),
      "");
}

// Accumulates 6 bits per alphabet character and emits a byte once 8 or more are pending; for
// example, "TQ==" gives 19, then (19 << 6) | 16 = 1232, and 1232 >> 4 = 77, which is "M", while
// the leftover 4 bits are dropped.
std::string decode_base64(const std::string& text) {
  static const std::string kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned bits = 0;
  int count = 0;
  for (const char c : text) {
    const std::size_t value = kAlphabet.find(c);
    // Any character outside the alphabet is skipped, including '=' padding and newlines.
    if (value == std::string::npos) continue;  // padding and line breaks
    // Older bits shift off the top of the unsigned value, but only the low count + 6 bits are ever
    // read, so the wraparound does no harm.
    bits = (bits << 6) | static_cast<unsigned>(value);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out += static_cast<char>((bits >> count) & 0xff);
    }
  }
  return out;
}

std::string corpus_zip(const std::string& file) { return read_file(kZipDir + file); }

// Every zip file of the corpus either extracts to its known content or fails.
TEST(ExtractConformance, ZipCorpus) {
  // The standalone PNG is the expected content of the copy stored inside test.zip.
  const std::string png = corpus_zip("gophercolor16x16.png");
  const Check test_zip =
      files({{"test.txt", "This is a test text file.\n"}, {"gophercolor16x16.png", png}});
  // The contents keep "\r\n", so extraction must write the stored bytes unchanged.
  const Check unix_tree = both(
      tree({"d dir", "d dir/empty", "f dir/bar", "f hello", "f readonly"}),
      files({{"hello", "world \r\n"}, {"dir/bar", "foo \r\n"}, {"readonly", "important \r\n"}}));
  const Check foo_bar = files({{"foo.txt", "foo\n"}, {"bar.txt", "bar\n"}});
  const Check readme_only = files({{"README", "This small file is in ZIP64 format.\n"}});
  const std::string world = "\u4E16\u754C";
  const std::vector<Case> kCases = {
      {"test.zip", test_zip},
      {"test-trailing-junk.zip", test_zip},
      {"test-prefix.zip", nullptr, "the reader does not look for a shifted base"},
      {"test-baddirsz.zip", nullptr, "the reader trusts the directory size"},
      {"test-badbase.zip", nullptr, "the reader trusts the directory size"},
      {"readme.zip", [](const std::string& d) { EXPECT_EQ(content(d, "README").size(), 1096u); }},
      {"readme.notzip", nullptr},
      {"comment-truncated.zip", nullptr},
      {"dd.zip", files({{"filename", "This is a test textfile.\n"}})},
      {"go-with-datadesc-sig.zip", foo_bar},
      {"crc32-not-streamed.zip", foo_bar},
      {"zip64.zip", readme_only},
      {"zip64-2.zip", readme_only},
      {"unix.zip", unix_tree},
      {"winxp.zip", unix_tree},
      {"symlink.zip", both(tree({"f symlink"}), files({{"symlink", "../target"}})),
       "a stored link is written as a file holding its target"},
      {"subdir.zip", tree({"d a", "d a/b", "f a/b/c"})},
      {"dupdir.zip", nullptr, "a/b is a file, then a directory"},
      {"time-22738.zip", files({{"file", ""}})},
      {"utf8-7zip.zip", tree({"f " + world})},
      {"utf8-infozip.zip", tree({"f " + world})},
      {"utf8-winrar.zip", tree({"f " + world})},
      {"utf8-winzip.zip", tree({"f " + world})},
      {"utf8-osx.zip", tree({"f \u03A3\u2555\u00FB\u03C4\u00F2\u00EE"}),
       "no UTF-8 flag: the bytes are read as code page 437"},
  };
  // Zip bytes are passed as read, without gzip, unlike the tar corpus.
  for (const Case& c : kCases) run_case(c, corpus_zip(c.file), "corpus.zip");
  // Seven time-*.zip files from different archivers must each yield an empty test.txt.
  for (const char* time : {"7zip", "go", "infozip", "osx", "win7", "winrar", "winzip"}) {
    const std::string file = std::string("time-") + time + ".zip";
    run_case({file, files({{"test.txt", ""}})}, corpus_zip(file), "corpus.zip");
  }
  // This corpus file is stored as base64 text, so it is decoded before extraction.
  run_case({"go-no-datadesc-sig.zip.base64", foo_bar},
           decode_base64(corpus_zip("go-no-datadesc-sig.zip.base64")), "corpus.zip");
}

// A flipped CRC byte fails that entry only after its data is written.
TEST(ExtractConformance, ZipChecksumMutations) {
  std::string not_streamed = corpus_zip("crc32-not-streamed.zip");
  // Two bytes are each bumped by one.
  not_streamed[0x11] = static_cast<char>(not_streamed[0x11] + 1);
  not_streamed[0x9d] = static_cast<char>(not_streamed[0x9d] + 1);
  TempDir root;
  // The run must fail with exactly this message.
  EXPECT_EQ(extract_bytes(root, not_streamed, "m.zip"), "Invalid checksum");
  // foo.txt still holds its content after the failed run, so the failure does not remove what was
  // already written.
  EXPECT_EQ(read_file(root / "dest/foo.txt"), "foo\n");
}

// The reader checks data against the central directory's CRC; a data
// descriptor that disagrees with it is not consulted, and the intact data
// extracts.
TEST(ExtractConformance, ZipDataDescriptorIsNotConsulted) {
  std::string with_sig = corpus_zip("go-with-datadesc-sig.zip");
  // One byte is bumped by one, and the extraction below must still succeed.
  with_sig[0x2d] = static_cast<char>(with_sig[0x2d] + 1);
  TempDir root;
  EXPECT_EQ(extract_bytes(root, with_sig, "m.zip"), "");
  // The extracted content is unchanged, so the altered byte did not affect the data that was
  // written.
  EXPECT_EQ(read_file(root / "dest/foo.txt"), "foo\n");
}

}  // namespace
}  // namespace talvoren::testing
