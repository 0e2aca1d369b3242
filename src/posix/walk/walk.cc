#include "posix/walk/walk.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <memory>
#include <optional>
#include <utility>

#include "posix/dir_stack.h"
#include "posix/walk/helpers.h"

namespace qorva {
namespace {

// The walk of every bulletin directory, one after another. Directories are asked for
// before their turn (see Refill); at most as many as there are helpers are out at once,
// so memory does not grow with the store.
class Walker {
 public:
  Walker(const std::vector<std::string>& dirs, int helpers, size_t files_before_helpers,
         bool beside)
      : dirs_(dirs),
        files_before_helpers_(files_before_helpers),
        beside_(beside),
        helpers_(std::make_unique<WalkHelpers>(helpers)) {}

  ~Walker() {
    helpers_.reset();  // the helpers are done with every parent before it is closed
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
    size_t prefix;  // length of `relative_` that names this directory ("a/b/")
    NameList subdirs;
    size_t next = 0;                      // the next subdirectory to enter
    std::deque<WalkHelpers::Job*> asked;  // subdirectories [from, from + asked.size())
    size_t from = 0;
  };

  Status WalkOne(WalkVisitor* visitor) {
    const std::string& dir = dirs_[next_top_];
    Listing top;
    TakeTop(&top);
    if (top.open_error != 0 || top.identify_error != 0) {
      const int err = top.open_error ? top.open_error : top.identify_error;
      if (err == ENOENT && top.open_error) return Status();  // a missing directory walks empty
      Status s = Status::Error(err, dir);
      visitor->Problem(s);
      return s;
    }
    root_ = BulletinDir{dir, std::make_shared<Fd>(top.fd), top.id, Status()};
    top.fd = -1;
    std::shared_ptr<Fd> at_root;
    stack_.Reach(root_, "", &at_root);  // the stack starts again from this root
    relative_.clear();
    Status result;
    Enter(&top, visitor, &result);
    while (!levels_.empty()) {
      Level& level = levels_.back();
      relative_.resize(level.prefix);
      if (level.next == level.subdirs.size()) {
        levels_.pop_back();
        continue;
      }
      // The stack goes back to this directory, opening it again if it was let go.
      std::shared_ptr<Fd> parent;
      Status reached = stack_.Reach(root_, relative_, &parent);
      if (!reached.ok()) {
        result = reached;
        visitor->Problem(result);
        Abandon(&level);
        continue;
      }
      Listing sub;
      const char* name = level.subdirs[level.next];
      if (!level.asked.empty() && level.from == level.next) {
        helpers_->Take(level.asked.front(), &sub);
        level.asked.pop_front();
        ++level.from;
      } else {
        // Needed at once: a helper would only add the time it takes to wake.
        ReadListing(parent->get(), name, root_.id, &buf_, &sub);
      }
      if (OutOfDescriptors(sub.open_error)) ReadWithRoom(parent->get(), name, root_.id, &sub);
      ++level.next;
      relative_.append(name).push_back('/');
      if (sub.open_error != 0) {
        result = Status::Error(sub.open_error, PathOf(root_, relative_));
        visitor->Problem(result);
        continue;
      }
      if (sub.elsewhere) {
        visitor->Problem(
            Status::Error(EXDEV, PathOf(root_, relative_) + " (another file system, not entered)"));
        continue;
      }
      stack_.Enter(name, sub.fd);
      sub.fd = -1;
      Enter(&sub, visitor, &result);
    }
    return result;
  }

  // Tells the files of the directory just read, and goes below it next.
  void Enter(Listing* listing, WalkVisitor* visitor, Status* result) {
    if (listing->read_error != 0) {
      *result = Status::Error(listing->read_error, PathOf(root_, relative_));
      visitor->Problem(*result);
    }
    const size_t prefix = relative_.size();
    biggest_ = std::max(biggest_, listing->files.bytes() + listing->subdirs.bytes());
    levels_.push_back(Level{prefix, std::move(listing->subdirs), 0, {}});
    // Deep down the helpers gain nothing, and cost much: while threads share this
    // process's descriptor table, each time the table must grow (one descriptor is held
    // per level) the kernel waits for every thread to pass a quiescent point.
    if (levels_.size() > kMostLevelsWithHelpers && helpers_->helpers() > 0) helpers_->Retire();
    // A small store is walked sooner than helpers start. A store with files enough
    // starts them before these are told, so that the next directory is read meanwhile.
    if (told_ + listing->files.size() >= files_before_helpers_) helpers_->Start();
    // The next directories are read while these files are told: a store of a few huge
    // directories would otherwise read each of them on this thread, after the last. At
    // once the walk holds this listing and AskAhead() more.
    Refill();
    told_ += listing->files.size();
    listing->files.Drain(&relative_, [visitor](const std::string& path) { visitor->File(path); });
    Refill();
  }

