#include "posix/ahead/source.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>
#include <vector>

#include "posix/threads.h"

namespace qorva {
namespace {

class AheadSource : public BulletinSource {
 public:
  AheadSource(std::vector<const BulletinDir*> dirs, NextBulletinOrder next, DirStack* stack,
              OutputDirs* outputs, const CopySettings* settings)
      : dirs_(std::move(dirs)),
        next_(std::move(next)),
        stack_(stack),
        outputs_(outputs),
        settings_(settings) {}

  bool Start(IoPath path, int workers, BulletinJudge judge) {
    std::vector<BulletinDir> roots;
    for (const BulletinDir* d : dirs_) {
      roots.push_back(*d);
      unowned_.push_back(Unowned(d->fd));
    }
    ahead_ = ReadAhead::Start(path, workers, std::move(roots), std::move(judge));
    return ahead_ != nullptr;
  }

  bool Next(BulletinOrder* order, std::unique_ptr<Bulletin>* bulletin, Status* status) override {
    bulletin->reset();
    order->note = 0;
    Fill();
    if (count_ == 0) {
      // Every bulletin is taken: the workers wind down while the scan ends.
      ahead_->Release();
      return false;
    }
    Waiting& w = At(0);
    // Swapped, not moved: the strings' buffers stay in the queue for the next ones.
    order->relative.swap(w.order.relative);
    order->path.swap(w.order.path);
    std::swap(order->dir, w.order.dir);
    std::swap(order->refused, w.order.refused);
    // A long path (deep in a tree) is not kept for the next use of the entry.
    if (w.order.path.capacity() > kKeptPath) std::string().swap(w.order.path);
    if (w.order.relative.capacity() > kKeptPath) std::string().swap(w.order.relative);
    *status = std::move(w.status);
    const bool pushed = w.pushed;
    bytes_ -= order->path.size() + order->relative.size();
    first_ = (first_ + 1) % waiting_.size();
    --count_;
    if (!pushed) return true;
    ahead_->Take(&result_);
    if (Settled(result_)) {
      // Nothing more is asked of it: no bulletin is made, and the worker has closed it.
      order->note = result_.note;
      return true;
    }
    const BulletinDir& root = *dirs_[order->dir];
    // Only a bulletin to be acted on needs its directory here: the delete or copy goes
    // through it, once the name there is shown to hold the file that was read.
    std::shared_ptr<Fd> parent = unowned_[order->dir];
    if (result_.open_error == 0 && result_.need != BulletinNeed::kNothing) {
      Status reached = stack_->Reach(root, order->relative, &parent);
      if (!reached.ok()) result_.hand_error = reached.code();
    }
    if (WantedRoom(result_)) {
      // The worker, or this thread, had no descriptor to spare: opened here instead, as
      // if there were no workers, once there is room.
      if (result_.fd >= 0) ::close(result_.fd);
      result_.fd = -1;
      *status = WithRoom(
          [&] {
            return OpenBulletinAt(root, order->relative, stack_, outputs_, settings_, bulletin);
          },
          outputs_->make_room());
      return true;
    }
    if (result_.open_error != 0) {
      *status = Status::Error(result_.open_error, PathOf(root, order->relative));
      return true;
    }
    EarlyRead early = Early(root, order->relative);
    *bulletin =
        EarlyBulletin(root, std::move(parent), order->relative, &early, outputs_, settings_);
    return true;
  }

 private:
  // True when what `r` lacks is only a descriptor: the table of the worker or of this
  // thread was full, or too many were in flight between them.
  static bool WantedRoom(const AheadResult& r) {
    return OutOfDescriptors(r.open_error) || OutOfDescriptors(r.hand_error) ||
           r.hand_error == ETOOMANYREFS || OutOfDescriptors(r.id_error);
  }

  // True when the judge asked nothing more of a bulletin read without fault.
  static bool Settled(const AheadResult& r) {
    return r.open_error == 0 && r.read_error == 0 && r.need == BulletinNeed::kNothing &&
           !r.read_again && r.fd < 0;
  }

