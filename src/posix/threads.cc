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
  // One core gives 0, two give 2, sixteen give 12.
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
  // Blocked before the first thread exists, so that none can take a signal even at its start; the
  // caller's own mask comes back below, after a refusal too.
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

OrderedPool::OrderedPool(int threads, const char* name, std::chrono::microseconds spin)
    : wanted_(threads), name_(name), spin_(spin) {}

OrderedPool::~OrderedPool() {
  stopping_.store(true, std::memory_order_relaxed);
  threads_.Stop(&mu_, &stop_, &work_cv_);
}

void OrderedPool::Add(std::function<Status()> run) {
  // launched_ and threads_ are read here without mu_, so jobs must all be given from one thread.
  if (!launched_) {
    launched_ = true;
    threads_.Start(wanted_, [this](int) { Run(); });
  }
  auto job = std::make_unique<Job>();
  if (threads_.empty()) {
    job->status = run();
    job->done = true;
    std::lock_guard<std::mutex> lock(mu_);
    order_.push_back(std::move(job));
    return;
  }
  job->run = std::move(run);
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // The bare pointer stays good: order_ owns the job, and Oldest() drops it only once it is
    // done.
    todo_.push_back(job.get());
    order_.push_back(std::move(job));
    queued_.fetch_add(1, std::memory_order_release);
    wake = sleeping_ > 0;
  }
  if (wake) work_cv_.notify_one();
}

bool OrderedPool::Oldest(bool wait, Status* status) {
  std::unique_lock<std::mutex> lock(mu_);
  if (order_.empty()) return false;
  Job& job = *order_.front();
  if (!job.done && !wait) return false;
  if (!job.done && !todo_.empty() && todo_.front() == &job) {
    // Nobody has picked it up: done here rather than waited for. The wake that Add()
    // sent may never arrive (glibc before 2.41 can lose a lone signal, its bug 25847),
    // and waiting for it would wait for good.
    RunFirstTodo(&lock);
  }
  waiting_ = true;
  done_cv_.wait(lock, [&] { return job.done; });
  waiting_ = false;
  *status = std::move(job.status);
  order_.pop_front();
  return true;
}

size_t OrderedPool::Pending() const {
  std::lock_guard<std::mutex> lock(mu_);
  return order_.size();
}

void OrderedPool::AwaitWork() {
  if (spin_.count() == 0) return;
  const auto until = std::chrono::steady_clock::now() + spin_;
  while (queued_.load(std::memory_order_acquire) == 0 &&
         !stopping_.load(std::memory_order_relaxed) && std::chrono::steady_clock::now() < until) {
    CpuRelax();
  }
}

void OrderedPool::RunFirstTodo(std::unique_lock<std::mutex>* lock) {
  Job* job = todo_.front();
  todo_.pop_front();
  queued_.fetch_sub(1, std::memory_order_relaxed);
  lock->unlock();
  // Run without mu_, so that other jobs can be given, run and told meanwhile.
  Status s = job->run();
  job->run = nullptr;  // what it held (a bulletin's descriptor) goes at once
  lock->lock();
  job->status = std::move(s);
  job->done = true;
}

void OrderedPool::Run() {
  pthread_setname_np(pthread_self(), name_);
  for (;;) {
    AwaitWork();
    std::unique_lock<std::mutex> lock(mu_);
    ++sleeping_;
    work_cv_.wait(lock, [&] { return stop_ || !todo_.empty(); });
    --sleeping_;
    if (todo_.empty()) return;  // stopping, with nothing left to do
    RunFirstTodo(&lock);
    // Read under the same lock that set `done`: either Oldest() sees the job done, or this sees it
    // waiting.
    const bool waited = waiting_;
    lock.unlock();
    if (waited) done_cv_.notify_all();
  }
}

}  // namespace qorva
