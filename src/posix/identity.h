// What identifies an open file: its type, device, inode and the mount it was reached on.
#pragma once

#include <cstdint>

namespace qorva {

struct FileIdentity {
  uint32_t mode = 0;   // st_mode bits
  uint64_t dev = 0;    // device number
  uint64_t ino = 0;    // inode number
  uint64_t mount = 0;  // mount id; 0 when the kernel does not tell
};

// Fills `*id` for the open descriptor `fd`; false (with errno set) on failure.
bool IdentifyFd(int fd, FileIdentity* id);
// The same for `name` in the directory `dir_fd`, without following a final symbolic link.
bool IdentifyAt(int dir_fd, const char* name, FileIdentity* id);

// True when `b` lies on the same mount of the same file system as `a`: a walk or an
// open never crosses into another one, a bind mount included.
inline bool SameMount(const FileIdentity& a, const FileIdentity& b) {
  return a.dev == b.dev && a.mount == b.mount;
}

}  // namespace qorva
