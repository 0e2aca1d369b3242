// The window is a circular array of slots. The consumer fills slots in order and publishes them in
// batches; each worker claims the next batch, opens and reads it (through its io_uring or
// one call at a time), and marks each slot done in order. Only the consumer ever takes a
// slot, so output order is the order of Push().
#include "posix/ahead/engine.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>
#include <thread>

#include "posix/ahead/worker.h"
#include "posix/threads.h"

namespace qorva {
namespace {

using ahead::Feed;
using ahead::kBatch;
using ahead::Slot;
using ahead::Worker;

// Slots in the window: two batches a worker, and never fewer than sixteen batches. With
// only a few workers a window of two batches each runs dry whenever one batch is slow:
// every published batch is claimed, the rest wait to be taken, and a worker sleeps (on
// 2 cores, a fifth of each core's time stood idle).
size_t WindowFor(int workers) {
  constexpr size_t kLeastBatches = 16;
  return std::max<size_t>(2 * static_cast<size_t>(workers), kLeastBatches) * kBatch;
}

class Engine : public ReadAhead, public Feed {
 public:
  Engine(std::vector<BulletinDir> roots, BulletinJudge judge, int workers)
      : roots_(std::move(roots)), judge_(std::move(judge)), slots_(WindowFor(workers)) {}

  ~Engine() override {
    // A worker waiting to hand over a descriptor nobody takes any more gets EPIPE.
    threads_.Stop(&mu_, &stop_, &work_cv_, [this] {
      for (int fd : consumer_ends_) ::shutdown(fd, SHUT_RDWR);
    });
    for (int fd : consumer_ends_) ::close(fd);  // with any descriptor still in flight
  }

  bool Start(IoPath path, int workers, int room) {
    // Only a core nobody else needs is spun on: the consumer keeps one to itself.
    spin_ = UsableCores() > workers + 1;
    for (int i = 0; i < workers; ++i) {
      int pair[2];
      if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) break;
      consumer_ends_.push_back(pair[0]);
      workers_.push_back(std::make_unique<Worker>(this, i, path == IoPath::kUring, pair[1], room));
    }
    std::vector<Worker*> ready_to_run;
    for (auto& w : workers_) ready_to_run.push_back(w.get());
    const int started = threads_.Start(static_cast<int>(ready_to_run.size()),
                                       [ready_to_run](int i) { ready_to_run[i]->Run(); });
    // The workers whose thread was refused are let go, with their sockets.
    for (size_t i = static_cast<size_t>(started); i < workers_.size(); ++i) {
      ::close(consumer_ends_[i]);
      ::close(workers_[i]->socket());
    }
    consumer_ends_.resize(static_cast<size_t>(started));
    workers_.resize(static_cast<size_t>(started));
    // Every worker has its own table before the consumer opens anything more.
    std::unique_lock<std::mutex> lock(mu_);
    ready_cv_.wait(lock, [&] { return ready_ == static_cast<int>(workers_.size()); });
    for (auto& w : workers_) {
      uring_ += w->uring();
      // The worker's end now lives in the worker's own table.
      if (w->unshared()) ::close(w->socket());
    }
    return !workers_.empty();
  }

  bool Room() const override { return staged_ - taken_ < slots_.size(); }
  size_t Pending() const override { return staged_ - taken_; }
  IoPath path() const override {
    return uring_ == static_cast<int>(workers_.size()) ? IoPath::kUring : IoPath::kThreads;
  }

  void Push(int root, const std::string& relative) override {
    Slot& slot = slots_[staged_ % slots_.size()];
    slot.root = root;
    slot.relative.assign(relative);
    slot.worker = -1;
    slot.result.fd = -1;
    ++staged_;
    if (staged_ - published_ >= kBatch) PublishStaged();
  }

