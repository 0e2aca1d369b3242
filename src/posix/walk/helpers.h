// Directories opened and read before the walk comes to them, by a few helper threads.
// The walk asks for the directories it will come to, and takes each listing on its turn.
#pragma once

#include <condition_variable>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "posix/descriptors.h"
#include "posix/identity.h"
#include "posix/threads.h"
#include "posix/walk/listing.h"

namespace qorva {

class WalkHelpers {
 public:
  struct Job;
  // Up to `wanted` threads, started by Start() (none: every listing is read when taken).
  explicit WalkHelpers(int wanted) : wanted_(wanted) {}
  // Waits for the helpers; listings never taken are closed.
  ~WalkHelpers();
  WalkHelpers(const WalkHelpers&) = delete;
  WalkHelpers& operator=(const WalkHelpers&) = delete;

  // Asks for ReadListing(parent, name, top) before its turn; a null `parent` stands for
  // the current directory. The job holds `parent` open until the listing is taken.
  Job* Ask(std::shared_ptr<Fd> parent, std::string name, std::optional<FileIdentity> top);
  // The listing `job` asked for: read here when no helper has begun it, else waited for.
  void Take(Job* job, Listing* out);
  // Starts the helpers wanted, once: a walk that finds little to read starts none. Not
  // after Retire().
  void Start();
  // Lets the helpers go, once each has finished what it began; what was asked for and not
  // begun is read when taken, and so is everything asked for from now on.
  void Retire();
  // Asked for and not yet taken.
  size_t asked() const { return jobs_.size(); }
  int helpers() const { return static_cast<int>(threads_.size()); }

 private:
  void Help();

  const int wanted_;
  bool started_ = false;   // Start() or Retire() was called
  std::vector<char> buf_;  // for the listings read on the walk's own thread
  std::list<Job> jobs_;    // asked for, not yet taken (walk's thread only)
  std::mutex mu_;
  std::condition_variable work_cv_, done_cv_;
  std::deque<Job*> waiting_;  // not begun by anyone
  bool stop_ = false;
  ThreadGroup threads_;
};

struct WalkHelpers::Job {
  std::shared_ptr<Fd> parent;
  std::string name;
  std::optional<FileIdentity> top;
  bool begun = false;  // under mu_
  bool done = false;   // under mu_
  Listing listing;
};

}  // namespace qorva
