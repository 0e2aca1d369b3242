// Where the layers of the real machine meet: the core file system gets its two engines,
// the walk and the bulletin read-ahead, on the I/O path chosen for this run.
#include "posix/posix.h"

#include <pthread.h>

#include <algorithm>
#include <optional>

#include "posix/ahead/engine.h"
#include "posix/ahead/source.h"
#include "posix/copies.h"
#include "posix/file_system.h"
#include "posix/removals.h"
#include "posix/threads.h"
#include "posix/walk/walk.h"

namespace qorva {
namespace {

thread_local bool on_beside_thread = false;  // this thread runs work beside the scan

// Work on a thread of its own, joined when waited for or let go.
class ThreadBeside final : public Beside {
 public:
  explicit ThreadBeside(std::function<void()> work) : work_(std::move(work)) {}
  ~ThreadBeside() override { Wait(); }
  // False when the system refused the thread.
  bool Start() {
    thread_.emplace();
    return thread_->Start(1, [this](int) {
      pthread_setname_np(pthread_self(), "qorva-list");
      on_beside_thread = true;
      work_();
    }) == 1;
  }
  void Wait() override { thread_.reset(); }

 private:
  std::function<void()> work_;
  std::optional<ThreadGroup> thread_;
};

class MachineFileSystem final : public PosixFileSystem {
 public:
  Status Walk(const std::string& dir, WalkVisitor* visitor) override {
    return WalkTree(dir, visitor);
  }

  Status WalkEach(const std::vector<std::string>& dirs,
                  const std::function<WalkVisitor*(size_t)>& visitor_for) override {
    // A few directories at a time are plenty: the walk's own thread tells their files.
    // Each holds one open until the walk takes it, which a low limit on open files (with
    // the walk's own directories) has no room for.
    constexpr int kMostHelpers = 3;
    constexpr int kRoomForHelpers = 32;
    // Only what the environment chose: the walk may run beside the scan that sets io_path_.
    int helpers = SequentialChosen() ? 0 : std::min(WorkerCount(), kMostHelpers);
    if (DescriptorLimit() - OpenDescriptors() < kRoomForHelpers) helpers = 0;
    return WalkTrees(dirs, visitor_for, helpers, kFilesBeforeHelpers, on_beside_thread);
  }

  std::unique_ptr<BulletinSource> ReadBulletins(std::vector<std::string> dirs,
                                                NextBulletinOrder next, BulletinJudge judge,
                                                int64_t entries) override {
    // Unasked, the workers follow the length of the list, and a short one is read here
    // alone, without trying a ring.
    int workers = WorkerCount();
    if (!IoPathAsked()) workers = WorkersForList(entries, workers);
    const IoPath path = judge && workers > 0 ? IoPathOnce() : IoPath::kSequential;
    // The removals of this scan follow: a list read alone is short, and so are they.
    short_list_ = path == IoPath::kSequential;
    if (path != IoPath::kSequential) {
      // The bulletin directories are opened first: every worker takes its own copy of
      // this process's descriptors with them.
      // With too few descriptors for them all the run goes one bulletin at a time, where
      // directories are let go as their turn passes.
      std::vector<const BulletinDir*> roots;
      bool room = true;
      for (const std::string& dir : dirs) {
        roots.push_back(nullptr);
        room = !OutOfDescriptors(OpenRoot(dir, &roots.back()).code()) && room;
      }
      auto source = room ? StartAheadSource(path, workers, std::move(roots), next, judge, &dirs_,
                                            &outputs_, &copy_settings_)
                         : nullptr;
      if (source) return source;
    }
    return FileSystem::ReadBulletins(std::move(dirs), std::move(next), nullptr, entries);
  }

  std::unique_ptr<Removals> StartRemovals() override {
    // A bulletin's Remove() touches nothing but its own state and descriptors. Each one
    // waiting keeps its directory open, and a held one opens more: with few descriptors
    // to spare, each is removed at once instead.
    constexpr int kRoomForRemovals = 64;
    if (AtOnce(kRoomForRemovals)) return FileSystem::StartRemovals();
    // One ring keeps many unlinks (or moves into the holding area) going from the
    // scan's own thread; the threads remove where there is none.
    if (IoPathOnce() == IoPath::kUring) {
      const bool renames = outputs_.holding() != nullptr;
      return NewRingRemovals(
          [renames] { return OpenCallRing(kRemovalRing, renames, kRingWorkers); }, WorkerCount());
    }
    return NewParallelRemovals(WorkerCount());
  }

  std::unique_ptr<Copies> StartCopies(const std::string& dir) override {
    // Each copy waiting keeps its bulletin open, and each one running opens its copy: with
    // few descriptors to spare, or a short list, each is copied at once instead.
    constexpr int kRoomForCopies = 160;
    constexpr int kMostCopyThreads = 4;
    if (AtOnce(kRoomForCopies)) return FileSystem::StartCopies(dir);
    return NewParallelCopies(std::min(WorkerCount(), kMostCopyThreads), dir);
  }

  std::unique_ptr<Beside> StartBeside(const std::string& list,
                                      std::function<void()> work) override {
    // A list shorter than this (the last run's tells) is written sooner by the caller
    // alone: a thread of its own would only slow a small store down.
    constexpr uint64_t kLeastListBeside = 256 * 1024;
    if (SizeOf(list) < kLeastListBeside) return nullptr;
    // Beside the scan's workers the walk keeps directories of its own open: with few
    // descriptors to spare the caller walks first, alone, as on the sequential path. So
    // it does with fewer cores than this: the workers take them all, and a walk beside
    // them only slows the scan down (no gain measured on 2 to 8 cores, a tenth less time
    // on 12 and 15).
    constexpr int kRoomBeside = 256;
    constexpr int kCoresBeside = 12;
    if (Sequential() || UsableCores() < kCoresBeside ||
        DescriptorLimit() - OpenDescriptors() < kRoomBeside)
      return nullptr;
    auto beside = std::make_unique<ThreadBeside>(std::move(work));
    if (!beside->Start()) return nullptr;
    return beside;
  }

  std::unique_ptr<CallRing> PurgeRing() override {
    // A purge frees a held run's blocks: many unlinks at once, on the uring path only.
    constexpr unsigned kPurgeRing = 64;
    return IoPathOnce() == IoPath::kUring ? OpenCallRing(kPurgeRing, false, kRingWorkers) : nullptr;
  }

  std::string TakeNotice() override {
    const std::string why = TakeThreadRefusal();
    if (why.empty() || told_refusal_) return "";
    told_refusal_ = true;
    return "Could not start every thread (" + why + "): the run went on with fewer";
  }

 private:
  // The I/O path, chosen once for the run.
  IoPath IoPathOnce() {
    if (!io_path_) io_path_ = ChooseIoPath();
    return *io_path_;
  }

  // True when this scan's deletes or copies are made at once, on its own thread: after a
  // short list, on the sequential path, or with fewer than `room` descriptors to spare.
  bool AtOnce(int room) const {
    return short_list_ || Sequential() || DescriptorLimit() - OpenDescriptors() < room;
  }

  // True when the path is sequential, without trying a ring for it.
  bool Sequential() const {
    return io_path_ ? *io_path_ == IoPath::kSequential : SequentialChosen();
  }

  std::optional<IoPath> io_path_;
  bool short_list_ = false;  // the last list is read without workers
  bool told_refusal_ = false;
};

}  // namespace

std::unique_ptr<FileSystem> NewPosixFileSystem() { return std::make_unique<MachineFileSystem>(); }

}  // namespace qorva
