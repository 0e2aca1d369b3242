/*
 * Reads directory listings ahead of need on helper threads. Ask() files a job, Help() reads it,
 * and Take() hands over the listing, reading it itself when no helper has begun. `begun`, set
 * under `mu_`, settles which side reads. `jobs_` is changed without the lock, so Ask() and Take()
 * belong to one thread.
 */
#include "posix/walk/helpers.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

namespace qorva {

void WalkHelpers::Start() {
  if (started_) return;
  started_ = true;
  threads_.Start(wanted_, [this](int) { Help(); });
}

WalkHelpers::~WalkHelpers() {
  // The helpers are joined first, so none is still filling a listing whose descriptor is closed
  // below.
  Retire();
  for (Job& job : jobs_)
    if (job.listing.fd >= 0) ::close(job.listing.fd);
}

void WalkHelpers::Retire() {
  // Keeps a later Start() from launching helpers again.
  started_ = true;
  threads_.Stop(&mu_, &stop_, &work_cv_);
  waiting_.clear();  // not begun: read when taken
}

WalkHelpers::Job* WalkHelpers::Ask(std::shared_ptr<Fd> parent, std::string name,
                                   std::optional<FileIdentity> top) {
  Job& job = jobs_.emplace_back();
  job.parent = std::move(parent);
  job.name = std::move(name);
  job.top = top;
  if (!threads_.empty()) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      waiting_.push_back(&job);
    }
    work_cv_.notify_one();
  }
  return &job;
}

void WalkHelpers::Take(Job* job, Listing* out) {
  bool mine = false;
  {
    std::unique_lock<std::mutex> lock(mu_);
    if (!job->begun) {
      // Nobody has begun it: reading it here is quicker than waking a helper for it.
      job->begun = mine = true;
      // A job asked for without helpers is not in the queue. One that is must leave it, or a
      // helper would pick up a job freed below.
      auto it = std::find(waiting_.begin(), waiting_.end(), job);
      if (it != waiting_.end()) waiting_.erase(it);
    } else {
      done_cv_.wait(lock, [job] { return job->done; });
    }
  }
  if (mine)
    ReadListing(job->parent ? job->parent->get() : AT_FDCWD, job->name, job->top, &buf_,
                &job->listing);
  *out = std::move(job->listing);
  // Frees the job: the pointer from Ask() is dead from here on.
  jobs_.remove_if([job](const Job& j) { return &j == job; });
}

void WalkHelpers::Help() {
  pthread_setname_np(pthread_self(), "qorva-walk");
  std::vector<char> buf;
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    work_cv_.wait(lock, [this] { return stop_ || !waiting_.empty(); });
    // Jobs still waiting are left unread, but a read already begun is finished before its helper
    // gets here.
    if (stop_) return;
    Job* job = waiting_.front();
    waiting_.pop_front();
    job->begun = true;
    lock.unlock();
    ReadListing(job->parent ? job->parent->get() : AT_FDCWD, job->name, job->top, &buf,
                &job->listing);
    lock.lock();
    job->done = true;
    done_cv_.notify_all();
  }
}

}  // namespace qorva
