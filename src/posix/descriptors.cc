/*
 * Wraps the system calls on descriptors so that failures come back as a Status or a fallback
 * value. An opener run under WithRoom can report a full descriptor table through its status code,
 * which sets off the making of room and the waiting there. OpenOwnFile leaves the opened file in
 * the caller's Fd, whose number ReadFd and WriteAll then take.
 */
#include "posix/descriptors.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace qorva {

void Fd::Reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

int DescriptorLimit() {
  rlimit files;
  // The soft limit is what counts; a failed call, no limit or one too large for an int all give
  // INT_MAX.
  if (::getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur == RLIM_INFINITY ||
      files.rlim_cur > static_cast<rlim_t>(INT_MAX))
    return INT_MAX;
  return static_cast<int>(files.rlim_cur);
}

int OpenDescriptors() {
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return DescriptorLimit();
  int open = 0;
  while (dirent* e = ::readdir(dir)) open += e->d_name[0] != '.';
  ::closedir(dir);
  return open - 1;  // not the one that read them
}

Status WithRoom(const std::function<Status()>& open, const std::function<bool()>& make_room) {
  for (int waits = 0;; ++waits) {
    Status s = open();
    if (!OutOfDescriptors(s.code())) return s;
    // Tries again after each thing let go, without sleeping, until `make_room` is empty or returns
    // false.
    while (make_room && make_room()) {
      s = open();
      if (!OutOfDescriptors(s.code())) return s;
    }
    // Tested after the try, so the last wait is still followed by one: with 11 waits, 12 rounds.
    if (waits == kDescriptorWaits) return s;
    // Doubles from 0.5 ms and stays at 64 ms from the eighth wait on: 127.5 ms for the first
    // eight, about 320 ms for all eleven.
    std::this_thread::sleep_for(std::chrono::microseconds(500 << std::min(waits, 7)));
  }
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
    // A write of nothing sets no errno and would repeat forever, so it counts as EIO.
    if (w <= 0) return Status::Error(w < 0 ? errno : EIO, name);
    data += w;
    n -= static_cast<size_t>(w);
  }
  return Status();
}

std::string UserName(uid_t uid) {
  std::vector<char> buf(16 * 1024);
  struct passwd pw;
  struct passwd* found = nullptr;
  // `pw_name` points into `buf`, so it is copied into the returned string before the buffer goes.
  if (::getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) == 0 && found) return pw.pw_name;
  return std::to_string(uid);
}

namespace {

// " (owned by NAME, mode 0644)" for `path`, or for the directory it would be made in.
std::string WhoMayWrite(const std::string& path) {
  struct stat st;
  std::string what;
  if (::stat(path.c_str(), &st) != 0) {
    const size_t slash = path.rfind('/');
    // "a/b/name" gives "a/b", "/name" gives "/" and "name" gives ".".
    const std::string dir = slash == std::string::npos ? "."
                            : slash == 0               ? "/"
                                                       : path.substr(0, slash);
    if (::stat(dir.c_str(), &st) != 0) return "";
    what = "in a directory ";
  }
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
  return " (" + what + "owned by " + UserName(st.st_uid) + ", mode " + mode + ")";
}

}  // namespace

Status OpenOwnFile(const std::string& path, int flags, mode_t mode, Fd* fd) {
  // Looked at first, so that a device is not even opened (opening one can act on it);
  // the check after the open is the one that holds.
  struct stat st;
  // A failed stat is passed over, since with O_CREAT the file may not exist yet.
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    fd->Reset();
    return Status::Error(S_ISDIR(st.st_mode) ? EISDIR : EINVAL, path + " (not a regular file)");
  }
  fd->Reset(::open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, mode));
  // A FIFO without a reader (or a device without a driver) refuses a non-blocking open.
  if (fd->get() < 0 && errno == ENXIO) return Status::Error(EINVAL, path + " (not a regular file)");
  if (fd->get() < 0 && (errno == EACCES || errno == EPERM)) {
    // Saved first, as the stat calls in WhoMayWrite can change errno.
    const int err = errno;
    return Status::Error(err, path + WhoMayWrite(path));
  }
  if (fd->get() < 0) return Status::Error(errno, path);
  if (::fstat(fd->get(), &st) != 0) {
    // Saved before Reset(), whose close can change errno.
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