  void Take(AheadResult* out) override {
    Slot& slot = slots_[taken_ % slots_.size()];
    if (taken_ >= published_) PublishStaged();
    if (slot.done.load(std::memory_order_acquire) == 0) {
      // About to wait: make sure somebody is on it. Every idle worker is woken, not one:
      // this wake is the one the run cannot do without, and glibc before 2.41 can lose a
      // lone signal (its bug 25847). A worker that finds the batch taken sleeps again.
      bool wake = false;
      {
        std::lock_guard<std::mutex> lock(mu_);
        wake = claimed_ <= taken_ && idle_ > 0;
      }
      if (wake) work_cv_.notify_all();
      while (slot.done.load(std::memory_order_acquire) == 0) slot.done.wait(0);
    }
    slot.done.store(0, std::memory_order_relaxed);
    std::swap(*out, slot.result);
    slot.result.fd = -1;
    // A long name (deep in a tree) is not kept for the next use of the slot.
    if (slot.relative.capacity() > 1024) std::string().swap(slot.relative);
    if (slot.worker >= 0) out->fd = Receive(slot.worker, taken_, out);
    ++taken_;
  }

  void Release() override {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stop_ = true;
    }
    work_cv_.notify_all();
  }

  // Workers' side.
  const std::vector<BulletinDir>& roots() const override { return roots_; }
  const BulletinJudge& judge() const override { return judge_; }
  Slot& slot(uint64_t index) override { return slots_[index % slots_.size()]; }
  void Ready() override {
    {
      std::lock_guard<std::mutex> lock(mu_);
      ++ready_;
    }
    ready_cv_.notify_all();
  }
  // The next batch to work on, [*first, *first + n); 0 when stopping.
  int Claim(uint64_t* first, int most) override {
    if (spin_) AwaitWork();
    std::unique_lock<std::mutex> lock(mu_);
    while (!stop_ && claimed_ == published_) {
      // Every return counts as the wake it may have been, even one that finds the work
      // gone: a wake counted and never used would keep the others asleep.
      ++idle_;
      work_cv_.wait(lock);
      --idle_;
      if (woken_ > 0) --woken_;
    }
    if (stop_) return 0;
    int n = static_cast<int>(std::min<uint64_t>(most, published_ - claimed_));
    *first = claimed_;
    claimed_ += n;
    bool wake = WakeLocked() > 0;
    lock.unlock();
    if (wake) work_cv_.notify_one();
    return n;
  }

 private:
  // With cores to spare, a worker that finds nothing to do looks again for a little while
  // before it sleeps: the consumer publishes a batch every few microseconds, and waking
  // a sleeper would cost the consumer a system call each time.
  void AwaitWork() {
    constexpr auto kSpin = std::chrono::microseconds(100);
    const auto until = std::chrono::steady_clock::now() + kSpin;
    while (published_.load(std::memory_order_acquire) == claimed_.load(std::memory_order_relaxed) &&
           !stop_.load(std::memory_order_relaxed) && std::chrono::steady_clock::now() < until) {
      CpuRelax();
    }
  }

  void PublishStaged() {
    if (staged_ == published_) return;
    int wake = 0;
    {
      std::lock_guard<std::mutex> lock(mu_);
      published_ = staged_;
      wake = WakeLocked();
    }
    for (int i = 0; i < wake; ++i) work_cv_.notify_one();
  }

  // How many sleeping workers to wake for the batches nobody has claimed: only as many as
  // the awake ones will not get to. A wake costs the waker a system call, and a worker
  // that finishes its batch claims the next one without sleeping.
  int WakeLocked() {
    uint64_t batches = (published_ - claimed_ + kBatch - 1) / kBatch;
    uint64_t awake = workers_.size() - idle_ + woken_;
    uint64_t wake = batches > awake ? std::min<uint64_t>(batches - awake, idle_ - woken_) : 0;
    woken_ += wake;
    return static_cast<int>(wake);
  }

