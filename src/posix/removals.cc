#include "posix/removals.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "posix/bulletin.h"
#include "posix/threads.h"

namespace qorva {
namespace {

// Removals started and not yet told, at most: each holds its bulletin open.
constexpr size_t kMostRemovalsRunning = 256;

class Parallel : public Removals {
 public:
  explicit Parallel(int threads) : pool_(threads, "qorva-remove") {}

  void Start(std::unique_ptr<Bulletin> bulletin) override {
    std::shared_ptr<Bulletin> held = std::move(bulletin);
    pool_.Add([held] { return held->Remove(); });
  }

  size_t Pending() const override { return pool_.Pending(); }

  bool Oldest(bool wait, Status* status) override { return pool_.Oldest(wait, status); }

  size_t MostRunning() const override { return kMostRemovalsRunning; }

 private:
  OrderedPool pool_;
};

class OnRing : public Removals {
 public:
  OnRing(std::function<std::unique_ptr<CallRing>()> open_ring, int threads)
      : open_ring_(std::move(open_ring)), threads_(threads) {}

  ~OnRing() override {
    // Every removal started is carried out.
    Send();
    while (ring_ && ring_->Running() > 0) Reap(true);
  }

  void Start(std::unique_ptr<Bulletin> bulletin) override {
    auto job = std::make_unique<Job>();
    job->split = dynamic_cast<SplitRemoval*>(bulletin.get());
    job->bulletin = std::move(bulletin);
    waiting_.push_back(job.get());
    order_.push_back(std::move(job));
    if (waiting_.size() >= kBatch) Send();
  }

  size_t Pending() const override { return order_.size(); }

  size_t MostRunning() const override { return kMostRemovalsRunning; }

  bool Oldest(bool wait, Status* status) override {
    if (order_.empty()) return false;
    Job& job = *order_.front();
    if (!job.done && wait && job.waiting) Send();
    if (job.elsewhere) {
      // Handed on in this order, so told in it there too.
      if (!elsewhere_->Oldest(wait, &job.status)) return false;
      job.done = true;
    }
    while (!job.done && Reap(wait)) {
    }
    if (!job.done) return false;
    *status = std::move(job.status);
    order_.pop_front();
    return true;
  }

 private:
  // Checked and queued a few at a time: each check comes just before its call is
  // queued, and the few go to the kernel together.
  static constexpr size_t kBatch = 16;

  struct Job {
    std::unique_ptr<Bulletin> bulletin;
    SplitRemoval* split = nullptr;  // null: removed at once
    RemovalCall call;
    Status status;
    bool waiting = true;     // not yet checked
    bool elsewhere = false;  // handed on to elsewhere_, which tells it
    bool done = false;
  };

  // Checks each bulletin waiting and queues its call; then hands them to the kernel.
  void Send() {
    if (waiting_.empty()) return;
    // The ring is opened for the first removal: setting one up and letting it go costs
    // more than a scan of a short list that removes nothing. Without one, the threads
    // remove.
    if (!ring_ && !elsewhere_) {
      ring_ = open_ring_();
      if (!ring_) elsewhere_ = NewParallelRemovals(threads_);
    }
    for (Job* job : waiting_) {
      job->waiting = false;
      if (elsewhere_) {
        job->elsewhere = true;
        elsewhere_->Start(std::move(job->bulletin));
        continue;
      }
      if (!job->split) {
        Finish(job, job->bulletin->Remove());
        continue;
      }
      Status s;
      if (!job->split->BeginRemove(&job->call, &s)) {
        Finish(job, std::move(s));
        continue;
      }
      const uint64_t tag = reinterpret_cast<uintptr_t>(job);
      const RemovalCall& call = job->call;
      while (!(call.to ? ring_->Rename(call.dir->get(), call.name.c_str(), call.to->get(),
                                       RENAME_NOREPLACE, tag)
                       : ring_->Unlink(call.dir->get(), call.name.c_str(), 0, tag))) {
        // The ring is full: what it holds goes first, and one of them is seen to end.
        ring_->Submit();
        Reap(true);
      }
    }
    waiting_.clear();
    if (ring_) ring_->Submit();
  }

  // Takes the outcome of one call that ended; false when none did (or, with `wait`,
  // none is under way).
  bool Reap(bool wait) {
    uint64_t tag;
    int error;
    if (!ring_ || !ring_->Reap(wait, &tag, &error)) return false;
    Job* job = reinterpret_cast<Job*>(static_cast<uintptr_t>(tag));
    // A holding area the kernel cannot move into (across file systems, or without
    // RENAME_NOREPLACE) takes a copy or a link for each bulletin: the bulletins from
    // here on are removed on threads, as the ring would only hand each one back.
    if (job->call.to && (error == EXDEV || error == EINVAL) && !elsewhere_)
      elsewhere_ = NewParallelRemovals(threads_);
    Finish(job, job->split->EndRemove(error));
    return true;
  }

  void Finish(Job* job, Status status) {
    job->status = std::move(status);
    job->done = true;
    job->call = RemovalCall();  // its directories are let go
    job->bulletin.reset();
  }

  std::function<std::unique_ptr<CallRing>()> open_ring_;
  std::unique_ptr<CallRing> ring_;  // null until the first removal is sent
  const int threads_;
  std::unique_ptr<Removals> elsewhere_;     // once the ring cannot move, what removes
  std::vector<Job*> waiting_;               // started, not yet checked
  std::deque<std::unique_ptr<Job>> order_;  // every job not yet told, oldest first
};

}  // namespace

std::unique_ptr<Removals> NewParallelRemovals(int threads) {
  return std::make_unique<Parallel>(threads);
}

std::unique_ptr<Removals> NewRingRemovals(std::function<std::unique_ptr<CallRing>()> open_ring,
                                          int threads) {
  return std::make_unique<OnRing>(std::move(open_ring), threads);
}

}  // namespace qorva
