#include "posix/copy.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <random>

#include "platform/file_system.h"
#include "platform/paths.h"

namespace qorva {
namespace {

// A temporary name ends in a Ctrl-Z, which no copy's name can hold: a name with one is
// never listed, so no bulletin is copied under it, and the clean-up after an interrupted
// copy cannot take a copy for one of ours.
constexpr char kTemporaryPrefix[] = ".qorva-copy-";
constexpr size_t kPrefixLength = sizeof kTemporaryPrefix - 1;
constexpr size_t kMaxDigits = 9;
constexpr char kTemporaryEnd = '\x1A';

// The temporary files of the copies being written, for a signal handler to remove: only
// what a handler may touch, in static storage, a slot for each thread writing copies
// (lock-free atomics, which a handler may use). The handler runs on one thread while the
// others go on: it waits for any other thread in the middle of creating a temporary file,
// and from then on no thread creates one. A thread past the last slot goes without: what
// a signal leaves of its copy is removed by the next run.
struct InFlight {
  std::atomic<bool> owned{false};     // a thread has the slot
  std::atomic<pid_t> thread{0};       // which one
  std::atomic<bool> creating{false};  // it may be creating the file `name` names
  std::atomic<bool> armed{false};     // and `dir` and `name` name its temporary file
  int dir = -1;
  char name[kPrefixLength + kMaxDigits + 2];
};
constexpr int kInFlightSlots = 64;
InFlight in_flight[kInFlightSlots];
std::atomic<bool> exiting{false};  // a handler is removing the files in flight

// This thread's slot, taken on its first copy and given back when it ends.
class SlotOfThisThread {
 public:
  ~SlotOfThisThread() {
    if (slot_) slot_->owned.store(false, std::memory_order_release);
  }
  InFlight* get() {
    for (int i = 0; !slot_ && !tried_ && i < kInFlightSlots; ++i) {
      bool free = false;
      if (in_flight[i].owned.compare_exchange_strong(free, true)) {
        slot_ = &in_flight[i];
        slot_->thread.store(static_cast<pid_t>(::syscall(SYS_gettid)));
      }
    }
    tried_ = true;
    return slot_;
  }

