#include "posix/walk/walk.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <memory>
#include <optional>
#include <utility>

#include "posix/walk/helpers.h"

namespace qorva {
namespace {

// The walk of every bulletin directory, one after another. Directories are asked for
// ahead of their turn (see Refill); at most as many as there are helpers are out at once,
// so memory does not grow with the store.
class Walker {
 public:
  Walker(const std::vector<std::string>& dirs, int helpers)
      : dirs_(dirs), ahead_(std::make_unique<WalkAhead>(helpers)) {}

  ~Walker() {
    ahead_.reset();  // the helpers are done with every parent before it is closed
    for (Level& level : stack_) ::close(level.fd);
  }

  Status Run(const std::function<WalkVisitor*(size_t)>& visitor_for) {
    Status result;
    for (next_top_ = 0; next_top_ < dirs_.size(); ++next_top_) {
      WalkVisitor* visitor = visitor_for(next_top_);
      if (!visitor) break;
      Status s = WalkOne(visitor);
      if (!s.ok() && result.ok()) result = s;
    }
    return result;
  }

 private:
  struct Level {
    int fd;
    size_t prefix;  // length of `relative_` that names this directory ("a/b/")
    NameList subdirs;
    size_t next = 0;                    // the next subdirectory to enter
    std::deque<WalkAhead::Job*> asked;  // subdirectories [from, from + asked.size())
    size_t from = 0;
  };

  Status WalkOne(WalkVisitor* visitor) {
    const std::string& dir = dirs_[next_top_];
    const std::string shown = dir.back() == '/' ? dir : dir + "/";
    Listing top;
    TakeTop(&top);
    if (top.open_error != 0 || top.identify_error != 0) {
      const int err = top.open_error ? top.open_error : top.identify_error;
      if (err == ENOENT && top.open_error) return Status();  // a missing directory walks empty
      Status s = Status::Error(err, dir);
      visitor->Problem(s);
      return s;
    }
    top_id_ = top.id;
    relative_.clear();
    Status result;
    Enter(&top, visitor, shown, &result);
    while (!stack_.empty()) {
      Level& level = stack_.back();
      relative_.resize(level.prefix);
      if (level.next == level.subdirs.size()) {
        ::close(level.fd);
        stack_.pop_back();
        continue;
      }
      Listing sub;
      const char* name = level.subdirs[level.next];
      if (!level.asked.empty() && level.from == level.next) {
        ahead_->Take(level.asked.front(), &sub);
        level.asked.pop_front();
        ++level.from;
      } else {
        // Needed at once: a helper would only add the time it takes to wake.
        ReadListing(level.fd, name, top_id_, &buf_, &sub);
      }
      ++level.next;
      relative_.append(name).push_back('/');
      if (sub.open_error != 0) {
        result = Status::Error(sub.open_error, shown + relative_);
        visitor->Problem(result);
        continue;
      }
      if (sub.identify_error != 0 || sub.elsewhere) {
        visitor->Problem(
            Status::Error(EXDEV, shown + relative_ + " (another file system, not entered)"));
        continue;
      }
      Enter(&sub, visitor, shown, &result);
    }
    return result;
  }

  // Tells the files of the directory just read, and goes below it next.
  void Enter(Listing* listing, WalkVisitor* visitor, const std::string& shown, Status* result) {
    if (listing->read_error != 0) {
      *result = Status::Error(listing->read_error, shown + relative_);
      visitor->Problem(*result);
    }
    const size_t prefix = relative_.size();
    stack_.push_back(Level{listing->fd, prefix, std::move(listing->subdirs), 0, {}});
    // Deep down the helpers gain nothing, and cost much: while threads share this
    // process's descriptor table, each time the table must grow (one descriptor is held
    // per level) the kernel waits for every thread to pass a quiescent point.
    if (stack_.size() > kMostLevelsWithHelpers && ahead_->helpers() > 0) ahead_->Retire();
    for (size_t i = 0; i < listing->files.size(); ++i) {
      visitor->File(relative_.append(listing->files[i]));
      relative_.resize(prefix);
    }
    // Let go of the names before asking for more: no more listings are held at once
    // than there are helpers.
    listing->files = NameList();
    Refill();
  }

  void TakeTop(Listing* out) {
    // Those asked for ahead are asked in order, from the next one on.
    if (top_asked_.empty()) {
      ReadListing(AT_FDCWD, dirs_[next_top_], std::nullopt, &buf_, out);
      next_asked_top_ = next_top_ + 1;
      return;
    }
    WalkAhead::Job* job = top_asked_.front();
    top_asked_.pop_front();
    ahead_->Take(job, out);
  }

  // The subdirectory of `level` to ask for next, or its number of subdirectories when
  // none is left. The deepest level's next one is read at once, without a helper.
  size_t NextToAsk(const Level& level, bool deepest) const {
    if (!level.asked.empty()) return level.from + level.asked.size();
    return std::min(level.next + (deepest ? 1 : 0), level.subdirs.size());
  }

  void Ask(Level* level, size_t index) {
    if (level->asked.empty()) level->from = index;
    level->asked.push_back(
        ahead_->Ask(level->fd, level->subdirs[index], std::optional<FileIdentity>(top_id_)));
  }

  // Asks for what comes next, while there is room: the next bulletin directory first (a
  // store keeps most of its bulletins at the top of them), then the next subdirectories
  // of the deepest directory, then of the ones above it, then more bulletin directories.
  void Refill() {
    // Without helpers (or once they are let go) each directory is read on its turn.
    while (ahead_->asked() < static_cast<size_t>(ahead_->helpers())) {
      Level* deepest = nullptr;
      size_t index = 0;
      for (auto it = stack_.rbegin(); it != stack_.rend() && !deepest; ++it) {
        index = NextToAsk(*it, it == stack_.rbegin());
        if (index < it->subdirs.size()) deepest = &*it;
      }
      const bool top_left = next_asked_top_ < dirs_.size();
      if (top_left && (top_asked_.empty() || !deepest)) {
        top_asked_.push_back(ahead_->Ask(AT_FDCWD, dirs_[next_asked_top_], std::nullopt));
        ++next_asked_top_;
      } else if (deepest) {
        Ask(deepest, index);
      } else {
        return;
      }
    }
  }

  static constexpr size_t kMostLevelsWithHelpers = 32;

  const std::vector<std::string>& dirs_;
  std::unique_ptr<WalkAhead> ahead_;
  std::vector<char> buf_;  // for the directories read on this thread
  std::vector<Level> stack_;
  std::string relative_;  // the current path below the bulletin directory
  FileIdentity top_id_;
  size_t next_top_ = 0;                    // the bulletin directory walked
  size_t next_asked_top_ = 0;              // the next one to ask for
  std::deque<WalkAhead::Job*> top_asked_;  // asked for, in order
};

}  // namespace

Status WalkTrees(const std::vector<std::string>& dirs,
                 const std::function<WalkVisitor*(size_t)>& visitor_for, int helpers) {
  Walker walker(dirs, helpers);
  return walker.Run(visitor_for);
}

Status WalkTree(const std::string& dir, WalkVisitor* visitor) {
  return WalkTrees(
      {dir}, [visitor](size_t) { return visitor; }, 0);
}

}  // namespace qorva
