#include "posix/threads.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include <algorithm>

namespace qorva {

int UsableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  return ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
}

int WorkerCount() {
  const int cores = UsableCores();
  return cores <= 1 ? 0 : std::min(cores, kMostWorkers);
}

void ThreadGroup::Start(int n, const std::function<void(int)>& body) {
  // A new thread starts with its creator's signal mask.
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &old);
  for (int i = 0; i < n; ++i) threads_.emplace_back([body, i] { body(i); });
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

void ThreadGroup::Join() {
  for (std::thread& t : threads_) t.join();
  threads_.clear();
}

}  // namespace qorva
