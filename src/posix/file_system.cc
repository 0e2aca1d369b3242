#include "posix/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <limits>
#include <thread>

#include "posix/descriptors.h"
#include "posix/holding.h"
#include "posix/identity.h"

namespace qorva {
namespace {

class PosixSequentialFile : public SequentialFile {
 public:
  PosixSequentialFile(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
  Status Read(char* buf, size_t n, size_t* got) override {
    return ReadFd(fd_.get(), buf, n, got, name_);
  }
  Status Skip(uint64_t n) override {
    if (n > static_cast<uint64_t>(std::numeric_limits<off_t>::max()) ||
        ::lseek(fd_.get(), static_cast<off_t>(n), SEEK_CUR) < 0)
      return Status::Error(errno ? errno : EOVERFLOW, name_);
    return Status();
  }

 private:
  Fd fd_;
  std::string name_;
};

class PosixWritableFile : public WritableFile {
 public:
  // What becomes of an earlier file's bytes that the appends do not write over.
  enum class Cut {
    kNone,          // a new or empty file, or one appended to
    kAtFirstWrite,  // cut to the first append's length just before it is written
    kAtClose,       // cut to the appends' length when the file is closed
  };
  PosixWritableFile(int fd, std::string name, Cut cut = Cut::kNone)
      : fd_(fd), name_(std::move(name)), cut_(cut) {}
  ~PosixWritableFile() override { Close(); }
  Status Append(std::string_view data) override {
    if (fd_.get() < 0) return Status::Error(EBADF, name_);
    if (cut_ == Cut::kAtFirstWrite) {
      // Cut first: whatever happens next, nothing of the old file lies past the new end.
      if (::ftruncate(fd_.get(), static_cast<off_t>(data.size())) != 0)
        return Status::Error(errno, name_);
      cut_ = Cut::kNone;
    }
    Status s = WriteAll(fd_.get(), data.data(), data.size(), name_);
    if (s.ok()) written_ += data.size();
    return s;
  }
  Status Sync() override {
    if (fd_.get() < 0) return Status::Error(EBADF, name_);
    return ::fsync(fd_.get()) == 0 ? Status() : Status::Error(errno, name_);
  }
  Status Truncate(uint64_t length) override {
    if (fd_.get() < 0) return Status::Error(EBADF, name_);
    const off_t at = static_cast<off_t>(length);
    if (::ftruncate(fd_.get(), at) != 0 || ::lseek(fd_.get(), at, SEEK_SET) != at)
      return Status::Error(errno, name_);
    written_ = length;
    if (cut_ == Cut::kAtFirstWrite) cut_ = Cut::kNone;
    return Status();
  }
  Status Close() override {
    if (fd_.get() < 0) return Status();
    Status s;
    if (cut_ != Cut::kNone && ::ftruncate(fd_.get(), static_cast<off_t>(written_)) != 0)
      s = Status::Error(errno, name_);
    if (::close(fd_.Release()) != 0 && errno != EINTR && s.ok()) s = Status::Error(errno, name_);
    return s;
  }

