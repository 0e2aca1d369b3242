#include "platform/posix_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/posix_io.h"

namespace qorva {
namespace {

// The first eight bytes of `name`, big-endian, padded with zeros after its end.
uint64_t Prefix(const char* name) {
  uint64_t key = 0;
  int i = 0;
  for (; i < 8 && name[i] != '\0'; ++i) key = key << 8 | static_cast<unsigned char>(name[i]);
  return i == 0 ? 0 : key << (8 * (8 - i));
}

// Names packed end to end, so that a directory of many files costs little more than
// its names.
class NameList {
 public:
  void Clear() {
    text_.clear();
    starts_.clear();
  }
  void Add(const char* name) {
    starts_.push_back(static_cast<uint32_t>(text_.size()));
    text_.append(name).push_back('\0');
  }
  // Byte order, as strcmp compares unsigned bytes. The first eight bytes, taken as one
  // number, settle most comparisons; strcmp goes on only from there.
  void Sort() {
    std::vector<std::pair<uint64_t, uint32_t>> keyed;
    keyed.reserve(starts_.size());
    for (uint32_t start : starts_) keyed.emplace_back(Prefix(text_.data() + start), start);
    const char* text = text_.data();
    std::sort(keyed.begin(), keyed.end(), [text](const auto& a, const auto& b) {
      if (a.first != b.first) return a.first < b.first;
      // Equal prefixes with a NUL among them are equal names.
      if ((a.first & 0xff) == 0) return false;
      return std::strcmp(text + a.second + 8, text + b.second + 8) < 0;
    });
    for (size_t i = 0; i < keyed.size(); ++i) starts_[i] = keyed[i].second;
  }
  size_t size() const { return starts_.size(); }
  const char* operator[](size_t i) const { return text_.data() + starts_[i]; }

 private:
  std::string text_;
  std::vector<uint32_t> starts_;
};

// The layout getdents64 fills in.
struct LinuxDirent64 {
  uint64_t d_ino;
  int64_t d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  char d_name[];
};

// Reads every entry of the open directory `fd` through one buffer shared by all levels
// (a DIR stream per level would hold 32 KiB each), sorting them into `files` and
// `subdirs`. Other types are passed over.
int ReadEntries(int fd, std::vector<char>* buf, NameList* files, NameList* subdirs) {
  for (;;) {
    long n = ::syscall(SYS_getdents64, fd, buf->data(), buf->size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return 0;
    for (long at = 0; at < n;) {
      const auto* e = reinterpret_cast<const LinuxDirent64*>(buf->data() + at);
      at += e->d_reclen;
      if (IsDotOrDotDot(e->d_name)) continue;
      unsigned char type = e->d_type;
      if (type == DT_UNKNOWN) {
        struct stat st;
        if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        type = S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) ? DT_DIR : DT_UNKNOWN;
      }
      if (type == DT_REG) files->Add(e->d_name);
      if (type == DT_DIR) subdirs->Add(e->d_name);
    }
  }
}

}  // namespace

Status WalkTree(const std::string& dir, WalkVisitor* visitor) {
  Fd top(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (top.get() < 0) {
    if (errno == ENOENT) return Status();
    Status s = Status::Error(errno, dir);
    visitor->Problem(s);
    return s;
  }
  FileIdentity top_id;
  if (!IdentifyFd(top.get(), &top_id)) {
    Status s = Status::Error(errno, dir);
    visitor->Problem(s);
    return s;
  }
  const std::string shown = dir.back() == '/' ? dir : dir + "/";

  // One level per open directory of the current path; an explicit stack, so depth costs
  // no call stack. `relative` is the current path, each level knowing where its own part
  // of it ends.
  struct Level {
    int fd;
    size_t prefix;  // length of `relative` that names this directory ("a/b/")
    NameList subdirs;
    size_t next = 0;
  };
  std::vector<Level> stack;
  std::vector<char> buf(32 * 1024);
  NameList files;
  std::string relative;
  Status result;

  auto enter = [&](int fd) {
    Level level{fd, relative.size(), {}, 0};
    files.Clear();
    if (int err = ReadEntries(fd, &buf, &files, &level.subdirs)) {
      result = Status::Error(err, shown + relative);
      visitor->Problem(result);
    }
    files.Sort();
    for (size_t i = 0; i < files.size(); ++i) {
      visitor->File(relative.append(files[i]));
      relative.resize(level.prefix);
    }
    level.subdirs.Sort();
    stack.push_back(std::move(level));
  };

  enter(top.Release());
  while (!stack.empty()) {
    Level& level = stack.back();
    relative.resize(level.prefix);
    if (level.next == level.subdirs.size()) {
      ::close(level.fd);
      stack.pop_back();
      continue;
    }
    const char* name = level.subdirs[level.next++];
    int fd = ::openat(level.fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    int err = errno;
    relative.append(name).push_back('/');
    if (fd < 0) {
      result = Status::Error(err, shown + relative);
      visitor->Problem(result);
      continue;
    }
    FileIdentity id;
    if (!IdentifyFd(fd, &id) || !SameMount(top_id, id)) {
      visitor->Problem(
          Status::Error(EXDEV, shown + relative + " (another file system, not entered)"));
      ::close(fd);
      continue;
    }
    enter(fd);
  }
  return result;
}

}  // namespace qorva
