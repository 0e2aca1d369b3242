// The window is a ring of slots. The consumer fills slots in order and publishes them in
// batches; each worker claims the next batch, opens and reads it (through its ring or
// one call at a time), and marks each slot done in order. Only the consumer ever takes a
// slot, so output order is the order of Push().
#include "platform/read_ahead.h"

#include <fcntl.h>
#include <liburing.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>
#include <thread>

namespace qorva {
namespace {

constexpr int kBatch = 32;      // bulletins a worker claims (and submits) at once
constexpr int kMaxWorkers = 8;  // past this the consumer is the bottleneck
constexpr unsigned kRingSize = 2 * kBatch;
constexpr int kOpenFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
constexpr uint64_t kCloseTag = ~uint64_t{0};

bool SameMount(const FileIdentity& a, const FileIdentity& b) {
  return a.dev == b.dev && a.mount == b.mount;
}

bool BadComponent(std::string_view part) { return part.empty() || part == "." || part == ".."; }

struct Slot {
  int root = 0;
  std::string relative;
  AheadResult result;
  int worker = -1;                // who handed its descriptor over, if anyone did
  std::atomic<uint32_t> done{0};  // set by the worker, cleared by the consumer
};

class Engine;

// One worker: its own descriptor table, its own ring (when it has one), the last
// directory it reached, and the socket it hands descriptors over on.
class Worker {
 public:
  Worker(Engine* engine, int id, bool uring, int socket)
      : engine_(engine), id_(id), want_uring_(uring), socket_(socket) {}
  void Run();
  bool uring() const { return has_ring_; }
  // True when the worker has a table of its own (set before it reports ready).
  bool unshared() const { return unshared_; }
  int socket() const { return socket_; }

 private:
  struct Item {
    Slot* slot;
    uint64_t index;
    int parent = -1;
    const char* name = nullptr;
    int fd = -1;
    bool pending = false;  // submitted to the ring, no result yet
  };
  // The directory `item` lies in, reached one component at a time from its root.
  void Reach(Item* item);
  // Reads, judges and publishes an opened `item`; the descriptor is left to close.
  void Finish(Item* item);
  void Publish(Item* item);
  void BatchByCalls(Item* items, int n);
  void BatchByRing(Item* items, int n);
  // Submits what is queued and waits for `want` results other than closes.
  template <typename F>
  void Await(int want, F&& on_result);
  void QueueClose(int fd);

  Engine* engine_;
  int id_;
  bool want_uring_;
  int socket_;
  bool has_ring_ = false;
  bool unshared_ = false;
  io_uring ring_{};
  int queued_ = 0;  // submissions not yet handed to the kernel
  // The directory reached last, kept for the next bulletin in it.
  int last_root_ = -1;
  std::string last_dirs_;
  int last_fd_ = -1;
  int last_error_ = 0;
  std::vector<int> retired_;  // directories to close once the batch is done
};

class Engine : public ReadAhead {
 public:
  Engine(std::vector<AheadRoot> roots, BulletinJudge judge, int workers)
      : roots_(std::move(roots)), judge_(std::move(judge)), slots_(workers * 2 * kBatch) {}

  ~Engine() override {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stop_ = true;
    }
    work_cv_.notify_all();
    // A worker waiting to hand over a descriptor nobody takes any more gets EPIPE.
    for (int fd : consumer_ends_) ::shutdown(fd, SHUT_RDWR);
    for (std::thread& t : threads_) t.join();
    for (int fd : consumer_ends_) ::close(fd);  // with any descriptor still in flight
  }