 private:
  InFlight* slot_ = nullptr;
  bool tried_ = false;
};
thread_local SlotOfThisThread my_slot;

// Names the temporary file `name` in `dir_fd` as this thread's in flight, before it is
// created; Created() follows the attempt. Once a handler is at work the thread waits for
// the end of the process here instead.
void Arm(int dir_fd, const std::string& name) {
  InFlight* slot = my_slot.get();
  if (!slot) return;
  slot->armed.store(false);
  slot->creating.store(true);
  if (exiting.load()) {
    slot->creating.store(false);
    for (;;) ::pause();  // signals are blocked here: the handler's _exit ends it
  }
  slot->dir = dir_fd;
  std::memcpy(slot->name, name.c_str(), name.size() + 1);  // never longer, see below
  slot->armed.store(true);
}

// The attempt to create the file armed is over, made or not.
void Created() {
  if (InFlight* slot = my_slot.get()) slot->creating.store(false);
}

void Disarm() {
  if (InFlight* slot = my_slot.get()) {
    slot->armed.store(false);
    slot->creating.store(false);
  }
}

// A new, unused temporary name: our prefix, at most kMaxDigits digits and our end.
std::string TemporaryName() {
  thread_local std::mt19937_64 rng{std::random_device{}()};
  // Short, whatever the name is.
  return kTemporaryPrefix + std::to_string(rng() % 1000000000) + kTemporaryEnd;
}

bool IsTemporaryName(const char* name) {
  if (std::strncmp(name, kTemporaryPrefix, kPrefixLength) != 0) return false;
  size_t digits = 0;
  const char* p = name + kPrefixLength;
  for (; *p >= '0' && *p <= '9'; ++p) ++digits;
  return digits >= 1 && digits <= kMaxDigits && p[0] == kTemporaryEnd && p[1] == '\0';
}

extern "C" void RemoveInFlightAndExit(int sig) {
  exiting.store(true);
  const pid_t self = static_cast<pid_t>(::syscall(SYS_gettid));
  for (InFlight& slot : in_flight) {
    // This thread's own creation, if it was interrupted in one, is over for good.
    if (slot.thread.load() != self) {
      while (slot.creating.load()) {
      }
    }
    if (!slot.armed.load()) continue;
    // Read as a plain copy, and removed only when it is still a name of ours.
    char name[sizeof slot.name];
    std::memcpy(name, slot.name, sizeof name);
    name[sizeof name - 1] = '\0';
    if (IsTemporaryName(name)) ::unlinkat(slot.dir, name, 0);
  }
  ::_exit(128 + sig);
}

// Copies all of `in` (from its start) to `out`: a short read is not the end, only a read
// that returns nothing is.
Status CopyData(int in, int out, const std::string& shown, const CopySettings& settings) {
  char buf[64 * 1024];
  off_t at = 0;
  for (;;) {
    ssize_t r = settings.read_at(in, buf, sizeof buf, at);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return Status::Error(errno, shown);
    if (r == 0) break;
    Status s = WriteAll(out, buf, static_cast<size_t>(r), shown);
    if (!s.ok()) return s;
    at += r;
  }
  struct stat st;
  if (::fstat(out, &st) != 0) return Status::Error(errno, shown);
  if (st.st_size != at) return Status::Error(EIO, shown + " (the copy is short)");
  return Status();
}

}  // namespace

CopySettings CurrentCopySettings() {
  CopySettings settings;
  settings.umask = ::umask(0);
  ::umask(settings.umask);
  settings.proc_links = ::access("/proc/self/fd", X_OK) == 0;
  return settings;
}

Status CopyFdInto(int in, mode_t mode, int dir_fd, const std::string& dir, const std::string& name,
                  const CopySettings& settings, const CopyHow& how) {
  const std::string shown = dir + name;
  const mode_t bits = mode & 0777 & ~settings.umask;  // as cp gives a new file
  // Without /proc an unnamed file could never be named: it would be written for nothing.
  Fd out(settings.proc_links ? ::openat(dir_fd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600) : -1);
  if (out.get() >= 0) {
    if (::fchmod(out.get(), bits) != 0) return Status::Error(errno, shown);
    Status s = CopyData(in, out.get(), shown, settings);
    if (s.ok() && how.times && ::futimens(out.get(), how.times) != 0)
      s = Status::Error(errno, shown);
    if (!s.ok()) return s;  // the unnamed file goes with its descriptor
    std::string self = "/proc/self/fd/" + std::to_string(out.get());
    if (::linkat(AT_FDCWD, self.c_str(), dir_fd, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
      return Status();
    if (errno == EEXIST && !how.replace) return Status::Error(EEXIST, shown);
    if (errno == EEXIST) {
      // An earlier copy of the same name: name this one aside, then rename it over.
      for (int tries = 0; tries < 100; ++tries) {
        std::string tmp = TemporaryName();
        Arm(dir_fd, tmp);
        if (::linkat(AT_FDCWD, self.c_str(), dir_fd, tmp.c_str(), AT_SYMLINK_FOLLOW) != 0) {
          Disarm();
          if (errno == EEXIST) continue;
          break;
        }
        Created();
        int err = ::renameat(dir_fd, tmp.c_str(), dir_fd, name.c_str()) == 0 ? 0 : errno;
        if (err) ::unlinkat(dir_fd, tmp.c_str(), 0);
        Disarm();
        return err ? Status::Error(err, shown) : Status();
      }
    }
    // The unnamed file could not be named after all: fall back on a named one.
  }

  std::string tmp;
  out.Reset();
  for (int tries = 0; out.get() < 0; ++tries) {
    tmp = TemporaryName();
    Arm(dir_fd, tmp);
    out.Reset(::openat(dir_fd, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (out.get() < 0) {
      int err = errno;
      Disarm();
      if (err != EEXIST || tries > 100) return Status::Error(err, shown);
    }
  }
  Created();
  Status s;
  if (::fchmod(out.get(), bits) != 0) s = Status::Error(errno, shown);
  if (s.ok()) s = CopyData(in, out.get(), shown, settings);
  if (s.ok() && how.times && ::futimens(out.get(), how.times) != 0) s = Status::Error(errno, shown);
  if (s.ok() && ::close(out.Release()) != 0) s = Status::Error(errno, shown);
  if (s.ok() && !how.replace) {
    // A link fails on a name that is taken, where a rename would replace it.
    if (::linkat(dir_fd, tmp.c_str(), dir_fd, name.c_str(), 0) != 0) {
      s = Status::Error(errno, shown);
    } else {
      ::unlinkat(dir_fd, tmp.c_str(), 0);
      Disarm();
      return Status();
    }
  } else if (s.ok() && ::renameat(dir_fd, tmp.c_str(), dir_fd, name.c_str()) != 0) {
    s = Status::Error(errno, shown);
  }
  if (!s.ok()) {
    out.Reset();
    ::unlinkat(dir_fd, tmp.c_str(), 0);
  }
  Disarm();
  return s;
}

Status RemoveTemporaryCopies(const std::string& dir, std::vector<std::string>* removed) {
  removed->clear();
  Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return errno == ENOENT ? Status() : Status::Error(errno, dir);
  DIR* d = ::fdopendir(::dup(fd.get()));
  if (!d) return Status::Error(errno, dir);
  const std::string shown = WithSlash(dir);
  Status result;
  for (;;) {
    errno = 0;
    struct dirent* e = ::readdir(d);
    if (!e) {
      if (errno != 0) result = Status::Error(errno, dir);
      break;
    }
    if (!IsTemporaryName(e->d_name)) continue;
    struct stat st;
    if (::fstatat(fd.get(), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
      continue;  // never one of ours
    if (::unlinkat(fd.get(), e->d_name, 0) == 0) {
      removed->push_back(shown + e->d_name);
    } else if (errno != ENOENT) {
      result = Status::Error(errno, shown + e->d_name);
    }
  }
  ::closedir(d);
  return result;
}

Status OutputDirs::Open(const std::string& dir, int* fd) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = fds_.find(dir);
  if (it == fds_.end()) {
    int opened = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (opened < 0 && errno == ENOENT) {
      if (::mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) return Status::Error(errno, dir);
      opened = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    if (opened < 0) return Status::Error(errno, dir);
    it = fds_.emplace(dir, std::make_unique<Fd>(opened)).first;
  }
  *fd = it->second->get();
  return Status();
}

void RemoveCopyInFlightOnSignals() {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction old {};
    if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
      continue;  // ignored by whoever started us (nohup): stays ignored
    struct sigaction act {};
    act.sa_handler = RemoveInFlightAndExit;
    sigfillset(&act.sa_mask);  // one handler at a time
    ::sigaction(sig, &act, nullptr);
  }
}

}  // namespace qorva