  // The descriptor worker `w` handed over for slot `index`.
  int Receive(int w, uint64_t index, AheadResult* out) {
    uint64_t got_index = 0;
    iovec iov{&got_index, sizeof got_index};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t r;
    do {
      r = ::recvmsg(consumer_ends_[w], &msg, MSG_CMSG_CLOEXEC);
    } while (r < 0 && errno == EINTR);
    int fd = -1;
    cmsghdr* c = r > 0 ? CMSG_FIRSTHDR(&msg) : nullptr;
    if (c && c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS)
      std::memcpy(&fd, CMSG_DATA(c), sizeof fd);
    if (r != static_cast<ssize_t>(sizeof got_index) || got_index != index || fd < 0) {
      if (fd >= 0) ::close(fd);
      // With no room in this table the kernel drops the descriptor and says only that.
      out->hand_error = r < 0 ? errno : (msg.msg_flags & MSG_CTRUNC) ? EMFILE : EPROTO;
      return -1;
    }
    return fd;
  }

  std::vector<BulletinDir> roots_;
  BulletinJudge judge_;
  std::vector<Slot> slots_;
  std::vector<std::unique_ptr<Worker>> workers_;
  ThreadGroup threads_;
  std::vector<int> consumer_ends_;
  int uring_ = 0;
  // Consumer only.
  uint64_t staged_ = 0, taken_ = 0;
  // Written under mu_ (published_ only by the consumer, so it reads it freely); a
  // spinning worker reads them without it.
  std::mutex mu_;
  std::condition_variable work_cv_, ready_cv_;
  std::atomic<uint64_t> published_{0}, claimed_{0};
  int ready_ = 0;
  uint64_t idle_ = 0;   // workers waiting for a batch
  uint64_t woken_ = 0;  // of those, the ones woken and not yet running
  std::atomic<bool> stop_{false};
  bool spin_ = false;  // workers spin a little before they sleep
};

}  // namespace

namespace {

// What QORVA_IO says, or "".
std::string_view AskedIoPath() {
  const char* asked = std::getenv("QORVA_IO");
  return asked ? asked : "";
}

}  // namespace

bool IoPathAsked() {
  const std::string_view want = AskedIoPath();
  return want == "uring" || want == "threads" || want == "sequential";
}

bool SequentialChosen() { return AskedIoPath() == "sequential" || WorkerCount() == 0; }

int WorkersForList(int64_t entries, int most) {
  if (entries < 0) return most;
  if (entries < kReadAheadFrom) return 0;
  return static_cast<int>(std::min<int64_t>(most, entries / kEntriesPerWorker));
}

IoPath ChooseIoPath() {
  const std::string_view want = AskedIoPath();
  if (SequentialChosen()) return IoPath::kSequential;
  if (want == "threads") return IoPath::kThreads;
  // Not tried here: each worker tries its own ring, and a ring for removals is tried when
  // it is opened. Trying one more on this thread would cost a ring's setting up for
  // nothing.
  return QORVA_HAVE_URING ? IoPath::kUring : IoPath::kThreads;
}

std::unique_ptr<ReadAhead> ReadAhead::Start(IoPath path, int workers,
                                            std::vector<BulletinDir> roots, BulletinJudge judge) {
  // Descriptors bound the workers as well as the cores do. Each costs this table a
  // socket, beside what the consumer itself keeps open; each worker's own table holds the
  // bulletin directories, kWorkerOwn and kWorkerLevels, and the bulletins it has open.
  constexpr int kConsumerRoom = 10;  // its bulletin, its directories, a copy being made
  constexpr int kLeastRoom = 4;      // fewer open at once gains nothing on the consumer
  const int limit = DescriptorLimit();
  workers = std::min(workers, limit - OpenDescriptors() - kConsumerRoom);
  const int room =
      limit - ahead::kWorkerOwn - ahead::kWorkerLevels - static_cast<int>(roots.size());
  if (path == IoPath::kSequential || workers < 1 || room < kLeastRoom) return nullptr;
  auto engine = std::make_unique<Engine>(std::move(roots), std::move(judge), workers);
  if (!engine->Start(path, workers, room)) return nullptr;
  return engine;
}

}  // namespace qorva
