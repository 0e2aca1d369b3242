#include "posix/holding.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/paths.h"
#include "posix/dir_stack.h"

namespace qorva {
namespace {

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr size_t kDeepest = 4096;  // levels of a held tree that are walked

// Opens the directory `name` in `parent`, never through a link, creating it with `mode`
// when it is missing; -1 with errno set on failure.
int OpenOrMakeDir(int parent, const char* name, mode_t mode) {
  int fd = ::openat(parent, name, kDirFlags);
  if (fd < 0 && errno == ENOENT) {
    if (::mkdirat(parent, name, mode) != 0 && errno != EEXIST) return -1;
    fd = ::openat(parent, name, kDirFlags);
  }
  return fd;
}

// Opens the directory at the absolute `path`: what lies before its last component as the
// operator laid it out (links followed), the last never through a link. With `make` it
// is created 0700 when missing.
int OpenLast(const std::string& path, bool make) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash + 1 == path.size()) {
    errno = EINVAL;
    return -1;
  }
  const std::string parent = slash == 0 ? "/" : path.substr(0, slash);
  Fd up(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (up.get() < 0) return -1;
  const std::string name = path.substr(slash + 1);
  return make ? OpenOrMakeDir(up.get(), name.c_str(), 0700)
              : ::openat(up.get(), name.c_str(), kDirFlags);
}

// Moves `name` from the directory `from` to the same name in `to`, never replacing a
// file there; 0 or the errno.
int MoveKeeping(int from, const char* name, int to) {
  if (::renameat2(from, name, to, name, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL) return errno;
  // A file system without RENAME_NOREPLACE: a link fails on a name that is taken.
  if (::linkat(from, name, to, name, 0) != 0) return errno;
  if (::unlinkat(from, name, 0) != 0) {
    const int err = errno;
    ::unlinkat(to, name, 0);
    return err;
  }
  return 0;
}

// Across file systems: copies `name` in `from` (which must still be the file `want`,
// when given) to the same name in `to`, never replacing a file there, with its mode and
// times; once the name in `from` is shown to hold that file still, unlinks it.
Status CopyThenUnlink(int from, const char* name, const FileIdentity* want, int to,
                      const std::string& to_shown, const std::string& shown,
                      const CopySettings& settings) {
  Fd in(::openat(from, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat st;
  if (in.get() < 0 || ::fstat(in.get(), &st) != 0) return Status::Error(errno, shown);
  if (!S_ISREG(st.st_mode)) return Status::Error(EINVAL, shown + " (not a regular file)");
  if (want && (st.st_dev != want->dev || st.st_ino != want->ino))
    return Status::Error(ESTALE, shown + " (replaced since it was read)");
  const timespec times[2] = {st.st_atim, st.st_mtim};
  CopyHow how;
  how.replace = false;
  how.times = times;
  Status s = CopyFdInto(in.get(), st.st_mode, to, to_shown, name, settings, how);
  if (!s.ok()) return s;
  FileIdentity now;
  int err = 0;
  if (!IdentifyAt(from, name, &now)) {
    err = errno;
  } else if (now.dev != st.st_dev || now.ino != st.st_ino) {
    err = ESTALE;
  } else if (::unlinkat(from, name, 0) != 0) {
    err = errno;
  }
  if (err == 0) return Status();
  ::unlinkat(to, name, 0);  // never in both places for long
  return Status::Error(err, shown);
}

// An entry of a directory, looked at without following a link.
struct Entry {
  std::string name;
  struct stat st;
};

// The entries of the open directory `dir` but "." and "..", by name; one that vanished
// while it was read is left out. A failure part way names `shown`, with what was read.
Status ReadEntries(int dir, const std::string& shown, std::vector<Entry>* entries) {
  entries->clear();
  DIR* d = ::fdopendir(::dup(dir));
  if (!d) return Status::Error(errno, shown);
  for (errno = 0; struct dirent* e = ::readdir(d); errno = 0) {
    Entry entry{e->d_name, {}};
    if (!IsDotOrDotDot(e->d_name) && ::fstatat(dir, e->d_name, &entry.st, AT_SYMLINK_NOFOLLOW) == 0)
      entries->push_back(std::move(entry));
  }
  Status result = errno != 0 ? Status::Error(errno, shown) : Status();
  ::closedir(d);
  std::sort(entries->begin(), entries->end(),
            [](const Entry& a, const Entry& b) { return a.name < b.name; });
  return result;
}

// The regular files below the open directory `dir` (on `mount`), counted into `*size`
// (but for a mark of an undone run at `mark_depth`) and, with `remove`, removed with
// everything else in the tree (links unfollowed). With a `ring` a directory's own
// entries are unlinked on it, many at once, and waited for before its subdirectories:
// the outcome is the one the unlinks made one after another give.
Status Sweep(int dir, const FileIdentity& mount, bool remove, CallRing* ring,
             const std::string& shown, size_t depth, size_t mark_depth, TreeSize* size) {
  if (depth > kDeepest) return Status::Error(ELOOP, shown);
  std::vector<Entry> entries;
  Status result = ReadEntries(dir, shown, &entries);
  std::vector<const Entry*> files;
  for (const Entry& e : entries) {
    if (S_ISDIR(e.st.st_mode)) continue;
    // Only a regular file is a held bulletin; anything else (a link, never followed) goes
    // with its directory all the same.
    if (S_ISREG(e.st.st_mode) && !(depth == mark_depth && e.name == kUndoneMark)) {
      ++size->files;
      size->bytes += e.st.st_size;
    }
    if (remove) files.push_back(&e);
  }
  if (ring && !files.empty()) {
    std::vector<const char*> names;
    for (const Entry* e : files) names.push_back(e->name.c_str());
    std::vector<int> errors;
    UnlinkAll(ring, dir, names, 0, &errors);
    for (size_t i = 0; i < files.size(); ++i)
      if (errors[i] != 0 && result.ok()) result = Status::Error(errors[i], shown + files[i]->name);
  } else {
    for (const Entry* e : files)
      if (::unlinkat(dir, e->name.c_str(), 0) != 0 && result.ok())
        result = Status::Error(errno, shown + e->name);
  }
  for (const Entry& e : entries) {
    if (!S_ISDIR(e.st.st_mode)) continue;
    int error = 0;
    Fd sub(OpenSubdirectory(dir, e.name.c_str(), mount, &error));
    if (sub.get() < 0) continue;  // another file system, or gone: never entered
    Status s =
        Sweep(sub.get(), mount, remove, ring, shown + e.name + "/", depth + 1, mark_depth, size);
    if (!s.ok() && result.ok()) result = s;
    sub.Reset();
    if (remove && ::unlinkat(dir, e.name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOTEMPTY &&
        errno != EEXIST && result.ok())
      result = Status::Error(errno, shown + e.name);
  }
  return result;
}

// True when `relative` lies below a bulletin directory: "bulls/<digit>/...".
bool BelowBulletinDir(std::string_view relative) {
  return relative.size() > 8 && relative.compare(0, 6, "bulls/") == 0 && relative[6] >= '0' &&
         relative[6] <= '9' && relative[7] == '/';
}

class Restorer {
 public:
  Restorer(const std::string& store_root, bool preview, const CopySettings& settings,
           const std::function<void(const std::string&, const Status&)>& told)
      : store_root_(WithSlash(store_root)), preview_(preview), settings_(settings), told_(told) {}

  // Puts back what lies in the open held directory `dir`, which stands for `relative`
  // ("bulls/3/") below the store root.
  Status Walk(int dir, const FileIdentity& mount, const std::string& relative, size_t depth) {
    if (depth > kDeepest) return Status::Error(ELOOP, relative);
    std::vector<Entry> entries;
    Status result = ReadEntries(dir, relative, &entries);
    for (const Entry& e : entries)
      if (S_ISREG(e.st.st_mode) && BelowBulletinDir(relative + e.name))
        PutBack(dir, e.name, relative);
    for (const Entry& e : entries) {
      if (!S_ISDIR(e.st.st_mode)) continue;
      int error = 0;
      Fd sub(OpenSubdirectory(dir, e.name.c_str(), mount, &error));
      if (sub.get() < 0) continue;
      Status s = Walk(sub.get(), mount, relative + e.name + "/", depth + 1);
      if (!s.ok() && result.ok()) result = s;
    }
    return result;
  }

 private:
  void PutBack(int held_dir, const std::string& name, const std::string& relative) {
    const std::string path = relative + name;
    const std::string shown = store_root_ + path;
    int to = -1;
    Status s = Reach(relative, &to);
    if (s.ok() && preview_) {
      struct stat st;
      if (::fstatat(to, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        s = Status::Error(EEXIST, shown);
    } else if (s.ok()) {
      const int err = MoveKeeping(held_dir, name.c_str(), to);
      if (err == EXDEV) {
        s = CopyThenUnlink(held_dir, name.c_str(), nullptr, to, store_root_ + relative, shown,
                           settings_);
      } else if (err != 0) {
        s = Status::Error(err, shown);
      }
    } else if (preview_ && s.code() == ENOENT) {
      s = Status();  // its directory would be made again
    }
    told_(path, s);
  }

  // The directory `relative` ("bulls/3/sub/") below the store root: its bulletin
  // directory ("bulls/3") as the operator laid it out, links followed, as the scan finds
  // it; below that never through a link. Missing directories are made, unless previewing.
  Status Reach(const std::string& relative, int* fd) {
    if (relative == reached_ && dir_.get() >= 0) {
      *fd = dir_.get();
      return Status();
    }
    const std::string top = store_root_ + relative.substr(0, 7);  // "bulls/3"
    dir_.Reset(::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir_.get() < 0 && errno == ENOENT && !preview_) {
      if (::mkdir(top.c_str(), 0777) != 0 && errno != EEXIST) return Status::Error(errno, top);
      dir_.Reset(::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }
    if (dir_.get() < 0) return Status::Error(errno, top);
    size_t start = 8;
    while (start < relative.size()) {
      const size_t end = relative.find('/', start);
      const std::string part = relative.substr(start, end - start);
      int next = preview_ ? ::openat(dir_.get(), part.c_str(), kDirFlags)
                          : OpenOrMakeDir(dir_.get(), part.c_str(), 0777);
      if (next < 0) {
        const int err = errno;
        dir_.Reset();
        return Status::Error(err, store_root_ + relative.substr(0, end));
      }
      dir_.Reset(next);
      start = end + 1;
    }
    reached_ = relative;
    *fd = dir_.get();
    return Status();
  }

  const std::string store_root_;
  const bool preview_;
  const CopySettings& settings_;
  const std::function<void(const std::string&, const Status&)>& told_;
  Fd dir_;  // the last directory reached below the store root
  std::string reached_;
};

}  // namespace

Status HoldingArea::Reach(const std::string& dir, std::shared_ptr<Fd>* fd) {
  // A full descriptor table is no fault of the bulletin: the directories kept are let go
  // first, then there is a wait for the other threads to finish with theirs.
  return WithRoom([&] { return ReachOnce(dir, fd); }, [this] { return ShedDirs(); });
}

bool HoldingArea::ShedDirs() {
  std::lock_guard<std::mutex> lock(mu_);
  const bool shed = !dirs_.empty();
  dirs_.clear();
  return shed;
}

Status HoldingArea::ReachOnce(const std::string& dir, std::shared_ptr<Fd>* fd) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = dirs_.find(dir);
  if (it != dirs_.end()) {
    *fd = it->second;
    return Status();
  }
  if (!run_) {
    Fd area(OpenLast(holding_.area, true));
    if (area.get() < 0) return Status::Error(errno, holding_.area);
    Fd made(OpenOrMakeDir(area.get(), holding_.run.c_str(), 0700));
    if (made.get() < 0) return Status::Error(errno, holding_.run_dir());
    run_ = std::make_shared<Fd>(made.Release());
  }
  // From the nearest directory above that is open already, down one component at a time,
  // holding only the one reached last: a deep tree costs no more descriptors than a flat one.
  std::string above = dir;
  std::shared_ptr<Fd> from = run_;
  while (!above.empty()) {
    const size_t slash = above.rfind('/');
    above = slash == std::string::npos ? "" : above.substr(0, slash);
    auto found = dirs_.find(above);
    if (found != dirs_.end()) {
      from = found->second;
      break;
    }
  }
  for (size_t start = above.empty() ? 0 : above.size() + 1; start <= dir.size() && !dir.empty();) {
    const size_t end = std::min(dir.find('/', start), dir.size());
    const std::string part = dir.substr(start, end - start);
    if (!PlainName(part)) return Status::Error(EINVAL, dir.substr(0, end));
    const int made = OpenOrMakeDir(from->get(), part.c_str(), 0700);
    if (made < 0) return Status::Error(errno, holding_.run_dir() + "/" + dir.substr(0, end));
    from = std::make_shared<Fd>(made);
    start = end + 1;
  }
  if (dirs_.size() >= kKeptDirs) dirs_.clear();  // those in use stay open with their users
  dirs_.emplace(dir, from);
  *fd = from;
  return Status();
}

Status HoldingArea::HoldDir(const std::string& below_root, const std::string& shown,
                            std::shared_ptr<Fd>* to) {
  const size_t slash = below_root.rfind('/');
  Status s = Reach(slash == std::string::npos ? "" : below_root.substr(0, slash), to);
  if (!s.ok()) return Status::Error(s.code(), shown + " (cannot be held: " + s.message() + ")");
  return s;
}

Status HoldingArea::HoldFailed(int error, const std::string& below_root,
                               const std::string& shown) const {
  return Status::Error(
      error, shown + " (cannot be held in " + holding_.run_dir() + "/" + below_root + ")");
}

Status HoldingArea::Hold(int parent, const std::string& name, const FileIdentity& id,
                         const std::string& below_root, const std::string& shown) {
  std::shared_ptr<Fd> to_dir;
  Status s = HoldDir(below_root, shown, &to_dir);
  if (!s.ok()) return s;
  return HoldIn(parent, name, id, below_root, shown, to_dir->get());
}

Status HoldingArea::HoldIn(int parent, const std::string& name, const FileIdentity& id,
                           const std::string& below_root, const std::string& shown, int to) {
  const int err = MoveKeeping(parent, name.c_str(), to);
  if (err == 0) return Status();
  if (err != EXDEV) return HoldFailed(err, below_root, shown);
  const std::string held = holding_.run_dir() + "/" + below_root;
  const std::string to_shown = held.substr(0, held.size() - name.size());
  Status s = WithRoom(
      [&] { return CopyThenUnlink(parent, name.c_str(), &id, to, to_shown, shown, *settings_); },
      [this] { return ShedDirs(); });
  if (!s.ok()) return Status::Error(s.code(), s.message() + " (not held)");
  return Status();
}

Status SweepHeld(const std::string& area, const std::string& run, bool remove, TreeSize* size,
                 CallRing* ring) {
  *size = TreeSize();
  Fd top(OpenLast(area, false));
  if (top.get() < 0) return errno == ENOENT ? Status() : Status::Error(errno, area);
  FileIdentity mount;
  if (!IdentifyFd(top.get(), &mount)) return Status::Error(errno, area);
  std::string shown = WithSlash(area);
  // A run's own mark is no bulletin.
  if (run.empty()) return Sweep(top.get(), mount, remove, ring, shown, 0, 1, size);
  int error = 0;
  Fd dir(OpenSubdirectory(top.get(), run.c_str(), mount, &error));
  if (dir.get() < 0) return error == ENOENT ? Status() : Status::Error(error, shown + run);
  Status s = Sweep(dir.get(), mount, remove, ring, shown + run + "/", 0, 0, size);
  if (remove) {
    ::unlinkat(dir.get(), kUndoneMark, 0);
    dir.Reset();
    if (::unlinkat(top.get(), run.c_str(), AT_REMOVEDIR) != 0 && s.ok())
      s = Status::Error(errno, shown + run);
  }
  return s;
}

Status RestoreHeld(const std::string& area, const std::string& run, const std::string& store_root,
                   bool preview, const CopySettings& settings,
                   const std::function<void(const std::string&, const Status&)>& told) {
  Fd top(OpenLast(area, false));
  if (top.get() < 0) return Status::Error(errno, area);
  FileIdentity mount;
  if (!IdentifyFd(top.get(), &mount)) return Status::Error(errno, area);
  int error = 0;
  Fd dir(OpenSubdirectory(top.get(), run.c_str(), mount, &error));
  if (dir.get() < 0) return Status::Error(error, WithSlash(area) + run);
  Restorer restorer(store_root, preview, settings, told);
  Status s = restorer.Walk(dir.get(), mount, "", 0);
  if (!preview) {
    Fd mark(::openat(dir.get(), kUndoneMark, O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (mark.get() < 0 && s.ok())
      s = Status::Error(errno, WithSlash(area) + run + "/" + kUndoneMark);
  }
  return s;
}

}  // namespace qorva