  bool Start(IoPath path, int workers) {
    // Workers take no signals: the consumer's handlers run where the consumer expects.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    for (int i = 0; i < workers; ++i) {
      int pair[2];
      if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) break;
      consumer_ends_.push_back(pair[0]);
      workers_.push_back(std::make_unique<Worker>(this, i, path == IoPath::kUring, pair[1]));
    }
    for (auto& w : workers_) threads_.emplace_back([w = w.get()] { w->Run(); });
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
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
      // About to wait: make sure somebody is on it.
      bool wake = false;
      {
        std::lock_guard<std::mutex> lock(mu_);
        wake = claimed_ <= taken_ && idle_ > 0;
      }
      if (wake) work_cv_.notify_one();
      while (slot.done.load(std::memory_order_acquire) == 0) slot.done.wait(0);
    }
    slot.done.store(0, std::memory_order_relaxed);
    std::swap(*out, slot.result);
    slot.result.fd = -1;
    if (slot.worker >= 0) out->fd = Receive(slot.worker, taken_, out);
    ++taken_;
  }

  // Workers' side.
  const std::vector<AheadRoot>& roots() const { return roots_; }
  const BulletinJudge& judge() const { return judge_; }
  size_t capacity() const { return slots_.size(); }
  Slot& slot(uint64_t index) { return slots_[index % slots_.size()]; }
  void Ready() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      ++ready_;
    }
    ready_cv_.notify_all();
  }
  // The next batch to work on, [*first, *first + n); 0 when stopping.
  int Claim(uint64_t* first) {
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
    int n = static_cast<int>(std::min<uint64_t>(kBatch, published_ - claimed_));
    *first = claimed_;
    claimed_ += n;
    bool wake = WakeLocked() > 0;
    lock.unlock();
    if (wake) work_cv_.notify_one();
    return n;
  }

 private:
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
      out->hand_error = r < 0 ? errno : EPROTO;
      return -1;
    }
    return fd;
  }

  std::vector<AheadRoot> roots_;
  BulletinJudge judge_;
  std::vector<Slot> slots_;
  std::vector<std::unique_ptr<Worker>> workers_;
  std::vector<std::thread> threads_;
  std::vector<int> consumer_ends_;
  int uring_ = 0;
  // Consumer only.
  uint64_t staged_ = 0, taken_ = 0;
  // Under mu_ (published_ is written only by the consumer, so it reads it freely).
  std::mutex mu_;
  std::condition_variable work_cv_, ready_cv_;
  uint64_t published_ = 0, claimed_ = 0;
  int ready_ = 0;
  uint64_t idle_ = 0;   // workers waiting for a batch
  uint64_t woken_ = 0;  // of those, the ones woken and not yet running
  bool stop_ = false;
};

void Worker::Run() {
  // A table of our own: opening and closing here takes no lock the others wait on. The
  // bulletin directories keep their numbers in the copy.
  pthread_setname_np(pthread_self(), "qorva-ahead");
  unshared_ = ::unshare(CLONE_FILES) == 0;
  if (want_uring_) has_ring_ = io_uring_queue_init(kRingSize, &ring_, 0) == 0;
  engine_->Ready();
  Item items[kBatch];
  for (;;) {
    uint64_t first = 0;
    int n = engine_->Claim(&first);
    if (n == 0) break;
    for (int i = 0; i < n; ++i) {
      items[i] = Item{&engine_->slot(first + i), first + i};
      items[i].slot->result.Clear();
      Reach(&items[i]);
    }
    if (has_ring_) {
      BatchByRing(items, n);
    } else {
      BatchByCalls(items, n);
    }
    for (int fd : retired_) ::close(fd);
    retired_.clear();
  }
  if (last_fd_ >= 0) ::close(last_fd_);
  if (has_ring_) {
    Await(0, [](uint64_t, int) {});
    io_uring_queue_exit(&ring_);
  }
  ::close(socket_);
}