 private:
  Fd fd_;
  std::string name_;
  Cut cut_;
  uint64_t written_ = 0;
};

// The run log: appended to a whole line at a time (see FileSystem::OpenLog).
class PosixLogFile : public WritableFile {
 public:
  PosixLogFile(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
  ~PosixLogFile() override { Close(); }
  Status Append(std::string_view data) override {
    if (fd_.get() < 0) return Status::Error(EBADF, name_);
    // Where the file ends now: another writer may have added to it since the last append.
    struct stat st;
    if (::fstat(fd_.get(), &st) != 0) return Status::Error(errno, name_);
    const off_t end = st.st_size;
    char last = '\n';
    if (end > 0 && ::pread(fd_.get(), &last, 1, end - 1) != 1) return Status::Error(errno, name_);
    std::string ended;
    if (last != '\n') {
      // The log stops inside a line: end it, or this append would run on from it and a
      // reader taking the log a line at a time would lose both.
      ended.reserve(data.size() + 1);
      ended.push_back('\n');
      ended.append(data);
      data = ended;
    }
    Status s = WriteAll(fd_.get(), data.data(), data.size(), name_);
    if (!s.ok()) {
      // A write cut short (the disk full) is taken back to where the file ended before
      // it. Should the cut fail too, the error told is still the write's.
      [[maybe_unused]] const int cut = ::ftruncate(fd_.get(), end);
    }
    return s;
  }
  Status Sync() override {
    if (fd_.get() < 0) return Status::Error(EBADF, name_);
    return ::fsync(fd_.get()) == 0 ? Status() : Status::Error(errno, name_);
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

// Opens the file that Replace() rewrites, or (with O_APPEND in `flags`) the run log, for
// writing (and reading too, with O_RDWR in `flags`). Either may lie in a directory others
// can write to: it is used only when it is a regular file of its own, never through a link.
Status OpenFileOfItsOwn(const std::string& path, int flags, Fd* fd) {
  // Looked at first, so that a device is not even opened; the checks after the open are
  // the ones that hold.
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    fd->Reset();
    if (S_ISLNK(st.st_mode))
      return Status::Error(ELOOP, path + " (a symbolic link, not written through)");
    return Status::Error(S_ISDIR(st.st_mode) ? EISDIR : EINVAL, path + " (not a regular file)");
  }
  fd->Reset(::open(path.c_str(),
                   flags | ((flags & O_RDWR) ? 0 : O_WRONLY) | O_CREAT | O_NOFOLLOW | O_NONBLOCK |
                       O_NOCTTY | O_CLOEXEC,
                   0644));
  if (fd->get() < 0) {
    if (errno == ELOOP)
      return Status::Error(ELOOP, path + " (a symbolic link, not written through)");
    if (errno == ENXIO) return Status::Error(EINVAL, path + " (not a regular file)");
    return Status::Error(errno, path);
  }
  Status s;
  if (::fstat(fd->get(), &st) != 0) {
    s = Status::Error(errno, path);
  } else if (!S_ISREG(st.st_mode)) {
    s = Status::Error(EINVAL, path + " (not a regular file)");
  } else if (st.st_nlink != 1) {
    s = Status::Error(EMLINK, path + " (linked to another name, not written through)");
  }
  if (!s.ok()) fd->Reset();
  return s;
}

}  // namespace

PosixFileSystem::PosixFileSystem()
    : outputs_([this] {
        return ShedRoots() || dirs_.Shed() ||
               (outputs_.holding() && outputs_.holding()->ShedDirs());
      }),
      copy_settings_(CurrentCopySettings()) {}

Status PosixFileSystem::OpenRead(const std::string& path, std::unique_ptr<SequentialFile>* file) {
  Fd fd;
  Status s = OpenOwnFile(path, O_RDONLY, 0, &fd);
  if (!s.ok()) return s;
  *file = std::make_unique<PosixSequentialFile>(fd.Release(), path);
  return Status();
}

Status PosixFileSystem::Create(const std::string& path, std::unique_ptr<WritableFile>* file) {
  // Not truncated when opened: truncating to nothing frees the file's blocks, which on a
  // file system mounted with discard waits for the disk (0.4 to 1 ms here), and makes
  // ext4 push the file to disk at its close. Cut to the first text's length instead.
  Fd fd;
  Status s = OpenOwnFile(path, O_WRONLY | O_CREAT, 0644, &fd);
  if (!s.ok()) return s;
  *file = std::make_unique<PosixWritableFile>(fd.Release(), path,
                                              PosixWritableFile::Cut::kAtFirstWrite);
  return Status();
}

Status PosixFileSystem::Rewrite(const std::string& path, std::unique_ptr<WritableFile>* file) {
  Fd fd;
  Status s = OpenOwnFile(path, O_WRONLY | O_CREAT, 0644, &fd);
  if (!s.ok()) return s;
  *file = std::make_unique<PosixWritableFile>(fd.Release(), path, PosixWritableFile::Cut::kAtClose);
  return Status();
}

Status PosixFileSystem::Replace(const std::string& path, std::string_view data) {
  // Kept open and rewritten in place: truncating to nothing and writing again would make
  // ext4 push the file to disk on every close.
  auto it = replaced_.find(path);
  if (it == replaced_.end()) {
    auto fd = std::make_unique<Fd>();
    Status s = OpenFileOfItsOwn(path, 0, fd.get());
    if (!s.ok()) return s;
    it = replaced_.emplace(path, std::move(fd)).first;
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

bool PosixFileSystem::CanRead(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat st;
  return fd.get() >= 0 && ::fstat(fd.get(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool PosixFileSystem::IsExecutable(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::optional<FileOwner> PosixFileSystem::Owner(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  // Root needs no look-up, which would load the name service into every run as root.
  return FileOwner{st.st_uid, st.st_uid == 0 ? "root" : UserName(st.st_uid)};
}

bool PosixFileSystem::IsDirectory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

uint64_t PosixFileSystem::SizeOf(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  return static_cast<uint64_t>(st.st_size);
}

Status PosixFileSystem::ListNames(const std::string& dir, std::vector<std::string>* names) {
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

Status PosixFileSystem::OpenBulletin(const std::string& dir, const std::string& relative,
                                     std::unique_ptr<Bulletin>* bulletin) {
  // A full descriptor table is no fault of the bulletin: room is made, or waited for.
  return WithRoom(
      [&] {
        const BulletinDir* root = nullptr;
        Status s = OpenRoot(dir, &root);
        if (!s.ok()) return s;
        return OpenBulletinAt(*root, relative, &dirs_, &outputs_, &copy_settings_, bulletin);
      },
      outputs_.make_room());
}

bool PosixFileSystem::ShedRoots() {
  bool shed = false;
  for (auto& [dir, root] : roots_) {
    if (root.fd && root.fd.use_count() == 1) {
      root.fd.reset();
      root.status = Status();
      shed = true;
    }
  }
  return shed;
}

Status PosixFileSystem::RemoveTemporaryCopies(const std::string& dir,
                                              std::vector<std::string>* removed) {
  return qorva::RemoveTemporaryCopies(dir, removed);
}

Status PosixFileSystem::Lock(const std::string& path, int wait_seconds,
                             std::shared_ptr<void>* held) {
  // Without O_NONBLOCK a FIFO put in the directory's place could hold the open up; with
  // O_DIRECTORY nothing but a directory is opened.
  auto fd =
      std::make_shared<Fd>(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC));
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

Status PosixFileSystem::OpenRoot(const std::string& dir, const BulletinDir** root) {
  BulletinDir& entry = roots_[dir];
  *root = &entry;
  if (entry.fd) return Status();
  entry.dir = dir;
  Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) {
    entry.status = Status::Error(errno, dir);
  } else if (!IdentifyFd(fd.get(), &entry.id)) {
    entry.status = Status::Error(errno, dir);
  } else {
    entry.status = Status();
    entry.fd = std::make_shared<Fd>(fd.Release());
  }
  return entry.status;
}

void PosixFileSystem::HoldDeletes(const Holding& holding) {
  outputs_.set_holding(std::make_shared<HoldingArea>(holding, &copy_settings_));
}

Status PosixFileSystem::SweepHeld(const std::string& area, const std::string& run, bool remove,
                                  TreeSize* size) {
  std::unique_ptr<CallRing> ring = remove ? PurgeRing() : nullptr;
  return qorva::SweepHeld(area, run, remove, size, ring.get());
}

Status PosixFileSystem::Restore(
    const std::string& area, const std::string& run, const std::string& store_root, bool preview,
    const std::function<void(const std::string&, const Status&)>& told) {
  return RestoreHeld(area, run, store_root, preview, copy_settings_, told);
}

Status PosixFileSystem::OpenLog(const std::string& path, std::unique_ptr<WritableFile>* file) {
  Fd fd;
  // Read too: an append looks at the last byte, to start on a line of its own.
  Status s = OpenFileOfItsOwn(path, O_APPEND | O_RDWR, &fd);
  if (!s.ok()) return s;
  *file = std::make_unique<PosixLogFile>(fd.Release(), path);
  return Status();
}

}  // namespace qorva
