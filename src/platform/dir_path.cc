#include "platform/dir_path.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace qorva {
namespace {

bool BadComponent(std::string_view part) { return part.empty() || part == "." || part == ".."; }

}  // namespace

DirPath::~DirPath() {
  DropFrom(0);
  Release();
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
  }
  if (dirs.empty()) return root_fd;
  if (dirs == current_ && !levels_.empty()) return levels_.back().fd;  // the usual case
  current_.clear();
  // How much of the path is the same as before.
  const std::string_view dirs_whole = dirs;
  std::vector<std::string_view> parts;
  for (bool more = true; more;) {
    size_t cut = dirs.find('/');
    more = cut != std::string_view::npos;
    parts.push_back(dirs.substr(0, cut));
    dirs.remove_prefix(more ? cut + 1 : dirs.size());
  }
  size_t same = 0;
  while (same < parts.size() && same < levels_.size() && levels_[same].name == parts[same]) ++same;
  DropFrom(same);
  // From the deepest directory still open.
  int from = root_fd;
  size_t at = same;
  while (at > 0 && levels_[at - 1].fd < 0) --at;
  if (at > 0) from = levels_[at - 1].fd;
  DropFrom(at);
  for (size_t i = at; i < parts.size(); ++i) {
    int err = 0;
    int fd = -1;
    if (BadComponent(parts[i])) {
      err = EINVAL;
    } else {
      std::string name(parts[i]);
      fd = ::openat(from, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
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
    // A level between the kept ones and the last is let go once the next is open.
    if (!levels_.empty() && levels_.size() > kKept && levels_.back().fd >= 0) {
      released_.push_back(levels_.back().fd);
      levels_.back().fd = -1;
    }
    levels_.push_back(Level{std::string(parts[i]), fd});
    from = fd;
  }
  current_.assign(dirs_whole);
  return from;
}

}  // namespace qorva
