/*
 * Runs directory walks on worker threads while the calling thread replays their results in order.
 * Workers claim indexes from `next`, record each walk privately and leave the recording in `done`;
 * the caller takes them out one by one and raises `told`, which lets workers claim further. One
 * mutex and one condition variable guard all of this shared state.
 */
#include "platform/walk_ahead.h"

#include <pthread.h>
#include <signal.h>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

namespace qorva {
namespace {

// One walk as it happened: names packed end to end, and the problems between them.
class Recording : public WalkVisitor {
 public:
  void File(const std::string& relative) override {
    // A NUL cannot occur in a file name, so it can separate them.
    text_.append(relative).push_back('\0');
    ++files_;
  }
  void Problem(const Status& status) override { problems_.push_back({files_, status}); }

  void PlayTo(WalkVisitor* visitor) const {
    size_t at = 0, problem = 0;
    std::string name;
    // Takes one turn more than there are files, so problems met after the last file are told too.
    // For file a, a problem, file b, the problem has `before` 1 and is told between them.
    for (size_t file = 0;; ++file) {
      while (problem < problems_.size() && problems_[problem].before == file)
        visitor->Problem(problems_[problem++].status);
      if (file == files_) break;
      size_t end = text_.find('\0', at);
      name.assign(text_, at, end - at);
      visitor->File(name);
      at = end + 1;
    }
  }

 private:
  struct Met {
    size_t before;  // how many files came before it
    Status status;
  };
  std::string text_;
  size_t files_ = 0;
  std::vector<Met> problems_;
};

}  // namespace

void WalkAhead(FileSystem* fs, const std::vector<std::string>& dirs,
               const std::function<WalkVisitor*(size_t)>& visitor_for, int threads, int ahead) {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::unique_ptr<Recording>> done(dirs.size());
  size_t next = 0, told = 0;
  bool stop = false;
  auto run = [&] {
    pthread_setname_np(pthread_self(), "qorva-walk");
    std::unique_lock<std::mutex> lock(mu);
    for (;;) {
      // With `ahead` 3, directories 0 to 2 can be claimed at once, and 3 must wait until 0 has
      // been told.
      cv.wait(lock, [&] { return stop || (next < dirs.size() && next < told + ahead); });
      if (stop) return;
      size_t i = next++;
      // The walk runs unlocked, or the threads would take turns.
      lock.unlock();
      auto recording = std::make_unique<Recording>();
      fs->Walk(dirs[i], recording.get());
      lock.lock();
      done[i] = std::move(recording);
      // Caller and workers wait on the same variable, so waking just one could pick the wrong one.
      cv.notify_all();
    }
  };
  std::vector<std::thread> pool;
  {
    // The threads take no signals: the caller's handlers run where it expects them.
    sigset_t all, old;
    sigfillset(&all);
    // New threads inherit the mask of the thread that starts them.
    pthread_sigmask(SIG_BLOCK, &all, &old);
    for (int t = 0; t < threads; ++t) pool.emplace_back(run);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
  }
  for (size_t i = 0; i < dirs.size(); ++i) {
    WalkVisitor* visitor = visitor_for(i);
    if (!visitor) break;
    std::unique_ptr<Recording> recording;
    {
      std::unique_lock<std::mutex> lock(mu);
      // Ends only when a worker fills the slot, so `threads` and `ahead` must be at least 1.
      cv.wait(lock, [&] { return done[i] != nullptr; });
      recording = std::move(done[i]);
    }
    recording->PlayTo(visitor);
    // Freed before `told` rises, so the next walk cannot start while this one is still held.
    recording.reset();
    {
      std::lock_guard<std::mutex> lock(mu);
      ++told;
    }
    cv.notify_all();
  }
  {
    std::lock_guard<std::mutex> lock(mu);
    stop = true;
  }
  cv.notify_all();
  // The workers use this function's locals by reference, so it must not return before they finish.
  // A walk under way runs to its end.
  for (std::thread& t : pool) t.join();
}

}  // namespace qorva
