#include "posix/threads.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include <algorithm>
#include <cstring>
#include <system_error>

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

namespace {

std::mutex refusal_mu;
std::string refusal;  // under refusal_mu

}  // namespace

int ThreadGroup::Start(int n, const std::function<void(int)>& body) {
  // A new thread starts with its creator's signal mask.
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &old);
  int started = 0;
  for (; started < n; ++started) {
    try {
      threads_.emplace_back([body, i = started] { body(i); });
    } catch (const std::system_error& e) {
      std::lock_guard<std::mutex> lock(refusal_mu);
      if (refusal.empty()) refusal = std::strerror(e.code().value());
      break;
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return started;
}

std::string TakeThreadRefusal() {
  std::lock_guard<std::mutex> lock(refusal_mu);
  std::string taken;
  taken.swap(refusal);
  return taken;
}

void ThreadGroup::Join() {
  for (std::thread& t : threads_) t.join();
  threads_.clear();
}

}  // namespace qorva
