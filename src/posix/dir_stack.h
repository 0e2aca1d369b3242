// The directories of one path below a bulletin directory, kept open as a stack so that
// the next path is reached from the one before: only the components that differ are
// opened, one at a time, with O_NOFOLLOW, never crossing into another mount.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "posix/identity.h"

namespace qorva {

class DirPath {
 public:
  DirPath() = default;
  DirPath(const DirPath&) = delete;
  DirPath& operator=(const DirPath&) = delete;
  ~DirPath();

  // The directory `dirs` ("a/b", or "" for the root itself) below the root `root_fd`
  // (identified by `root_id`, told apart by `root_key`), or -1 with `*error` set: EINVAL
  // for an empty, "." or ".." component, EXDEV for another mount, else the open's errno.
  // The descriptor stays valid until Release().
  int Reach(int root_key, int root_fd, const FileIdentity& root_id, std::string_view dirs,
            int* error);
  // Closes what Reach() let go of since the last Release().
  void Release();
  // Closes every directory held; the next Reach() starts again from its root. A thread
  // with a descriptor table of its own calls this before it ends, since the numbers mean
  // nothing in any other table.
  void Clear();

 private:
  struct Level {
    size_t end;   // where its name ends in current_
    int fd = -1;  // -1 for a level passed through and not kept
  };
  // Only this many levels keep their descriptor (and the last one): deeper ones are
  // passed through, so a deep tree costs no more descriptors than a shallow one.
  static constexpr size_t kKept = 64;
  void DropFrom(size_t level);

  int root_key_ = -1;
  std::vector<Level> levels_;
  std::string current_;    // the last path asked for; `levels_` hold a prefix of it
  bool complete_ = false;  // all of current_ was reached
  std::vector<int> released_;
};

}  // namespace qorva