void Worker::Reach(Item* item) {
  Slot& slot = *item->slot;
  const std::string& rel = slot.relative;
  size_t slash = rel.rfind('/');
  item->name = rel.c_str() + (slash == std::string::npos ? 0 : slash + 1);
  const auto& roots = engine_->roots();
  if (slot.root < 0 || static_cast<size_t>(slot.root) >= roots.size() || BadComponent(item->name)) {
    slot.result.open_error = EINVAL;
    return;
  }
  const AheadRoot& root = roots[slot.root];
  if (slash == std::string::npos) {
    item->parent = root.fd;
    return;
  }
  std::string_view dirs(rel.data(), slash);
  if (last_root_ != slot.root || last_dirs_ != dirs) {
    // Earlier bulletins of this batch may still be opened in it.
    if (last_fd_ >= 0) retired_.push_back(last_fd_);
    last_fd_ = -1;
    last_error_ = 0;
    last_root_ = slot.root;
    last_dirs_.assign(dirs);
    int parent = root.fd;
    for (bool more = true; more;) {
      size_t cut = dirs.find('/');
      more = cut != std::string_view::npos;
      std::string part(dirs.substr(0, cut));
      dirs.remove_prefix(more ? cut + 1 : dirs.size());
      int next = BadComponent(part) ? -1
                                    : ::openat(parent, part.c_str(),
                                               O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      int err = next < 0 ? (BadComponent(part) ? EINVAL : errno) : 0;
      FileIdentity id;
      if (next >= 0 && !IdentifyFd(next, &id)) err = errno;
      if (next >= 0 && err == 0 && !SameMount(root.id, id)) err = EXDEV;
      if (parent != root.fd) ::close(parent);
      if (err != 0) {
        if (next >= 0) ::close(next);
        last_error_ = err;
        parent = -1;
        break;
      }
      parent = next;
    }
    last_fd_ = parent == root.fd ? -1 : parent;
  }
  if (last_error_ != 0) {
    slot.result.open_error = last_error_;
  } else {
    item->parent = last_fd_;
  }
}

void Worker::Finish(Item* item) {
  AheadResult& r = item->slot->result;
  const BulletinJudge& judge = engine_->judge();
  r.whole = r.head.empty();
  BulletinNeed need = judge(r.head, r.whole);
  if (need == BulletinNeed::kFile && !r.whole && r.head.size() < kAheadBytes) {
    // A short first read: one more tells whether that was the end, as the reader would.
    char more[kAheadBytes];
    ssize_t got;
    do {
      got = ::read(item->fd, more, sizeof more);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
      r.read_error = errno;
    } else if (got == 0) {
      r.whole = true;
      need = judge(r.head, true);
    } else {
      r.head.append(more, static_cast<size_t>(got));
    }
  }
  r.need = need;
  if (need != BulletinNeed::kNothing) {
    r.identified = IdentifyFd(item->fd, &r.id);
    if (!r.identified) r.id_error = errno;
  }
}

void Worker::Publish(Item* item) {
  Slot& slot = *item->slot;
  if (item->fd >= 0 && slot.result.need == BulletinNeed::kFile && slot.result.read_error == 0) {
    uint64_t index = item->index;
    iovec iov{&index, sizeof index};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &item->fd, sizeof(int));
    ssize_t r;
    do {
      r = ::sendmsg(socket_, &msg, MSG_NOSIGNAL);
    } while (r < 0 && errno == EINTR);
    if (r == static_cast<ssize_t>(sizeof index)) {
      slot.worker = id_;
    } else {
      slot.result.hand_error = r < 0 ? errno : EPROTO;
    }
  }
  slot.done.store(1, std::memory_order_release);
  slot.done.notify_one();
}

void Worker::BatchByCalls(Item* items, int n) {
  for (int i = 0; i < n; ++i) {
    Item& item = items[i];
    AheadResult& r = item.slot->result;
    if (r.open_error == 0) {
      item.fd = ::openat(item.parent, item.name, kOpenFlags);
      if (item.fd < 0) r.open_error = errno;
    }
    if (item.fd >= 0) {
      r.head.resize(kAheadBytes);
      ssize_t got;
      do {
        got = ::read(item.fd, r.head.data(), kAheadBytes);
      } while (got < 0 && errno == EINTR);
      r.head.resize(got > 0 ? static_cast<size_t>(got) : 0);
      if (got < 0) {
        r.read_error = errno;
      } else {
        Finish(&item);
      }
    }
    Publish(&item);
    if (item.fd >= 0) ::close(item.fd);
  }
}

void Worker::QueueClose(int fd) {
  io_uring_sqe* sqe = io_uring_get_sqe(&ring_);
  if (!sqe) {
    io_uring_submit(&ring_);
    queued_ = 0;
    sqe = io_uring_get_sqe(&ring_);
  }
  if (!sqe) {
    ::close(fd);
    return;
  }
  io_uring_prep_close(sqe, fd);
  io_uring_sqe_set_data64(sqe, kCloseTag);
  ++queued_;
}

template <typename F>
void Worker::Await(int want, F&& on_result) {
  io_uring_submit(&ring_);
  queued_ = 0;
  while (want > 0) {
    io_uring_cqe* cqe = nullptr;
    int r = io_uring_wait_cqe(&ring_, &cqe);
    if (r == -EINTR) continue;
    if (r < 0) return;  // nothing more will come
    uint64_t tag = io_uring_cqe_get_data64(cqe);
    int res = cqe->res;
    io_uring_cqe_seen(&ring_, cqe);
    if (tag == kCloseTag) continue;
    on_result(tag, res);
    --want;
  }
  // Closes finished meanwhile: clear them away so the queue never fills.
  io_uring_cqe* cqe = nullptr;
  while (io_uring_peek_cqe(&ring_, &cqe) == 0) {
    if (io_uring_cqe_get_data64(cqe) != kCloseTag) break;
    io_uring_cqe_seen(&ring_, cqe);
  }
}

