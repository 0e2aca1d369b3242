#include "posix/removals.h"

#include <pthread.h>
#include <signal.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace qorva {
namespace {

class Parallel : public Removals {
 public:
  explicit Parallel(int threads) : wanted_(threads) {}

  ~Parallel() override {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stop_ = true;
    }
    work_cv_.notify_all();
    for (std::thread& t : threads_) t.join();
  }

  void Start(std::unique_ptr<Bulletin> bulletin) override {
    if (threads_.empty()) Launch();  // a scan that deletes nothing starts none
    auto job = std::make_unique<Job>();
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
  void Launch() {
    // The threads take no signals: the scan's handlers run where it expects them.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    for (int i = 0; i < wanted_; ++i) threads_.emplace_back([this] { Run(); });
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
  }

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
  std::vector<std::thread> threads_;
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
