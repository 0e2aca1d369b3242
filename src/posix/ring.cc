#include "posix/ring.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <unordered_map>

#if QORVA_HAVE_URING
#include <liburing.h>
#endif

namespace qorva {

#if QORVA_HAVE_URING
bool SetUpRing(io_uring* ring, unsigned entries, std::initializer_list<int> opcodes) {
  if (io_uring_queue_init(entries, ring, 0) != 0) return false;
  io_uring_probe* probe = io_uring_get_probe_ring(ring);
  bool can = probe != nullptr;
  for (int op : opcodes) can = can && io_uring_opcode_supported(probe, op);
  if (probe) io_uring_free_probe(probe);
  if (!can) io_uring_queue_exit(ring);
  return can;
}
#else
bool SetUpRing(io_uring*, unsigned, std::initializer_list<int>) { return false; }
#endif

namespace {

#if QORVA_HAVE_URING

class Uring final : public CallRing {
  // A call as it was asked for: to < 0 for an unlink.
  struct Call {
    int dir;
    int to;
    const char* name;
    unsigned flags;
  };
  static int Make(const Call& call) {
    const int r = call.to < 0 ? ::unlinkat(call.dir, call.name, static_cast<int>(call.flags))
                              : ::renameat2(call.dir, call.name, call.to, call.name, call.flags);
    return r == 0 ? 0 : errno;
  }

 public:
  ~Uring() override {
    if (!live_) return;
    // Nothing may still use a descriptor or a name of the caller's once this is gone.
    uint64_t tag;
    int error;
    while (Reap(true, &tag, &error)) {
    }
    io_uring_queue_exit(&ring_);
  }

  bool Init(unsigned entries, bool renames, unsigned workers) {
    // The completion queue holds twice the calls that may be under way: it never fills.
    const bool set_up = renames
                            ? SetUpRing(&ring_, entries, {IORING_OP_UNLINKAT, IORING_OP_RENAMEAT})
                            : SetUpRing(&ring_, entries, {IORING_OP_UNLINKAT});
    if (!set_up) return false;
    live_ = true;
    most_ = entries;
    // More of the kernel's workers than that only contend for the same directory and
    // journal: the deletes end later, not sooner.
    unsigned most_workers[2] = {workers, 0};
    io_uring_register_iowq_max_workers(&ring_, most_workers);
    return true;
  }

  bool Unlink(int dir, const char* name, int flags, uint64_t tag) override {
    const Call call{dir, -1, name, static_cast<unsigned>(flags)};
    if (broken_ != 0) return MadeHere(call, tag);
    io_uring_sqe* sqe = NextEntry();
    if (!sqe) return false;
    io_uring_prep_unlinkat(sqe, dir, name, flags);
    Queued(sqe, tag, call);
    return true;
  }

  bool Rename(int from, const char* name, int to, unsigned flags, uint64_t tag) override {
    const Call call{from, to, name, flags};
    if (broken_ != 0) return MadeHere(call, tag);
    io_uring_sqe* sqe = NextEntry();
    if (!sqe) return false;
    io_uring_prep_renameat(sqe, from, name, to, name, flags);
    Queued(sqe, tag, call);
    return true;
  }

  void Submit() override {
    while (!queued_.empty() && broken_ == 0) {
      const int r = io_uring_submit(&ring_);
      if (r == 0) {
        broken_ = EIO;  // took none of them and said nothing
      } else if (r > 0) {
        queued_.erase(queued_.begin(), queued_.begin() + std::min<size_t>(r, queued_.size()));
      } else if (r != -EINTR && r != -EAGAIN && r != -EBUSY) {
        // A ring that refuses its own entries is broken: what it did not take was not
        // done, and nothing more is handed to it.
        broken_ = r < 0 ? -r : EIO;
      } else if (r != -EINTR) {
        sched_yield();  // the kernel is short of memory for a moment
      }
    }
  }

  bool Reap(bool wait, uint64_t* tag, int* error) override {
    if (!made_.empty()) {
      *tag = made_.back().first;
      *error = made_.back().second;
      made_.pop_back();
      return true;
    }
    if (broken_ != 0 && !queued_.empty()) {
      // Never handed to the kernel, so never made: made here.
      *tag = queued_.back();
      queued_.pop_back();
      *error = Make(running_.at(*tag));
      Told(*tag);
      return true;
    }
    if (running_.empty()) return false;
    Submit();
    io_uring_cqe* cqe = nullptr;
    for (;;) {
      const int r =
          wait && broken_ == 0 ? io_uring_wait_cqe(&ring_, &cqe) : io_uring_peek_cqe(&ring_, &cqe);
      if (r == 0) break;
      if (r == -EINTR) continue;
      if (!wait) return false;
      if (broken_ == 0) {
        broken_ = r < 0 ? -r : EIO;
        continue;  // one more look at what ended
      }
      // Nothing more can be learnt of the calls under way (made or not): told as failed.
      *tag = running_.begin()->first;
      *error = broken_;
      Told(*tag);
      return true;
    }
    *tag = io_uring_cqe_get_data64(cqe);
    *error = cqe->res < 0 ? -cqe->res : 0;
    io_uring_cqe_seen(&ring_, cqe);
    if (*error == ECANCELED) {
      // The kernel could start no worker for it (a limit on processes): not made, so it
      // is made here.
      auto it = running_.find(*tag);
      if (it != running_.end()) *error = Make(it->second);
    }
    Told(*tag);
    return true;
  }

  size_t Running() const override { return running_.size() + made_.size(); }

 private:
  // A free entry, or null when as many calls as the ring holds are under way.
  io_uring_sqe* NextEntry() {
    if (running_.size() >= most_) return nullptr;
    return io_uring_get_sqe(&ring_);
  }
  // A broken ring's calls are made at once, and told like the others.
  bool MadeHere(const Call& call, uint64_t tag) {
    made_.emplace_back(tag, Make(call));
    return true;
  }
  void Queued(io_uring_sqe* sqe, uint64_t tag, const Call& call) {
    io_uring_sqe_set_data64(sqe, tag);
    queued_.push_back(tag);
    running_.emplace(tag, call);
  }
  void Told(uint64_t tag) { running_.erase(tag); }

  io_uring ring_{};
  bool live_ = false;  // set up, and not yet let go
  size_t most_ = 0;
  std::vector<uint64_t> queued_;                // not yet handed to the kernel, oldest first
  std::unordered_map<uint64_t, Call> running_;  // queued or under way, not yet told
  std::vector<std::pair<uint64_t, int>> made_;  // made here (broken_), not yet told
  int broken_ = 0;                              // why the ring took no more, once it did not
};

#endif

}  // namespace

std::unique_ptr<CallRing> OpenCallRing(unsigned entries, bool renames, unsigned workers) {
#if QORVA_HAVE_URING
  auto ring = std::make_unique<Uring>();
  if (ring->Init(entries, renames, workers)) return ring;
#else
  (void)entries;
  (void)renames;
  (void)workers;
#endif
  return nullptr;
}

void UnlinkAll(CallRing* ring, int dir, const std::vector<const char*>& names, int flags,
               std::vector<int>* errors) {
  errors->assign(names.size(), 0);
  uint64_t tag;
  int error;
  for (size_t i = 0; i < names.size(); ++i) {
    while (!ring->Unlink(dir, names[i], flags, i)) {
      ring->Submit();
      if (ring->Reap(true, &tag, &error)) (*errors)[tag] = error;
    }
  }
  ring->Submit();
  while (ring->Reap(true, &tag, &error)) (*errors)[tag] = error;
}

}  // namespace qorva
