// Descriptors: an owned descriptor, whole reads and writes, and the opening of the
// program's own files.
#pragma once

#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <functional>
#include <string>

#include "platform/status.h"

namespace qorva {

// Owns one file descriptor.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { Reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Gives up ownership and returns the descriptor.
  int Release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes the descriptor held (if any) and takes `fd`.
  void Reset(int fd = -1);

 private:
  int fd_;
};

// One read(2) into `buf`, retried on EINTR; `*got` is 0 at the end. Errors name `name`.
Status ReadFd(int fd, char* buf, size_t n, size_t* got, const std::string& name);
// Writes all `n` bytes of `data`. Errors name `name`.
Status WriteAll(int fd, const char* data, size_t n, const std::string& name);

// True when `error` says a descriptor table (this process's, or the system's) is full:
// a want of descriptors, not a fault of the file. Whoever sees it lets go of what it can
// spare and tries again; it never stands for the file itself.
inline bool OutOfDescriptors(int error) { return error == EMFILE || error == ENFILE; }

// How many descriptors this process may have open at once (RLIMIT_NOFILE).
int DescriptorLimit();
// How many it has open now, as /proc tells (the limit, when it cannot tell).
int OpenDescriptors();
// Runs `open` until it succeeds or fails for any reason but OutOfDescriptors(). Before
// each new try `make_room` lets go of what it can spare (false when nothing is left), or
// else a little time passes, longer each time, for other threads to finish with theirs;
// after kDescriptorWaits waits the full table's error is returned.
Status WithRoom(const std::function<Status()>& open, const std::function<bool()>& make_room);
constexpr int kDescriptorWaits = 11;  // together well under a second

// The name of user `uid`, or its number when the system has no name for it.
std::string UserName(uid_t uid);

// Opens one of the program's own files (configuration, report, list, lock) with `flags`
// (O_CLOEXEC, O_NOCTTY and O_NONBLOCK are added), following links: the operator may point
// them anywhere. Anything but a regular file in its place is refused without waiting on
// it, so that a FIFO or a device cannot hold up or redirect a run. Refused for want of
// permission, the error names the owner and mode of the file (or of the directory it
// would be made in): "(owned by bbs, mode 0644)".
Status OpenOwnFile(const std::string& path, int flags, mode_t mode, Fd* fd);

}  // namespace qorva
