#include "posix/descriptors.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace qorva {

void Fd::Reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

Status ReadFd(int fd, char* buf, size_t n, size_t* got, const std::string& name) {
  for (;;) {
    ssize_t r = ::read(fd, buf, n);
    if (r >= 0) {
      *got = static_cast<size_t>(r);
      return Status();
    }
    if (errno != EINTR) {
      *got = 0;
      return Status::Error(errno, name);
    }
  }
}

Status WriteAll(int fd, const char* data, size_t n, const std::string& name) {
  while (n > 0) {
    ssize_t w = ::write(fd, data, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return Status::Error(w < 0 ? errno : EIO, name);
    data += w;
    n -= static_cast<size_t>(w);
  }
  return Status();
}

Status OpenOwnFile(const std::string& path, int flags, mode_t mode, Fd* fd) {
  // Looked at first, so that a device is not even opened (opening one can act on it);
  // the check after the open is the one that holds.
  struct stat st;
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    fd->Reset();
    return Status::Error(S_ISDIR(st.st_mode) ? EISDIR : EINVAL, path + " (not a regular file)");
  }
  fd->Reset(::open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, mode));
  // A FIFO without a reader (or a device without a driver) refuses a non-blocking open.
  if (fd->get() < 0 && errno == ENXIO) return Status::Error(EINVAL, path + " (not a regular file)");
  if (fd->get() < 0) return Status::Error(errno, path);
  if (::fstat(fd->get(), &st) != 0) {
    int err = errno;
    fd->Reset();
    return Status::Error(err, path);
  }
  if (!S_ISREG(st.st_mode)) {
    fd->Reset();
    return Status::Error(EINVAL, path + " (not a regular file)");
  }
  return Status();
}

}  // namespace qorva
