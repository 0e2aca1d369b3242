#include "posix/removals.h"

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

#include "posix/threads.h"

namespace qorva {
namespace {

class Parallel : public Removals {
 public:
  explicit Parallel(int threads) : wanted_(threads) {}

  ~Parallel() override { threads_.Stop(&mu_, &stop_, &work_cv_); }

  void Start(std::unique_ptr<Bulletin> bulletin) override {
    // A scan that deletes nothing starts none.
    if (!launched_) {
      launched_ = true;
      threads_.Start(wanted_, [this](int) { Run(); });
    }
    auto job = std::make_unique<Job>();
    if (threads_.empty()) {
      // Every thread was refused: removed at once, here.
      job->status = bulletin->Remove();
      job->done = true;
      std::lock_guard<std::mutex> lock(mu_);
      order_.push_back(std::move(job));
      return;
    }
    job->bulletin = std::move(bulletin);
    {
      std::lock_guard<std::mutex> lock(mu_);
      todo_.push_back(job.get());
      order_.push_back(std::move(job));
    }
    work_cv_.notify_one();
  }

  size_t Pending() const override { return order_.size(); }

  bool Oldest(bool wait, Status* status) override {
    std::unique_lock<std::mutex> lock(mu_);
    if (order_.empty()) return false;
    Job& job = *order_.front();
    if (!job.done && !wait) return false;
    done_cv_.wait(lock, [&] { return job.done; });
    *status = std::move(job.status);
    order_.pop_front();
    return true;
  }

 private:
  struct Job {
    std::unique_ptr<Bulletin> bulletin;
    Status status;
    bool done = false;
  };

  void Run() {
    pthread_setname_np(pthread_self(), "qorva-remove");
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      work_cv_.wait(lock, [&] { return stop_ || !todo_.empty(); });
      if (todo_.empty()) return;  // stopping, with nothing left to do
      Job* job = todo_.front();
      todo_.pop_front();
      lock.unlock();
      Status s = job->bulletin->Remove();
      job->bulletin.reset();
      lock.lock();
      job->status = std::move(s);
      job->done = true;
      done_cv_.notify_all();
    }
  }

  const int wanted_;
  bool launched_ = false;
  ThreadGroup threads_;
  std::mutex mu_;
  std::condition_variable work_cv_, done_cv_;
  std::deque<Job*> todo_;                   // not yet picked up
  std::deque<std::unique_ptr<Job>> order_;  // every job not yet told, oldest first
  bool stop_ = false;
};

}  // namespace

std::unique_ptr<Removals> NewParallelRemovals(int threads) {
  return std::make_unique<Parallel>(threads);
}

}  // namespace qorva
