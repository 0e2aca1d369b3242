// The program's own threads, and how many of them the cores allow.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/status.h"

namespace qorva {

// The cores this process may run on.
int UsableCores();
// How many threads are worth starting for the cores this process may run on: none with
// one core, and never more than kMostWorkers.
int WorkerCount();
constexpr int kMostWorkers = 12;  // past this the thread that takes their work is the bottleneck

// Threads that take no signals, so that the process's handlers run on the thread that
// expects them; started and stopped together.
class ThreadGroup {
 public:
  ThreadGroup() = default;
  ThreadGroup(const ThreadGroup&) = delete;
  ThreadGroup& operator=(const ThreadGroup&) = delete;
  // Joins what is still running: stop them first.
  ~ThreadGroup() { Join(); }

  // Starts `n` more threads, the `i`th of them running `body(i)`, and returns how many
  // started: the system may refuse a thread (a limit on processes, a small address
  // space), and then the work goes on with fewer. A refusal is told by
  // TakeThreadRefusal().
  int Start(int n, const std::function<void(int)>& body);
  // Sets `*stop` under `mu`, wakes every thread waiting on `cv`, then joins them all.
  // `before_join` runs between the two, for what else must let them go.
  template <typename Flag>
  void Stop(std::mutex* mu, Flag* stop, std::condition_variable* cv,
            const std::function<void()>& before_join = nullptr) {
    {
      std::lock_guard<std::mutex> lock(*mu);
      *stop = true;
    }
    cv->notify_all();
    if (before_join) before_join();
    Join();
  }

  size_t size() const { return threads_.size(); }
  bool empty() const { return threads_.empty(); }

 private:
  void Join();
  std::vector<std::thread> threads_;
};

// A pause in a spin loop, easing the core for its sibling.
inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// Why a thread of this process was refused since the last call, or "" when none was.
std::string TakeThreadRefusal();

// Jobs done on up to `threads` threads (named `name`), whose outcomes are told in the
// order the jobs were given. The threads start with the first job, so that a scan that
// gives none starts none; with every one of them refused, each job is done at once, by
// Add(). A thread that finds no job looks again for `spin` before it sleeps: being woken
// costs it, and the one that wakes it, more than a short wait for jobs that come often.
class OrderedPool {
 public:
  OrderedPool(int threads, const char* name,
              std::chrono::microseconds spin = std::chrono::microseconds(0));
  // Every job given is done first.
  ~OrderedPool();
  OrderedPool(const OrderedPool&) = delete;
  OrderedPool& operator=(const OrderedPool&) = delete;

  // Gives a job; what it holds is let go on its thread as soon as it has run.
  void Add(std::function<Status()> job);
  // The outcome of the oldest job not yet told, into `*status`: false when there is none,
  // or (without `wait`) when it has not ended yet.
  bool Oldest(bool wait, Status* status);
  // Jobs given and not yet told.
  size_t Pending() const;

 private:
  struct Job {
    std::function<Status()> run;
    Status status;
    bool done = false;
  };
  void AwaitWork();
  // Takes the first job nobody has picked up and runs it outside `lock` (held on entry
  // and on return), then records its outcome.
  void RunFirstTodo(std::unique_lock<std::mutex>* lock);
  void Run();

  const int wanted_;
  const char* const name_;
  const std::chrono::microseconds spin_;
  bool launched_ = false;
  ThreadGroup threads_;
  mutable std::mutex mu_;
  std::condition_variable work_cv_, done_cv_;
  std::deque<Job*> todo_;                   // not yet picked up
  std::deque<std::unique_ptr<Job>> order_;  // every job not yet told, oldest first
  bool stop_ = false;
  int sleeping_ = 0;      // threads waiting for a job
  bool waiting_ = false;  // Oldest() waits for a job to end
  // What a spinning thread looks at without the lock.
  std::atomic<size_t> queued_{0};
  std::atomic<bool> stopping_{false};
};

}  // namespace qorva
