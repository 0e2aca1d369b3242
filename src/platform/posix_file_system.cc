// The real file system. Bulletins are reached through directory descriptors, one
// component at a time with O_NOFOLLOW, so that no link below a bulletin directory is
// ever followed and a delete acts only on the file that was opened.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <map>
#include <random>
#include <thread>

#include "platform/file_identity.h"
#include "platform/file_system.h"
#include "platform/read_ahead.h"
#include "platform/removals.h"

namespace qorva {
namespace {

// Owns one file descriptor.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { Reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int Release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void Reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

Status ReadFd(int fd, char* buf, size_t n, size_t* got, const std::string& name) {
  for (;;) {
    ssize_t r = ::read(fd, buf, n);
    if (r >= 0) {
      *got = static_cast<size_t>(r);
      return Status();
    }
    if (errno != EINTR) {
      *got = 0;
      return Status::Error(errno, name);
    }
  }
}

Status WriteAll(int fd, const char* data, size_t n, const std::string& name) {
  while (n > 0) {
    ssize_t w = ::write(fd, data, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return Status::Error(w < 0 ? errno : EIO, name);
    data += w;
    n -= static_cast<size_t>(w);
  }
  return Status();
}

class PosixSequentialFile : public SequentialFile {
 public:
  PosixSequentialFile(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
  Status Read(char* buf, size_t n, size_t* got) override {
    return ReadFd(fd_.get(), buf, n, got, name_);
  }

 private:
  Fd fd_;
  std::string name_;
};

class PosixWritableFile : public WritableFile {
 public:
  PosixWritableFile(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
  ~PosixWritableFile() override { Close(); }
  Status Append(std::string_view data) override {
    if (fd_.get() < 0) return Status::Error(EBADF, name_);
    return WriteAll(fd_.get(), data.data(), data.size(), name_);
  }
  Status Close() override {
    if (fd_.get() < 0) return Status();
    if (::close(fd_.Release()) != 0 && errno != EINTR) return Status::Error(errno, name_);
    return Status();
  }

 private:
  Fd fd_;
  std::string name_;
};

// True when `b` lies on the same mount of the same file system as `a`: a walk or an
// open never crosses into another one, a bind mount included.
bool SameMount(const FileIdentity& a, const FileIdentity& b) {
  return a.dev == b.dev && a.mount == b.mount;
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
  // Byte order, as strcmp compares unsigned bytes.
  void Sort() {
    std::sort(starts_.begin(), starts_.end(), [this](uint32_t a, uint32_t b) {
      return std::strcmp(text_.data() + a, text_.data() + b) < 0;
    });
  }
  size_t size() const { return starts_.size(); }
  const char* operator[](size_t i) const { return text_.data() + starts_[i]; }

 private:
  std::string text_;
  std::vector<uint32_t> starts_;
};

bool IsDotOrDotDot(const char* name) {
  return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
}

// Copies all of `in` (from its start) to `out`.
Status CopyData(int in, int out, const std::string& shown) {
  char buf[64 * 1024];
  for (off_t at = 0;;) {
    ssize_t r = ::pread(in, buf, sizeof buf, at);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return Status::Error(errno, shown);
    if (r == 0) return Status();
    Status s = WriteAll(out, buf, static_cast<size_t>(r), shown);
    if (!s.ok() || static_cast<size_t>(r) < sizeof buf) return s;  // a short read is the end
    at += r;
  }
}

// A new, unused temporary name.
std::string TemporaryName() {
  static std::mt19937_64 rng{std::random_device{}()};
  return ".qorva-copy-" + std::to_string(rng() % 1000000000);  // short, whatever the name is
}

// Copies all of `in` to a new file `name` in the directory `dir_fd`. `name` is only ever
// replaced by a complete copy: the data goes to a file without a name (or with a
// temporary one) first, and gets its name at the end.
Status CopyFdInto(int in, int dir_fd, const std::string& dir, const std::string& name) {
  const std::string shown = dir + name;
  Fd out(::openat(dir_fd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644));
  if (out.get() >= 0) {
    Status s = CopyData(in, out.get(), shown);
    if (!s.ok()) return s;  // the unnamed file goes with its descriptor
    std::string self = "/proc/self/fd/" + std::to_string(out.get());
    if (::linkat(AT_FDCWD, self.c_str(), dir_fd, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
      return Status();
    if (errno == EEXIST) {
      // An earlier copy of the same name: name this one aside, then rename it over.
      for (int tries = 0; tries < 100; ++tries) {
        std::string tmp = TemporaryName();
        if (::linkat(AT_FDCWD, self.c_str(), dir_fd, tmp.c_str(), AT_SYMLINK_FOLLOW) != 0) {
          if (errno == EEXIST) continue;
          break;
        }
        if (::renameat(dir_fd, tmp.c_str(), dir_fd, name.c_str()) == 0) return Status();
        int err = errno;
        ::unlinkat(dir_fd, tmp.c_str(), 0);
        return Status::Error(err, shown);
      }
    }
    // No way to name an unnamed file here (no /proc): fall through to a named one.
  }

  std::string tmp;
  out.Reset();
  for (int tries = 0; out.get() < 0; ++tries) {
    tmp = TemporaryName();
    out.Reset(::openat(dir_fd, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (out.get() < 0 && (errno != EEXIST || tries > 100)) return Status::Error(errno, dir + tmp);
  }
  Status s = CopyData(in, out.get(), shown);
  if (s.ok() && ::close(out.Release()) != 0) s = Status::Error(errno, shown);
  if (s.ok() && ::renameat(dir_fd, tmp.c_str(), dir_fd, name.c_str()) != 0)
    s = Status::Error(errno, shown);
  if (!s.ok()) {
    out.Reset();
    ::unlinkat(dir_fd, tmp.c_str(), 0);
  }
  return s;
}

// Opens the directories `dirs` ("a/b", at least one) below `root` one component at a
// time, following no link and entering no other mount.
Status OpenDirs(const std::shared_ptr<Fd>& root, const FileIdentity& root_id, std::string_view dirs,
                const std::string& path, std::shared_ptr<Fd>* out) {
  std::shared_ptr<Fd> parent = root;
  for (bool more = true; more;) {
    size_t slash = dirs.find('/');
    more = slash != std::string_view::npos;
    std::string part(dirs.substr(0, slash));
    dirs.remove_prefix(more ? slash + 1 : dirs.size());
    if (part.empty() || part == "." || part == "..") return Status::Error(EINVAL, path);
    auto next = std::make_shared<Fd>(
        ::openat(parent->get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (next->get() < 0) return Status::Error(errno, path);
    FileIdentity id;
    if (!IdentifyFd(next->get(), &id)) return Status::Error(errno, path);
    if (!SameMount(root_id, id)) return Status::Error(EXDEV, path);
    parent = std::move(next);
  }
  *out = std::move(parent);
  return Status();
}

// Directories a run copies into, opened (and created) once for the whole run.
class OutputDirs {
 public:
  Status Open(const std::string& dir, int* fd) {
    auto it = fds_.find(dir);
    if (it == fds_.end()) {
      int opened = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (opened < 0 && errno == ENOENT) {
        if (::mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) return Status::Error(errno, dir);
        opened = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      }
      if (opened < 0) return Status::Error(errno, dir);
      it = fds_.emplace(dir, std::make_unique<Fd>(opened)).first;
    }
    *fd = it->second->get();
    return Status();
  }

 private:
  std::map<std::string, std::unique_ptr<Fd>> fds_;
};

class PosixBulletin : public Bulletin {
 public:
  // `relative` lies below the bulletin directory `root`; `parent` is its directory, which
  // may have been opened for an earlier bulletin.
  // `relative` lies below the bulletin directory `dir` (which outlives the bulletin).
  PosixBulletin(int fd, const std::string& dir, std::shared_ptr<Fd> root,
                const FileIdentity& root_id, std::shared_ptr<Fd> parent, std::string relative,
                OutputDirs* outputs)
      : fd_(fd),
        dir_(dir),
        root_(std::move(root)),
        root_id_(root_id),
        parent_(std::move(parent)),
        relative_(std::move(relative)),
        outputs_(outputs) {}

  // The bulletin as a worker found it: its first bytes and, when it is to be acted on,
  // the identity of the file taken from the descriptor the worker opened.
  void TakeAhead(AheadResult* r) {
    ahead_ = true;
    head_.swap(r->head);
    whole_ = r->whole;
    tail_error_ = r->read_error ? r->read_error : r->hand_error ? r->hand_error : EBADF;
    ahead_identified_ = r->identified;
    ahead_id_error_ = r->id_error ? r->id_error : EBADF;
    id_ = r->id;
  }

  Status Read(char* buf, size_t n, size_t* got) override {
    *got = 0;
    if (head_pos_ < head_.size()) {
      *got = std::min(n, head_.size() - head_pos_);
      std::memcpy(buf, head_.data() + head_pos_, *got);
      head_pos_ += *got;
      return Status();
    }
    if (ahead_ && whole_) return Status();
    if (ahead_ && fd_.get() < 0) return Status::Error(tail_error_, path());
    if (fd_.get() < 0) return Status::Error(EBADF, path());
    for (;;) {
      ssize_t r = ::read(fd_.get(), buf, n);
      if (r >= 0) {
        *got = static_cast<size_t>(r);
        return Status();
      }
      if (errno != EINTR) return Status::Error(errno, path());
    }
  }

  Status Verify() override {
    // Looked at once, and only for a bulletin that is acted on or dumped: a plain scan
    // needs no more than open, read and close.
    if (!verified_) {
      verified_ = true;
      if (ahead_ && !ahead_identified_) {
        verdict_ = Status::Error(ahead_id_error_, path());
      } else if (!ahead_ && !IdentifyFd(fd_.get(), &id_)) {
        verdict_ = Status::Error(errno, path());
      } else if (!S_ISREG(id_.mode)) {
        verdict_ = Status::Error(EINVAL, path() + " (not a regular file)");
      } else if (!SameMount(root_id_, id_)) {
        verdict_ = Status::Error(EXDEV, path() + " (on another file system)");
      }
    }
    return verdict_;
  }

  Status Remove() override {
    // Still open: tie the delete to the file that was read. Closed (as the scan loop
    // does before a delete): the name's own check has to do, which spares a call.
    if (fd_.get() >= 0 || ahead_) Verify();
    std::shared_ptr<Fd> parent;
    Status s = Confirm(&parent);
    if (!s.ok()) return s;
    if (::unlinkat(parent->get(), name().c_str(), 0) != 0) return Status::Error(errno, path());
    return Status();
  }

  Status CopyInto(const std::string& dir, const std::string& name) override {
    if (fd_.get() < 0) return Status::Error(EBADF, path());
    Verify();
    std::shared_ptr<Fd> parent;
    Status s = Confirm(&parent);
    if (!s.ok()) return s;
    int dir_fd = -1;
    s = outputs_->Open(dir, &dir_fd);
    if (!s.ok()) return s;
    std::string shown = dir.empty() || dir.back() == '/' ? dir : dir + "/";
    return CopyFdInto(fd_.get(), dir_fd, shown, name);
  }

  void Close() override { fd_.Reset(); }

 private:
  std::string name() const { return relative_.substr(relative_.rfind('/') + 1); }
  // The full path, for messages only.
  std::string path() const { return (dir_.back() == '/' ? dir_ : dir_ + "/") + relative_; }

  // Before a delete or copy: the bulletin's name, reached afresh from the bulletin
  // directory, holds a regular file on that directory's own mount, and, once the opened
  // file is known (Verify), that very file. `*parent` is the directory so reached.
  Status Confirm(std::shared_ptr<Fd>* parent) {
    if (verified_ && !verdict_.ok()) return verdict_;
    size_t slash = relative_.rfind('/');
    if (slash == std::string::npos) {
      *parent = root_;
    } else {
      Status s =
          OpenDirs(root_, root_id_, std::string_view(relative_).substr(0, slash), path(), parent);
      if (!s.ok()) return s;
    }
    FileIdentity now;
    if (!IdentifyAt((*parent)->get(), name().c_str(), &now)) return Status::Error(errno, path());
    if (!S_ISREG(now.mode)) return Status::Error(EINVAL, path() + " (not a regular file)");
    if (!SameMount(root_id_, now))
      return Status::Error(EXDEV, path() + " (on another file system)");
    if (verified_ && (now.dev != id_.dev || now.ino != id_.ino))
      return Status::Error(ESTALE, path() + " (replaced since it was read)");
    return Status();
  }

  Fd fd_;
  const std::string& dir_;
  std::shared_ptr<Fd> root_;  // the bulletin directory
  FileIdentity root_id_;
  std::shared_ptr<Fd> parent_;  // the directory the bulletin was opened in
  std::string relative_;
  FileIdentity id_;  // the file that was opened, once verified
  bool verified_ = false;
  Status verdict_;
  OutputDirs* outputs_;
  // Read ahead by a worker (TakeAhead).
  bool ahead_ = false;
  std::string head_;
  size_t head_pos_ = 0;
  bool whole_ = false;
  int tail_error_ = 0;
  bool ahead_identified_ = false;
  int ahead_id_error_ = 0;
};

class AheadSource;

class PosixFileSystem : public FileSystem {
 public:
  Status OpenRead(const std::string& path, std::unique_ptr<SequentialFile>* file) override {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Status::Error(errno, path);
    *file = std::make_unique<PosixSequentialFile>(fd, path);
    return Status();
  }

  Status Create(const std::string& path, std::unique_ptr<WritableFile>* file) override {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return Status::Error(errno, path);
    *file = std::make_unique<PosixWritableFile>(fd, path);
    return Status();
  }

  Status Replace(const std::string& path, std::string_view data) override {
    // Kept open and rewritten in place: truncating to nothing and writing again would make
    // ext4 push the file to disk on every close.
    auto it = replaced_.find(path);
    if (it == replaced_.end()) {
      int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      if (fd < 0) return Status::Error(errno, path);
      it = replaced_.emplace(path, std::make_unique<Fd>(fd)).first;
    }
    int fd = it->second->get();
    size_t& size = replaced_size_[path];
    size_t done = 0;
    while (done < data.size()) {
      ssize_t w = ::pwrite(fd, data.data() + done, data.size() - done, static_cast<off_t>(done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return Status::Error(w < 0 ? errno : EIO, path);
      done += static_cast<size_t>(w);
    }
    // Cut off what is left of a longer earlier text: always the first time (an earlier
    // run's), then only after a longer line. Never to nothing, which ext4 would answer by
    // pushing the file to disk at once.
    if (data.size() < size || size == 0) {
      if (::ftruncate(fd, static_cast<off_t>(data.size())) != 0) return Status::Error(errno, path);
    }
    size = data.size();
    return Status();
  }

  bool CanRead(const std::string& path) override {
    Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st;
    return fd.get() >= 0 && ::fstat(fd.get(), &st) == 0 && !S_ISDIR(st.st_mode);
  }

  bool IsExecutable(const std::string& path) override {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
  }

  bool IsDirectory(const std::string& path) override {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  }

  Status ListNames(const std::string& dir, std::vector<std::string>* names) override {
    names->clear();
    DIR* d = ::opendir(dir.c_str());
    if (!d) return Status::Error(errno, dir);
    errno = 0;
    while (struct dirent* e = ::readdir(d)) {
      if (!IsDotOrDotDot(e->d_name)) names->push_back(e->d_name);
    }
    int err = errno;
    ::closedir(d);
    return err ? Status::Error(err, dir) : Status();
  }

  Status Walk(const std::string& dir, WalkVisitor* visitor) override;

  Status OpenBulletin(const std::string& dir, const std::string& relative,
                      std::unique_ptr<Bulletin>* bulletin) override;

  std::unique_ptr<BulletinSource> ReadBulletins(std::vector<std::string> dirs,
                                                NextBulletinOrder next,
                                                BulletinJudge judge) override;

  std::unique_ptr<Removals> StartRemovals() override {
    // A bulletin's Remove() touches nothing but its own state and descriptors.
    if (ChooseIoPath() == IoPath::kSequential) return FileSystem::StartRemovals();
    return NewParallelRemovals(WorkerCount());
  }

  Status Lock(const std::string& path, int wait_seconds, std::shared_ptr<void>* held) override {
    auto fd = std::make_shared<Fd>(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    if (fd->get() < 0) return Status::Error(errno, path);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(wait_seconds);
    while (::flock(fd->get(), LOCK_EX | LOCK_NB) != 0) {
      if (errno != EWOULDBLOCK && errno != EINTR) return Status::Error(errno, path);
      if (std::chrono::steady_clock::now() >= deadline) return Status::Error(EWOULDBLOCK, path);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    *held = fd;
    return Status();
  }

 private:
  struct Root {
    std::shared_ptr<Fd> fd;
    FileIdentity id;
    std::string dir;  // as the caller named it
  };
  Status OpenRoot(const std::string& dir, const Root** root);
  friend class AheadSource;

  std::map<std::string, Root> roots_;  // the bulletin directories opened so far
  OutputDirs outputs_;
  std::map<std::string, std::unique_ptr<Fd>> replaced_;  // files Replace() keeps open
  std::map<std::string, size_t> replaced_size_;          // and the length each holds now
  // The directory of the last nested bulletin opened, for reading the next one in it;
  // deletes and copies reach the directory afresh.
  const Root* last_root_ = nullptr;
  std::string last_dirs_;
  std::shared_ptr<Fd> last_parent_;
};

Status PosixFileSystem::OpenRoot(const std::string& dir, const Root** root) {
  auto it = roots_.find(dir);
  if (it == roots_.end()) {
    auto fd = std::make_shared<Fd>(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd->get() < 0) return Status::Error(errno, dir);
    FileIdentity id;
    if (!IdentifyFd(fd->get(), &id)) return Status::Error(errno, dir);
    it = roots_.emplace(dir, Root{fd, id, dir}).first;
  }
  *root = &it->second;
  return Status();
}

Status PosixFileSystem::Walk(const std::string& dir, WalkVisitor* visitor) {
  int top = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (top < 0) {
    if (errno == ENOENT) return Status();
    Status s = Status::Error(errno, dir);
    visitor->Problem(s);
    return s;
  }
  FileIdentity top_id;
  if (!IdentifyFd(top, &top_id)) {
    Status s = Status::Error(errno, dir);
    ::close(top);
    visitor->Problem(s);
    return s;
  }
  const std::string shown = dir.back() == '/' ? dir : dir + "/";

  // One level per open directory; an explicit stack, so depth costs no call stack.
  struct Level {
    DIR* d;
    std::string prefix;
    NameList subdirs;
    size_t next = 0;
  };
  std::vector<Level> stack;
  NameList files;
  std::string relative;  // reused for every file's name
  Status result;

  auto enter = [&](int fd, std::string prefix) {
    DIR* d = ::fdopendir(fd);
    if (!d) {
      result = Status::Error(errno, shown + prefix);
      visitor->Problem(result);
      ::close(fd);
      return;
    }
    Level level{d, std::move(prefix), {}, 0};
    files.Clear();
    for (;;) {
      errno = 0;
      struct dirent* e = ::readdir(d);
      if (!e) {
        if (errno != 0) {
          result = Status::Error(errno, shown + level.prefix);
          visitor->Problem(result);
        }
        break;
      }
      if (IsDotOrDotDot(e->d_name)) continue;
      unsigned char type = e->d_type;
      if (type == DT_UNKNOWN) {
        struct stat st;
        if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        type = S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) ? DT_DIR : DT_UNKNOWN;
      }
      if (type == DT_REG) files.Add(e->d_name);
      if (type == DT_DIR) level.subdirs.Add(e->d_name);
    }
    files.Sort();
    for (size_t i = 0; i < files.size(); ++i)
      visitor->File(relative.assign(level.prefix).append(files[i]));
    level.subdirs.Sort();
    stack.push_back(std::move(level));
  };

  enter(top, "");
  while (!stack.empty()) {
    Level& level = stack.back();
    if (level.next == level.subdirs.size()) {
      ::closedir(level.d);
      stack.pop_back();
      continue;
    }
    const char* name = level.subdirs[level.next++];
    std::string prefix = level.prefix + name + "/";
    int fd = ::openat(::dirfd(level.d), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      result = Status::Error(errno, shown + prefix);
      visitor->Problem(result);
      continue;
    }
    FileIdentity id;
    if (!IdentifyFd(fd, &id) || !SameMount(top_id, id)) {
      visitor->Problem(
          Status::Error(EXDEV, shown + prefix + " (another file system, not entered)"));
      ::close(fd);
      continue;
    }
    enter(fd, std::move(prefix));
  }
  return result;
}

Status PosixFileSystem::OpenBulletin(const std::string& dir, const std::string& relative,
                                     std::unique_ptr<Bulletin>* bulletin) {
  auto path = [&] { return (dir.back() == '/' ? dir : dir + "/") + relative; };
  const Root* found = nullptr;
  Status s = OpenRoot(dir, &found);
  if (!s.ok()) return s;
  const Root& root = *found;

  // Bulletins come directory by directory: the last one's directory usually serves again.
  size_t slash = relative.rfind('/');
  std::string_view dirs =
      slash == std::string::npos ? std::string_view() : std::string_view(relative).substr(0, slash);
  std::shared_ptr<Fd> parent = root.fd;
  if (slash != std::string::npos) {
    if (last_root_ != &root || last_dirs_ != dirs || !last_parent_) {
      last_root_ = nullptr;
      last_parent_.reset();
      s = OpenDirs(root.fd, root.id, dirs, path(), &last_parent_);
      if (!s.ok()) return s;
      last_root_ = &root;
      last_dirs_.assign(dirs);
    }
    parent = last_parent_;
  }
  std::string_view name = std::string_view(relative).substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return Status::Error(EINVAL, path());
  std::string name_z(name);
  Fd fd(::openat(parent->get(), name_z.c_str(),
                 O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) return Status::Error(errno, path());
  *bulletin = std::make_unique<PosixBulletin>(fd.Release(), root.dir, root.fd, root.id,
                                              std::move(parent), relative, &outputs_);
  return Status();
}

// Bulletins read ahead by workers, handed out strictly in the order asked for.
class AheadSource : public BulletinSource {
 public:
  AheadSource(PosixFileSystem* fs, std::vector<std::string> dirs, NextBulletinOrder next)
      : fs_(fs), dirs_(std::move(dirs)), next_(std::move(next)) {}

  // Opens the bulletin directories (in this thread's table, before the workers copy it)
  // and starts the workers; false when none could start.
  bool Start(IoPath path, BulletinJudge judge) {
    std::vector<AheadRoot> roots;
    for (const std::string& dir : dirs_) {
      const PosixFileSystem::Root* root = nullptr;
      root_errors_.push_back(fs_->OpenRoot(dir, &root));
      roots_.push_back(root);
      roots.push_back(root ? AheadRoot{root->fd->get(), root->id} : AheadRoot{});
    }
    ahead_ = ReadAhead::Start(path, WorkerCount(), std::move(roots), std::move(judge));
    return ahead_ != nullptr;
  }

  bool Next(BulletinOrder* order, std::unique_ptr<Bulletin>* bulletin, Status* status) override {
    bulletin->reset();
    while (!ended_ && ahead_->Room() && waiting_.size() < kMostWaiting) {
      Waiting w;
      if (!next_(&w.order)) {
        ended_ = true;
        break;
      }
      int dir = w.order.dir;
      if (!w.order.refused.ok()) {
        w.status = w.order.refused;
      } else if (dir < 0 || static_cast<size_t>(dir) >= dirs_.size()) {
        w.status = Status::Error(EINVAL, w.order.path);
      } else if (!root_errors_[dir].ok()) {
        w.status = root_errors_[dir];
      } else {
        w.pushed = true;
        ahead_->Push(dir, w.order.relative);
      }
      waiting_.push_back(std::move(w));
    }
    if (waiting_.empty()) return false;
    Waiting& w = waiting_.front();
    std::swap(*order, w.order);
    *status = w.status;
    if (w.pushed) {
      ahead_->Take(&result_);
      const PosixFileSystem::Root& root = *roots_[order->dir];
      std::string shown = (root.dir.back() == '/' ? root.dir : root.dir + "/") + order->relative;
      if (result_.open_error != 0) {
        *status = Status::Error(result_.open_error, shown);
      } else {
        auto b = std::make_unique<PosixBulletin>(result_.fd, root.dir, root.fd, root.id, root.fd,
                                                 order->relative, &fs_->outputs_);
        b->TakeAhead(&result_);
        *bulletin = std::move(b);
      }
      result_.fd = -1;
    }
    waiting_.pop_front();
    return true;
  }

 private:
  static constexpr size_t kMostWaiting = 4096;  // refused ones take no room in the window
  struct Waiting {
    BulletinOrder order;
    Status status;
    bool pushed = false;
  };
  PosixFileSystem* fs_;
  std::vector<std::string> dirs_;
  NextBulletinOrder next_;
  std::vector<Status> root_errors_;
  std::vector<const PosixFileSystem::Root*> roots_;
  std::unique_ptr<ReadAhead> ahead_;
  std::deque<Waiting> waiting_;
  AheadResult result_;
  bool ended_ = false;
};

std::unique_ptr<BulletinSource> PosixFileSystem::ReadBulletins(std::vector<std::string> dirs,
                                                               NextBulletinOrder next,
                                                               BulletinJudge judge) {
  IoPath path = judge ? ChooseIoPath() : IoPath::kSequential;
  if (path != IoPath::kSequential) {
    auto source = std::make_unique<AheadSource>(this, dirs, next);
    if (source->Start(path, std::move(judge))) return source;
  }
  return FileSystem::ReadBulletins(std::move(dirs), std::move(next), nullptr);
}

}  // namespace

std::unique_ptr<FileSystem> NewPosixFileSystem() { return std::make_unique<PosixFileSystem>(); }

}  // namespace qorva
