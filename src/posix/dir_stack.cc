#include "posix/dir_stack.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace qorva {
namespace {

bool BadComponent(std::string_view part) { return part.empty() || part == "." || part == ".."; }

}  // namespace

DirPath::~DirPath() { Clear(); }

void DirPath::Clear() {
  DropFrom(0);
  Release();
  root_key_ = -1;
  current_.clear();
  complete_ = false;
}

void DirPath::DropFrom(size_t level) {
  for (size_t i = level; i < levels_.size(); ++i)
    if (levels_[i].fd >= 0) released_.push_back(levels_[i].fd);
  levels_.resize(std::min(level, levels_.size()));
}

void DirPath::Release() {
  for (int fd : released_) ::close(fd);
  released_.clear();
}

int DirPath::Reach(int root_key, int root_fd, const FileIdentity& root_id, std::string_view dirs,
                   int* error) {
  *error = 0;
  if (root_key != root_key_) {
    DropFrom(0);
    root_key_ = root_key;
    current_.clear();
    complete_ = false;
  }
  if (dirs.empty()) return root_fd;
  if (complete_ && dirs == current_) return levels_.back().fd;  // the usual case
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
  while (at > 0 && levels_[at - 1].fd < 0) --at;
  DropFrom(at);
  current_.assign(dirs);
  complete_ = false;
  int from = at > 0 ? levels_[at - 1].fd : root_fd;
  const size_t first_new = levels_.size();  // levels from here on were opened by this call
  for (size_t start = at > 0 ? levels_[at - 1].end + 1 : 0; start <= current_.size();) {
    size_t end = std::min(current_.find('/', start), current_.size());
    std::string part = current_.substr(start, end - start);
    int err = 0;
    int fd = -1;
    if (BadComponent(part)) {
      err = EINVAL;
    } else {
      fd = ::openat(from, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      FileIdentity id;
      if (fd < 0 || !IdentifyFd(fd, &id)) {
        err = errno;
      } else if (id.dev != root_id.dev || id.mount != root_id.mount) {
        err = EXDEV;
      }
    }
    if (err != 0) {
      if (fd >= 0) ::close(fd);
      *error = err;  // what was opened so far serves the next path
      return -1;
    }
    // A level between the kept ones and the last is let go once the next is open. One
    // that an earlier call handed out waits for Release(); one opened just now to pass
    // through is closed at once, so a long descent holds two descriptors, not one a level.
    if (levels_.size() > kKept && levels_.back().fd >= 0) {
      if (levels_.size() - 1 >= first_new) {
        ::close(levels_.back().fd);
      } else {
        released_.push_back(levels_.back().fd);
      }
      levels_.back().fd = -1;
    }
    levels_.push_back(Level{end, fd});
    from = fd;
    start = end + 1;
  }
  complete_ = true;
  return from;
}

}  // namespace qorva
