// statx straight from the kernel's header, which (unlike the C library's) names the mount
// id; a bind mount keeps the device number, so only the mount id shows it.
#include "posix/identity.h"

#include <fcntl.h>
#include <linux/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace qorva {
namespace {

bool Identify(int dir_fd, const char* name, int flags, FileIdentity* id) {
  struct statx sx {};
  unsigned mask = STATX_TYPE | STATX_MODE | STATX_INO | STATX_MNT_ID;
  if (::syscall(SYS_statx, dir_fd, name, flags, mask, &sx) != 0) return false;
  id->mode = sx.stx_mode;
  id->dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
  id->ino = sx.stx_ino;
  id->mount = (sx.stx_mask & STATX_MNT_ID) ? sx.stx_mnt_id : 0;
  return true;
}

}  // namespace

bool IdentifyFd(int fd, FileIdentity* id) {
  return Identify(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, id);
}

bool IdentifyAt(int dir_fd, const char* name, FileIdentity* id) {
  return Identify(dir_fd, name, AT_SYMLINK_NOFOLLOW, id);
}

}  // namespace qorva