  // Gives up the rest of `level`, whose directory can no longer be reached.
  void Abandon(Level* level) {
    for (WalkHelpers::Job* job : level->asked) {
      Listing dropped;
      helpers_->Take(job, &dropped);
      if (dropped.fd >= 0) ::close(dropped.fd);
    }
    level->asked.clear();
    level->next = level->subdirs.size();
  }

  void TakeTop(Listing* out) {
    // Those asked for early are asked in order, from the next one on.
    if (top_asked_.empty()) {
      ReadListing(AT_FDCWD, dirs_[next_top_], std::nullopt, &buf_, out);
      next_asked_top_ = next_top_ + 1;
    } else {
      WalkHelpers::Job* job = top_asked_.front();
      top_asked_.pop_front();
      helpers_->Take(job, out);
    }
    if (OutOfDescriptors(out->open_error))
      ReadWithRoom(AT_FDCWD, dirs_[next_top_], std::nullopt, out);
  }

  // Reads `name` in `parent` again, here, once a full descriptor table has room: a
  // directory is never left out for want of a descriptor.
  void ReadWithRoom(int parent, const std::string& name, std::optional<FileIdentity> top,
                    Listing* out) {
    WithRoom(
        [&] {
          *out = Listing();
          ReadListing(parent, name, top, &buf_, out);
          return out->open_error ? Status::Error(out->open_error, name) : Status();
        },
        [this] { return stack_.Shed(); });
  }

  // The subdirectory of `level` to ask for next, or its number of subdirectories when
  // none is left. The deepest level's next one is read at once, without a helper.
  size_t NextToAsk(const Level& level, bool deepest) const {
    if (!level.asked.empty()) return level.from + level.asked.size();
    return std::min(level.next + (deepest ? 1 : 0), level.subdirs.size());
  }

  // Asks for subdirectory `index` of the level at `depth`; false when that level's
  // directory is not held open.
  bool Ask(size_t depth, size_t index) {
    std::shared_ptr<Fd> parent = stack_.At(depth);
    if (!parent) return false;
    Level* level = &levels_[depth];
    if (level->asked.empty()) level->from = index;
    level->asked.push_back(helpers_->Ask(std::move(parent), level->subdirs[index],
                                         std::optional<FileIdentity>(root_.id)));
    return true;
  }

  // Asks for what comes next, while there is room: the next bulletin directory first (a
  // store keeps most of its bulletins at the top of them), then the next subdirectories
  // of the deepest directory, then of the ones above it, then more bulletin directories.
  void Refill() {
    // Without helpers (or once they are let go) each directory is read on its turn.
    while (helpers_->asked() < AskAhead()) {
      size_t depth = levels_.size();
      size_t index = 0;
      for (size_t d = levels_.size(); d-- > 0;) {
        index = NextToAsk(levels_[d], d + 1 == levels_.size());
        if (index < levels_[d].subdirs.size()) {
          depth = d;
          break;
        }
      }
      const bool deepest = depth < levels_.size();
      const bool top_left = next_asked_top_ < dirs_.size();
      if (top_left && (top_asked_.empty() || !deepest)) {
        top_asked_.push_back(helpers_->Ask(nullptr, dirs_[next_asked_top_], std::nullopt));
        ++next_asked_top_;
      } else if (!deepest || !Ask(depth, index)) {
        return;
      }
    }
  }

  size_t AskAhead() const {
    return DirectoriesAhead(static_cast<size_t>(helpers_->helpers()), biggest_, beside_);
  }

  static constexpr size_t kMostLevelsWithHelpers = 32;

  const std::vector<std::string>& dirs_;
  const size_t files_before_helpers_;
  const bool beside_;
  std::unique_ptr<WalkHelpers> helpers_;
  std::vector<char> buf_;  // for the directories read on this thread
  BulletinDir root_;       // the bulletin directory walked
  DirStack stack_;         // the directories of the current path below it
  std::vector<Level> levels_;
  std::string relative_;                     // the current path below the bulletin directory
  size_t next_top_ = 0;                      // the bulletin directory walked
  size_t next_asked_top_ = 0;                // the next one to ask for
  std::deque<WalkHelpers::Job*> top_asked_;  // asked for, in order
  size_t told_ = 0;                          // files told so far
  size_t biggest_ = 0;                       // bytes of the biggest listing so far
};

}  // namespace

Status WalkTrees(const std::vector<std::string>& dirs,
                 const std::function<WalkVisitor*(size_t)>& visitor_for, int helpers,
                 size_t files_before_helpers, bool beside) {
  Walker walker(dirs, helpers, files_before_helpers, beside);
  return walker.Run(visitor_for);
}

size_t DirectoriesAhead(size_t helpers, size_t biggest, bool beside) {
  if (helpers == 0) return 0;
  return std::clamp<size_t>(kMostBytesAhead / std::max<size_t>(biggest, 1), beside ? 0 : 1,
                            helpers);
}

Status WalkTree(const std::string& dir, WalkVisitor* visitor) {
  return WalkTrees(
      {dir}, [visitor](size_t) { return visitor; }, 0);
}

}  // namespace qorva