  // What the worker found for `relative` (in result_), as its bulletin takes it.
  EarlyRead Early(const BulletinDir& root, const std::string& relative) {
    const AheadResult& r = result_;
    EarlyRead early;
    early.fd = r.fd;
    result_.fd = -1;
    // A copy, not a swap: the buffer goes back to the worker that fills the next slot,
    // and this one is freed on the thread that allocated it. First bytes nobody reads
    // again are not kept: a read then fails rather than miss them.
    if (r.read_again || r.need == BulletinNeed::kFile) {
      early.head.assign(r.head);
      early.whole = r.whole;
    }
    early.note = r.note;
    early.tail_error = r.read_error ? r.read_error : r.hand_error ? r.hand_error : EBADF;
    if (r.hand_error != 0) {
      early.identified = true;  // nothing to act on
      early.verdict = Status::Error(r.hand_error, PathOf(root, relative));
    } else if (r.identified) {
      early.identified = true;
      early.id = r.id;
    } else if (r.id_error != 0) {
      early.identified = true;
      early.verdict = Status::Error(r.id_error, PathOf(root, relative));
    }
    return early;
  }

  // Asks for bulletins until the window is full. Refused ones take no room in the window,
  // so they are bounded on their own.
  void Fill() {
    while (!ended_ && ahead_->Room() && count_ < kMostWaiting &&
           (count_ == 0 || bytes_ < kMostBytes)) {
      if (count_ == waiting_.size()) Grow();
      Waiting& w = At(count_);
      w.status = Status();
      w.pushed = false;
      if (!next_(&w.order)) {
        ended_ = true;
        return;
      }
      ++count_;
      bytes_ += w.order.path.size() + w.order.relative.size();
      int dir = w.order.dir;
      if (!w.order.refused.ok()) {
        w.status = w.order.refused;
      } else if (dir < 0 || static_cast<size_t>(dir) >= dirs_.size()) {
        w.status = Status::Error(EINVAL, w.order.path);
      } else if (!dirs_[dir]->status.ok()) {
        w.status = dirs_[dir]->status;
      } else {
        w.pushed = true;
        ahead_->Push(dir, w.order.relative);
      }
    }
  }

  static constexpr size_t kMostWaiting = 4096;
  // Deep paths are long: the names waiting are bounded too, so that memory does not grow
  // with the depth of the tree.
  static constexpr size_t kMostBytes = 1024 * 1024;
  static constexpr size_t kKeptPath = 1024;
  struct Waiting {
    BulletinOrder order;
    Status status;
    bool pushed = false;
  };
  // The `i`th oldest bulletin waiting.
  Waiting& At(size_t i) { return waiting_[(first_ + i) % waiting_.size()]; }
  void Grow() {
    std::vector<Waiting> bigger(std::max<size_t>(64, 2 * waiting_.size()));
    for (size_t i = 0; i < count_; ++i) bigger[i] = std::move(At(i));
    waiting_.swap(bigger);
    first_ = 0;
  }
  std::vector<const BulletinDir*> dirs_;  // owned by the file system
  // Each of them without a share in it (see Unowned), for the bulletins at its top.
  std::vector<std::shared_ptr<Fd>> unowned_;
  NextBulletinOrder next_;
  DirStack* stack_;
  OutputDirs* outputs_;
  const CopySettings* settings_;
  std::unique_ptr<ReadAhead> ahead_;
  // The bulletins asked for and not yet taken, oldest first: a circular queue that grows as need
  // be and keeps its entries, so that their strings keep their buffers.
  std::vector<Waiting> waiting_;
  size_t first_ = 0, count_ = 0;
  AheadResult result_;
  size_t bytes_ = 0;  // path text of the bulletins waiting
  bool ended_ = false;
};

}  // namespace

std::unique_ptr<BulletinSource> StartAheadSource(IoPath path, int workers,
                                                 std::vector<const BulletinDir*> dirs,
                                                 NextBulletinOrder next, BulletinJudge judge,
                                                 DirStack* stack, OutputDirs* outputs,
                                                 const CopySettings* settings) {
  auto source =
      std::make_unique<AheadSource>(std::move(dirs), std::move(next), stack, outputs, settings);
  if (!source->Start(path, workers, std::move(judge))) return nullptr;
  return source;
}

}  // namespace qorva
