// Bulletins on the real file system, reached through directory descriptors one component
// at a time with O_NOFOLLOW, so that no link below a bulletin directory is ever followed
// and a delete or copy acts only on the file that was read.
#pragma once

#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/file_system.h"
#include "posix/copy.h"
#include "posix/descriptors.h"
#include "posix/dir_stack.h"
#include "posix/identity.h"

namespace qorva {

// What was learnt of a bulletin before its turn, by whoever opened and read it then.
struct EarlyRead {
  int fd = -1;             // the file as opened, for the bulletin to take over; -1 if not kept
  std::string head;        // its first bytes, kept only when they are read again
  bool whole = false;      // `head` is all the file holds
  int tail_error = EBADF;  // what a read past `head` fails with when `fd` is -1
  uint32_t note = 0;       // the judge's note (Bulletin::JudgeNote)
  // Which file was opened, when it is to be acted on: `id` (device and inode), or the
  // reason in `verdict` that nothing may be done to it.
  bool identified = false;
  FileIdentity id;
  Status verdict;
};

// A removal whose last system call is made by someone else (on a ring): the unlink of
// `name` in `dir`, or with `to` its move to the same name in `to` with RENAME_NOREPLACE.
struct RemovalCall {
  std::shared_ptr<Fd> dir;
  std::shared_ptr<Fd> to;
  std::string name;
};

// The removal of a bulletin of the real file system split around that last call, so
// that the identity check still comes just before it: BeginRemove(), the call, then
// EndRemove() with its errno are Remove().
class SplitRemoval {
 public:
  virtual ~SplitRemoval() = default;
  // What Remove() does before its last call: the name is shown to hold the very file
  // that was read, and a held bulletin's directory in the holding area is reached. True
  // with `*call` to make; false with the outcome in `*status` when there is none to make.
  virtual bool BeginRemove(RemovalCall* call, Status* status) = 0;
  // Remove()'s outcome once the call failed with `error` (0: it was made). A move the
  // file system refuses as such (EINVAL, EXDEV) is made again as Remove() makes it.
  virtual Status EndRemove(int error) = 0;
};

// Opens `relative` below `root` (see FileSystem::OpenBulletin), reaching its directory
// through `stack`. Copies go through `outputs` with `settings`; all three outlive the
// bulletin.
Status OpenBulletinAt(const BulletinDir& root, const std::string& relative, DirStack* stack,
                      OutputDirs* outputs, const CopySettings* settings,
                      std::unique_ptr<Bulletin>* bulletin);

// The same for a bulletin opened and read before its turn, as `early` tells (whose head
// and descriptor it takes over); `parent` is its directory as reached on this thread,
// which a delete or copy goes through.
std::unique_ptr<Bulletin> EarlyBulletin(const BulletinDir& root, std::shared_ptr<Fd> parent,
                                        const std::string& relative, EarlyRead* early,
                                        OutputDirs* outputs, const CopySettings* settings);

}  // namespace qorva
