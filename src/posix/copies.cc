#include "posix/copies.h"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

#include "posix/threads.h"

namespace qorva {
namespace {

class ParallelCopies : public Copies {
 public:
  ParallelCopies(int threads, std::string dir) : wanted_(threads), dir_(std::move(dir)) {}

  ~ParallelCopies() override {
    stopping_.store(true, std::memory_order_relaxed);
    threads_.Stop(&mu_, &stop_, &work_cv_);
  }

  void Start(std::unique_ptr<Bulletin> bulletin, const std::string& name) override {
    // A scan that copies nothing starts none.
    if (!launched_) {
      launched_ = true;
      threads_.Start(wanted_, [this](int) { Run(); });
    }
    auto job = std::make_unique<Job>();
    if (threads_.empty()) {
      // Every thread was refused: copied at once, here.
      job->status = bulletin->CopyInto(dir_, name);
      job->done = true;
      std::lock_guard<std::mutex> lock(mu_);
      order_.push_back(std::move(job));
      return;
    }
    job->bulletin = std::move(bulletin);
    job->name = name;
    bool wake = false;
    {
      std::lock_guard<std::mutex> lock(mu_);
      todo_.push_back(job.get());
      order_.push_back(std::move(job));
      queued_.fetch_add(1, std::memory_order_release);
      wake = sleeping_ > 0;
    }
    if (wake) work_cv_.notify_one();
  }

  bool Oldest(bool wait, Status* status) override {
    std::unique_lock<std::mutex> lock(mu_);
    if (order_.empty()) return false;
    Job& job = *order_.front();
    if (!job.done && !wait) return false;
    waiting_ = true;
    done_cv_.wait(lock, [&] { return job.done; });
    waiting_ = false;
    *status = std::move(job.status);
    order_.pop_front();
    return true;
  }

 private:
  struct Job {
    std::unique_ptr<Bulletin> bulletin;
    std::string name;
    Status status;
    bool done = false;
  };

  // Copies come every few microseconds while a scan meets them: a thread that finds none
  // looks again for a little while before it sleeps, since being woken costs it (and the
  // scan that wakes it) far more than a copy's wait.
  void AwaitWork() {
    constexpr auto kSpin = std::chrono::microseconds(200);
    const auto until = std::chrono::steady_clock::now() + kSpin;
    while (queued_.load(std::memory_order_acquire) == 0 &&
           !stopping_.load(std::memory_order_relaxed) && std::chrono::steady_clock::now() < until) {
      CpuRelax();
    }
  }

  void Run() {
    pthread_setname_np(pthread_self(), "qorva-copy");
    for (;;) {
      AwaitWork();
      std::unique_lock<std::mutex> lock(mu_);
      ++sleeping_;
      work_cv_.wait(lock, [&] { return stop_ || !todo_.empty(); });
      --sleeping_;
      if (todo_.empty()) return;  // stopping, with nothing left to do
      Job* job = todo_.front();
      todo_.pop_front();
      queued_.fetch_sub(1, std::memory_order_relaxed);
      lock.unlock();
      Status s = job->bulletin->CopyInto(dir_, job->name);
      job->bulletin.reset();  // its descriptor goes at once
      lock.lock();
      job->status = std::move(s);
      job->done = true;
      const bool waited = waiting_;
      lock.unlock();
      if (waited) done_cv_.notify_all();
    }
  }

  const int wanted_;
  const std::string dir_;
  bool launched_ = false;
  ThreadGroup threads_;
  std::mutex mu_;
  std::condition_variable work_cv_, done_cv_;
  std::deque<Job*> todo_;                   // not yet picked up
  std::deque<std::unique_ptr<Job>> order_;  // every job not yet told, oldest first
  bool stop_ = false;
  int sleeping_ = 0;      // threads waiting for work
  bool waiting_ = false;  // the caller waits for the oldest copy
  // What a spinning thread looks at without the lock: the jobs not yet picked up, and
  // whether the copies are stopping.
  std::atomic<size_t> queued_{0};
  std::atomic<bool> stopping_{false};
};

}  // namespace

std::unique_ptr<Copies> NewParallelCopies(int threads, std::string dir) {
  return std::make_unique<ParallelCopies>(threads, std::move(dir));
}

}  // namespace qorva
