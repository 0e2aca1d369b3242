// Directories below a bulletin directory, reached one component at a time: each opened
// without following a symbolic link and entered only on the bulletin directory's own
// mount. A stack keeps the current path's directories open, so that the next path is
// reached from the one before by opening only the components that differ.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/paths.h"
#include "platform/status.h"
#include "posix/descriptors.h"
#include "posix/identity.h"

namespace qorva {

// A bulletin directory, opened once for the run; copies share the one descriptor.
struct BulletinDir {
  std::string dir;         // as the caller named it
  std::shared_ptr<Fd> fd;  // null when it could not be opened
  FileIdentity id;
  Status status;  // why it could not be opened
};

// `dir` without a share in it: no count is taken or given back when it is copied, which
// matters where every worker hands out one root for every bulletin. It stays valid only
// while `dir` itself is held elsewhere.
inline std::shared_ptr<Fd> Unowned(const std::shared_ptr<Fd>& dir) {
  return std::shared_ptr<Fd>(std::shared_ptr<Fd>(), dir.get());
}

// The full path of `relative` below `root`, for messages.
std::string PathOf(const BulletinDir& root, std::string_view relative);

// True when `name` can be a component of a path below a bulletin directory: not empty,
// "." or "..".
inline bool PlainName(std::string_view name) {
  return !name.empty() && name != "." && name != "..";
}

inline bool IsDotOrDotDot(const char* name) {
  return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
}

// Opens the directory `name` in the open directory `parent` without following a link,
// and keeps it only when it lies on the mount `mount`. Returns the descriptor, or -1 with
// `*error` set: EINVAL for a name that is not plain, EXDEV for another mount (or one that
// cannot be told), else the open's errno. Safe on any thread.
int OpenSubdirectory(int parent, const char* name, const FileIdentity& mount, int* error);

class DirStack {
 public:
  DirStack() = default;
  DirStack(const DirStack&) = delete;
  DirStack& operator=(const DirStack&) = delete;

  // Makes the directories of `relative` (its part before the last "/": "a/b" of
  // "a/b/name" or of "a/b/", nothing of "name") below `root` the current path, and stores
  // the last of them (or the root) in `*dir`, which keeps it open for as long as it is
  // held; the root itself stays open as long as `root` does, which must outlive them all. Only the
  // components that differ from the current path are opened, each with OpenSubdirectory(). A
  // failure names PathOf(root, relative); what was reached so far serves the next call.
  // With the descriptor table full, the stack sheds its levels (see Shed) and tries once
  // more before it fails.
  Status Reach(const BulletinDir& root, std::string_view relative, std::shared_ptr<Fd>* dir);
  // Takes `fd`, the directory `name` that the caller opened (with OpenSubdirectory) in the
  // last directory reached, as the next level of the current path.
  void Enter(std::string_view name, int fd);
  // The directory at `depth` of the current path (0 is the root), or null when it is not
  // held open (see kKept) or the path is not that deep.
  std::shared_ptr<Fd> At(size_t depth) const;
  // Lets go of every directory of the current path but the last, to make room in a full
  // descriptor table; the next Reach() opens again what it needs. False when there was
  // none to let go.
  bool Shed();
  // Lets go of every directory; the next Reach() starts again from its root. A thread with
  // a descriptor table of its own calls this before it ends, since the numbers mean
  // nothing in any other table.
  void Clear();

  // Only this many levels keep their directory open (and the last one): deeper ones are
  // passed through, so that a deep tree costs no more descriptors than a shallow one.
  // Fewer are kept under a low limit on open files, which the other users of descriptors
  // (the holding area, copies, the read-ahead) share.
  static constexpr size_t kKept = 64;
  static size_t Kept();

 private:
  struct Level {
    size_t end;               // where its name ends in current_
    std::shared_ptr<Fd> dir;  // null for a level passed through and not kept
  };
  // Adds the level ending at `end` with directory `fd`, letting the one before go when it
  // lies past the kept levels.
  void Push(size_t end, int fd);

  // The root the levels lie below, held so that no other root can take its address, and
  // the same without a share, as it is handed out (see Unowned).
  std::shared_ptr<Fd> root_hold_;
  std::shared_ptr<Fd> root_;
  std::vector<Level> levels_;
  std::string current_;    // the last path asked for; `levels_` hold a prefix of it
  bool complete_ = false;  // all of current_ was reached
};

}  // namespace qorva
