#include "posix/dir_stack.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace qorva {

std::string PathOf(const BulletinDir& root, std::string_view relative) {
  std::string path = WithSlash(root.dir);
  path.append(relative);
  return path;
}

int OpenSubdirectory(int parent, const char* name, const FileIdentity& mount, int* error) {
  *error = 0;
  if (!PlainName(name)) {
    *error = EINVAL;
    return -1;
  }
  int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    *error = errno;
    return -1;
  }
  // A directory whose mount cannot be told is not entered either.
  FileIdentity id;
  if (!IdentifyFd(fd, &id) || !SameMount(mount, id)) {
    ::close(fd);
    *error = EXDEV;
    return -1;
  }
  return fd;
}

void DirStack::Clear() {
  levels_.clear();
  root_.reset();
  root_hold_.reset();
  current_.clear();
  complete_ = false;
}

size_t DirStack::Kept() {
  // A quarter of what the limit leaves beyond the run's own few files.
  static const size_t kept = std::clamp<size_t>(
      static_cast<size_t>(std::max(0, DescriptorLimit() - 32)) / 4, 1, kKept);
  return kept;
}

bool DirStack::Shed() {
  bool shed = false;
  for (size_t i = 0; i + 1 < levels_.size(); ++i) {
    shed = shed || levels_[i].dir != nullptr;
    levels_[i].dir.reset();
  }
  return shed;
}

void DirStack::Push(size_t end, int fd) {
  // A level between the kept ones and the last is let go once the next is open: closed at
  // once, unless a caller still holds it.
  if (levels_.size() > Kept()) levels_.back().dir.reset();
  levels_.push_back(Level{end, std::make_shared<Fd>(fd)});
}

Status DirStack::Reach(const BulletinDir& root, std::string_view relative,
                       std::shared_ptr<Fd>* dir) {
  if (!root.fd) {
    const int code = root.status.ok() ? EBADF : root.status.code();
    return Status::Error(code, PathOf(root, relative));
  }
  const size_t slash = relative.rfind('/');
  if (slash == 0) return Status::Error(EINVAL, PathOf(root, relative));
  const std::string_view dirs = relative.substr(0, slash == std::string_view::npos ? 0 : slash);
  if (root.fd != root_hold_) {
    Clear();
    root_hold_ = root.fd;
    root_ = Unowned(root.fd);
  }
  if (dirs.empty()) {
    levels_.clear();
    current_.clear();
    complete_ = true;
    *dir = root_;
    return Status();
  }
  if (complete_ && dirs == current_) {  // the usual case
    *dir = levels_.back().dir;
    return Status();
  }
  // The levels whose whole name the new path shares stay; one compare tells how far.
  size_t common = std::min(dirs.size(), current_.size());
  common = static_cast<size_t>(
      std::mismatch(dirs.begin(), dirs.begin() + common, current_.begin()).first - dirs.begin());
  size_t keep = levels_.size();
  while (keep > 0) {
    size_t end = levels_[keep - 1].end;
    if (end <= common && (end == dirs.size() || dirs[end] == '/')) break;
    --keep;
  }
  // From the deepest of them still open.
  size_t at = keep;
  while (at > 0 && !levels_[at - 1].dir) --at;
  levels_.resize(at);
  current_.assign(dirs);
  complete_ = false;
  for (size_t start = at > 0 ? levels_[at - 1].end + 1 : 0; start <= current_.size();) {
    const size_t end = std::min(current_.find('/', start), current_.size());
    const std::string part = current_.substr(start, end - start);
    const int from = levels_.empty() ? root.fd->get() : levels_.back().dir->get();
    int error = 0;
    int fd = OpenSubdirectory(from, part.c_str(), root.id, &error);
    if (fd < 0 && OutOfDescriptors(error) && Shed())
      fd = OpenSubdirectory(from, part.c_str(), root.id, &error);
    if (fd < 0) return Status::Error(error, PathOf(root, relative));
    Push(end, fd);
    start = end + 1;
  }
  complete_ = true;
  *dir = levels_.empty() ? root_ : levels_.back().dir;
  return Status();
}

void DirStack::Enter(std::string_view name, int fd) {
  if (!current_.empty()) current_.push_back('/');
  current_.append(name);
  Push(current_.size(), fd);
  complete_ = true;
}

std::shared_ptr<Fd> DirStack::At(size_t depth) const {
  if (depth == 0) return root_;
  return depth <= levels_.size() ? levels_[depth - 1].dir : nullptr;
}

}  // namespace qorva
