#include "posix/walk/helpers.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <utility>

#include "posix/descriptors.h"

namespace qorva {
namespace {

constexpr size_t kEntryBuffer = 32 * 1024;

// The first eight bytes of the name at `p`, big-endian, with zeros from its end on: one
// load, read past the name's end (the text ends in eight more zeros).
uint64_t Prefix(const char* p) {
  static_assert(std::endian::native == std::endian::little, "the name's first byte is the lowest");
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  // The lowest byte that is zero (bytes above it may seem zero too, but are cut anyway).
  const uint64_t zero = (v - 0x0101010101010101ull) & ~v & 0x8080808080808080ull;
  if (zero != 0) {
    const int end = __builtin_ctzll(zero) / 8;
    v &= end == 0 ? 0 : ~0ull >> (64 - 8 * end);
  }
  return __builtin_bswap64(v);
}

// The layout getdents64 fills in.
struct LinuxDirent64 {
  uint64_t d_ino;
  int64_t d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  char d_name[];
};

// Reads every entry of the open directory `fd` through `buf` (one buffer for many
// directories: a DIR stream would hold 32 KiB each), into `files` and `subdirs`.
int ReadEntries(int fd, std::vector<char>* buf, NameList* files, NameList* subdirs) {
  if (buf->size() < kEntryBuffer) buf->resize(kEntryBuffer);
  for (;;) {
    long n = ::syscall(SYS_getdents64, fd, buf->data(), buf->size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return 0;
    for (long at = 0; at < n;) {
      const auto* e = reinterpret_cast<const LinuxDirent64*>(buf->data() + at);
      at += e->d_reclen;
      if (IsDotOrDotDot(e->d_name)) continue;
      unsigned char type = e->d_type;
      if (type == DT_UNKNOWN) {
        struct stat st;
        if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        type = S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) ? DT_DIR : DT_UNKNOWN;
      }
      if (type == DT_REG) files->Add(e->d_name);
      if (type == DT_DIR) subdirs->Add(e->d_name);
    }
  }
}

}  // namespace

void NameList::Sort() {
  // The first eight bytes, taken as one number, settle most comparisons; strcmp goes on
  // only from there.
  text_.append(8, '\0');
  const char* text = text_.data();
  std::sort(starts_.begin(), starts_.end(), [text](uint32_t a, uint32_t b) {
    const uint64_t ka = Prefix(text + a), kb = Prefix(text + b);
    if (ka != kb) return ka < kb;
    // Equal prefixes with a NUL among them are equal names.
    if ((ka & 0xff) == 0) return false;
    return std::strcmp(text + a + 8, text + b + 8) < 0;
  });
  text_.resize(text_.size() - 8);
}

void ReadListing(int parent, const std::string& name, const std::optional<FileIdentity>& top,
                 std::vector<char>* buf, Listing* out) {
  int fd = top ? ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
               : ::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    out->open_error = errno;
    return;
  }
  if (!IdentifyFd(fd, &out->id)) {
    out->identify_error = errno;
    ::close(fd);
    return;
  }
  if (top && !SameMount(*top, out->id)) {
    out->elsewhere = true;
    ::close(fd);
    return;
  }
  out->fd = fd;
  out->read_error = ReadEntries(fd, buf, &out->files, &out->subdirs);
  out->files.Sort();
  out->subdirs.Sort();
}

WalkAhead::WalkAhead(int helpers) {
  // Helpers take no signals: the walk's handlers run where the walk expects them.
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &old);
  for (int i = 0; i < helpers; ++i) threads_.emplace_back([this] { Help(); });
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

WalkAhead::~WalkAhead() {
  Retire();
  for (Job& job : jobs_)
    if (job.listing.fd >= 0) ::close(job.listing.fd);
}

void WalkAhead::Retire() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
  }
  work_cv_.notify_all();
  for (std::thread& t : threads_) t.join();
  threads_.clear();
  waiting_.clear();  // not begun: read when taken
}

WalkAhead::Job* WalkAhead::Ask(int parent, std::string name, std::optional<FileIdentity> top) {
  Job& job = jobs_.emplace_back();
  job.parent = parent;
  job.name = std::move(name);
  job.top = top;
  if (!threads_.empty()) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      waiting_.push_back(&job);
    }
    work_cv_.notify_one();
  }
  return &job;
}

void WalkAhead::Take(Job* job, Listing* out) {
  bool mine = false;
  {
    std::unique_lock<std::mutex> lock(mu_);
    if (!job->begun) {
      // Nobody has begun it: reading it here is quicker than waking a helper for it.
      job->begun = mine = true;
      auto it = std::find(waiting_.begin(), waiting_.end(), job);
      if (it != waiting_.end()) waiting_.erase(it);
    } else {
      done_cv_.wait(lock, [job] { return job->done; });
    }
  }
  if (mine) ReadListing(job->parent, job->name, job->top, &buf_, &job->listing);
  *out = std::move(job->listing);
  jobs_.remove_if([job](const Job& j) { return &j == job; });
}

void WalkAhead::Help() {
  std::vector<char> buf;
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    work_cv_.wait(lock, [this] { return stop_ || !waiting_.empty(); });
    if (stop_) return;
    Job* job = waiting_.front();
    waiting_.pop_front();
    job->begun = true;
    lock.unlock();
    ReadListing(job->parent, job->name, job->top, &buf, &job->listing);
    lock.lock();
    job->done = true;
    done_cv_.notify_all();
  }
}

}  // namespace qorva
