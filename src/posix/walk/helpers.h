// Directories opened and read ahead of a walk, by a few helper threads. The walk asks for
// the directories it will come to, and takes each listing on its turn.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "posix/identity.h"

namespace qorva {

// Names packed end to end, so that a directory of many files costs little more than
// its names.
class NameList {
 public:
  void Add(const char* name) {
    starts_.push_back(static_cast<uint32_t>(text_.size()));
    text_.append(name).push_back('\0');
  }
  // Byte order, as strcmp compares unsigned bytes.
  void Sort();
  size_t size() const { return starts_.size(); }
  const char* operator[](size_t i) const { return text_.data() + starts_[i]; }

 private:
  std::string text_;
  std::vector<uint32_t> starts_;
};

// One directory, opened, with its entries read and sorted.
struct Listing {
  int fd = -1;             // the open directory, for its holder to close
  int open_error = 0;      // opening it failed with this errno
  int identify_error = 0;  // it was opened, but its identity could not be taken (closed)
  bool elsewhere = false;  // it lies on another mount: not entered (closed)
  FileIdentity id;
  int read_error = 0;  // reading its entries failed part way with this errno
  NameList files, subdirs;
};

// Opens directory `name` below `parent` with O_NOFOLLOW, entering it only when it lies on
// the mount of `top`; or, with no `top`, the directory at the path `name` (links
// followed, as the operator laid the store out). Then reads its regular files and
// subdirectories through `buf`, each sorted; other types are passed over.
void ReadListing(int parent, const std::string& name, const std::optional<FileIdentity>& top,
                 std::vector<char>* buf, Listing* out);

class WalkAhead {
 public:
  struct Job;
  // `helpers` threads (none: every listing is read when taken).
  explicit WalkAhead(int helpers);
  // Waits for the helpers; listings never taken are closed.
  ~WalkAhead();
  WalkAhead(const WalkAhead&) = delete;
  WalkAhead& operator=(const WalkAhead&) = delete;

  // Asks for ReadListing(parent, name, top) ahead of its turn. `parent` stays open until
  // the listing is taken.
  Job* Ask(int parent, std::string name, std::optional<FileIdentity> top);
  // The listing `job` asked for: read here when no helper has begun it, else waited for.
  void Take(Job* job, Listing* out);
  // Lets the helpers go, once each has finished what it began; what was asked for and not
  // begun is read when taken, and so is everything asked for from now on.
  void Retire();
  // Asked for and not yet taken.
  size_t asked() const { return jobs_.size(); }
  int helpers() const { return static_cast<int>(threads_.size()); }

 private:
  void Help();

  std::vector<char> buf_;  // for the listings read on the walk's own thread
  std::list<Job> jobs_;    // asked for, not yet taken (walk's thread only)
  std::mutex mu_;
  std::condition_variable work_cv_, done_cv_;
  std::deque<Job*> waiting_;  // not begun by anyone
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

struct WalkAhead::Job {
  int parent;
  std::string name;
  std::optional<FileIdentity> top;
  bool begun = false;  // under mu_
  bool done = false;   // under mu_
  Listing listing;
};

}  // namespace qorva
