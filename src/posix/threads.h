// The program's own threads, and how many of them the cores allow.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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

}  // namespace qorva
