#include "update/remove_path.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "main/error.hpp"
#include "main/fd.hpp"

namespace talvoren {
namespace {

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirStream = std::unique_ptr<DIR, DirCloser>;

constexpr mode_t kOwnerAll = S_IRWXU;

// Opens the directory `name` under `dir_fd` without following a symbolic link.
// A directory that denies its owner reading or searching is opened up first.
Fd open_directory_nofollow(int dir_fd, const char* name) {
  constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  int fd = ::openat(dir_fd, name, kFlags);
  if (fd < 0 && errno == EACCES) {
    struct stat info;
    if (::fstatat(dir_fd, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode) &&
        ::fchmodat(dir_fd, name, (info.st_mode & 07777) | kOwnerAll, AT_SYMLINK_NOFOLLOW) == 0) {
      fd = ::openat(dir_fd, name, kFlags);
    } else {
      errno = EACCES;
    }
  }
  if (fd < 0) throw_errno();
  return Fd(fd);
}

// A stream over the directory `name` under `dir_fd`, writable by its owner so
// that its entries can be unlinked.
DirStream open_stream(int dir_fd, const char* name) {
  Fd fd = open_directory_nofollow(dir_fd, name);
  struct stat info;
  if (::fstat(fd.get(), &info) != 0) throw_errno();
  // Acting on the open descriptor cannot reach anything but this directory.
  if ((info.st_mode & kOwnerAll) != kOwnerAll)
    ::fchmod(fd.get(), (info.st_mode & 07777) | kOwnerAll);
  DIR* dir = ::fdopendir(fd.get());
  if (dir == nullptr) throw_errno();
  fd.release();
  return DirStream(dir);
}

struct Entry {
  std::string name;
  unsigned char type;  // a DT_* value; DT_UNKNOWN where the file system gives none
};

// The next entry other than "." and "..", or none at the end.
std::optional<Entry> next_entry(DIR* dir) {
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      if (errno != 0) throw_errno();
      return std::nullopt;
    }
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
      return Entry{entry->d_name, entry->d_type};
  }
}

// True for a directory itself, false for anything else, a link to one included.
bool is_real_directory(int dir_fd, const Entry& entry) {
  if (entry.type != DT_UNKNOWN) return entry.type == DT_DIR;
  struct stat info;
  if (::fstatat(dir_fd, entry.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) throw_errno();
  return S_ISDIR(info.st_mode);
}

// One directory of the tree being emptied, and its name in its parent. Only
// the root and the deepest few directories keep a stream open, so that the
// depth of a tree is not bounded by the number of descriptors a process may
// hold; a closed one is reopened by name from the root when it is reached again.
struct Level {
  std::string name;
  DirStream stream;
};

constexpr std::size_t kMaxOpenBelowRoot = 32;

class TreeRemover {
 public:
  explicit TreeRemover(const std::string& root) : root_(root) {
    levels_.push_back(Level{root, open_stream(AT_FDCWD, root.c_str())});
  }

  void run() {
    while (!levels_.empty()) {
      std::optional<Entry> entry = next_entry(levels_.back().stream.get());
      if (entry) {
        remove_or_descend(*entry);
      } else {
        leave_emptied_directory();
      }
    }
  }

 private:
  int top_fd() const { return ::dirfd(levels_.back().stream.get()); }

  void remove_or_descend(const Entry& entry) {
    if (!is_real_directory(top_fd(), entry)) {
      if (::unlinkat(top_fd(), entry.name.c_str(), 0) != 0) throw_errno();
      return;
    }
    levels_.push_back(Level{entry.name, open_stream(top_fd(), entry.name.c_str())});
    if (levels_.size() - first_open_ > kMaxOpenBelowRoot) levels_[first_open_++].stream.reset();
  }

  void leave_emptied_directory() {
    Level done = std::move(levels_.back());
    levels_.pop_back();
    done.stream.reset();
    if (levels_.empty()) {
      if (::rmdir(root_.c_str()) != 0) throw_errno();
      return;
    }
    if (!levels_.back().stream) reopen_closed_levels();
    if (::unlinkat(top_fd(), done.name.c_str(), AT_REMOVEDIR) != 0) throw_errno();
  }

  // Walks down from the root by name (never through a link) and reopens the
  // deepest closed levels. Entries removed earlier are simply gone when their
  // directory is listed afresh.
  void reopen_closed_levels() {
    std::size_t last = levels_.size() - 1;
    std::size_t first = last >= kMaxOpenBelowRoot ? last - kMaxOpenBelowRoot + 1 : 1;
    Fd walk;
    int parent_fd = ::dirfd(levels_[0].stream.get());
    for (std::size_t i = 1; i <= last; ++i) {
      if (i >= first) {
        levels_[i].stream = open_stream(parent_fd, levels_[i].name.c_str());
        parent_fd = ::dirfd(levels_[i].stream.get());
      } else {
        walk = open_directory_nofollow(parent_fd, levels_[i].name.c_str());
        parent_fd = walk.get();
      }
    }
    first_open_ = first;
  }

  std::string root_;
  std::vector<Level> levels_;
  std::size_t first_open_ = 1;
};

}  // namespace

void remove_path_if_exists(const std::string& given) {
  // "link/" would resolve the link; the path names the link itself.
  std::size_t end = given.find_last_not_of('/');
  std::string path = end == std::string::npos ? given : given.substr(0, end + 1);
  struct stat followed;
  if (::stat(path.c_str(), &followed) != 0) return;
  struct stat own;
  if (::lstat(path.c_str(), &own) != 0) throw_errno();
  if (S_ISDIR(own.st_mode)) {
    TreeRemover(path).run();
  } else if (::unlink(path.c_str()) != 0) {
    throw_errno();
  }
}

}  // namespace talvoren