void Worker::BatchByRing(Item* items, int n) {
  // Opens, then reads: plain descriptors (not the ring's own), so that a worker can
  // identify the file and hand it over.
  int want = 0;
  for (int i = 0; i < n; ++i) {
    if (items[i].slot->result.open_error != 0) continue;
    io_uring_sqe* sqe = io_uring_get_sqe(&ring_);
    if (!sqe) {
      Await(0, [](uint64_t, int) {});
      sqe = io_uring_get_sqe(&ring_);
    }
    io_uring_prep_openat(sqe, items[i].parent, items[i].name, kOpenFlags, 0);
    io_uring_sqe_set_data64(sqe, i);
    items[i].pending = true;
    ++want;
  }
  Await(want, [&](uint64_t i, int res) {
    items[i].pending = false;
    if (res >= 0) {
      items[i].fd = res;
    } else {
      items[i].slot->result.open_error = -res;
    }
  });
  for (int i = 0; i < n; ++i) {
    if (items[i].pending) items[i].slot->result.open_error = EIO;  // the ring failed
    items[i].pending = false;
  }
  want = 0;
  for (int i = 0; i < n; ++i) {
    if (items[i].fd < 0) continue;
    AheadResult& r = items[i].slot->result;
    r.head.resize(kAheadBytes);
    io_uring_sqe* sqe = io_uring_get_sqe(&ring_);
    if (!sqe) {
      Await(0, [](uint64_t, int) {});
      sqe = io_uring_get_sqe(&ring_);
    }
    io_uring_prep_read(sqe, items[i].fd, r.head.data(), kAheadBytes, -1);  // at the file position
    io_uring_sqe_set_data64(sqe, i);
    items[i].pending = true;
    ++want;
  }
  Await(want, [&](uint64_t i, int res) {
    items[i].pending = false;
    AheadResult& r = items[i].slot->result;
    r.head.resize(res > 0 ? static_cast<size_t>(res) : 0);
    r.read_error = res < 0 ? -res : 0;
  });
  for (int i = 0; i < n; ++i) {
    Item& item = items[i];
    if (item.pending) item.slot->result.read_error = EIO;  // the ring failed
    if (item.fd >= 0 && item.slot->result.read_error == 0) Finish(&item);
    int fd = item.fd;
    Publish(&item);
    if (fd >= 0) QueueClose(fd);
  }
  io_uring_submit(&ring_);
  queued_ = 0;
}

}  // namespace

bool UringWorks() {
  io_uring ring;
  if (io_uring_queue_init(4, &ring, 0) != 0) return false;
  io_uring_probe* probe = io_uring_get_probe_ring(&ring);
  bool ok = probe && io_uring_opcode_supported(probe, IORING_OP_OPENAT) &&
            io_uring_opcode_supported(probe, IORING_OP_READ) &&
            io_uring_opcode_supported(probe, IORING_OP_CLOSE);
  if (probe) io_uring_free_probe(probe);
  io_uring_queue_exit(&ring);
  return ok;
}

int WorkerCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  int cores = ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
  return cores <= 1 ? 0 : std::min(cores, kMaxWorkers);
}

IoPath ChooseIoPath() {
  const char* asked = std::getenv("QORVA_IO");
  std::string_view want = asked ? asked : "";
  if (want == "sequential" || WorkerCount() == 0) return IoPath::kSequential;
  if (want == "threads") return IoPath::kThreads;
  return UringWorks() ? IoPath::kUring : IoPath::kThreads;
}

std::unique_ptr<ReadAhead> ReadAhead::Start(IoPath path, int workers, std::vector<AheadRoot> roots,
                                            BulletinJudge judge) {
  if (path == IoPath::kSequential || workers < 1) return nullptr;
  auto engine = std::make_unique<Engine>(std::move(roots), std::move(judge), workers);
  if (!engine->Start(path, workers)) return nullptr;
  return engine;
}

}  // namespace qorva
