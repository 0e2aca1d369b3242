/*
 * Supplies the defaults of the file-system interface, which do their work one item at a time on
 * the caller's thread. Removals and copies are finished inside Start(), and their statuses queue
 * up until Oldest() hands them out in the same order. Bulletins are opened only when Next()
 * reaches them.
 */
#include "platform/file_system.h"

#include <cerrno>
#include <deque>

namespace qorva {
namespace {

// Opens each bulletin only when it is asked for.
class OneByOne : public BulletinSource {
 public:
  OneByOne(FileSystem* fs, std::vector<std::string> dirs, NextBulletinOrder next)
      : fs_(fs), dirs_(std::move(dirs)), next_(std::move(next)) {}

  bool Next(BulletinOrder* order, std::unique_ptr<Bulletin>* bulletin, Status* status) override {
    // Lets go of the bulletin from the turn before, so that a refused order leaves null here.
    bulletin->reset();
    if (!next_(order)) return false;
    if (!order->refused.ok()) {
      *status = order->refused;
    } else if (order->dir < 0 || static_cast<size_t>(order->dir) >= dirs_.size()) {
      *status = Status::Error(EINVAL, order->path);
    } else {
      *status = fs_->OpenBulletin(dirs_[order->dir], order->relative, bulletin);
    }
    // True even when the open failed, since false would tell the caller that no bulletins are
    // left.
    return true;
  }

 private:
  FileSystem* fs_;
  std::vector<std::string> dirs_;
  NextBulletinOrder next_;
};

// The outcomes of work done at once, as they are asked for: oldest first.
class ToldInOrder {
 protected:
  void Done(Status s) { told_.push_back(std::move(s)); }
  size_t count() const { return told_.size(); }
  bool TakeOldest(Status* status) {
    if (told_.empty()) return false;
    *status = std::move(told_.front());
    told_.pop_front();
    return true;
  }

 private:
  std::deque<Status> told_;
};

// Removes at once.
class AtOnce : public Removals, ToldInOrder {
 public:
  void Start(std::unique_ptr<Bulletin> bulletin) override { Done(bulletin->Remove()); }
  size_t Pending() const override { return count(); }
  // Nothing is ever still running here, so the wait flag makes no difference.
  bool Oldest(bool, Status* status) override { return TakeOldest(status); }
};

// Copies at once.
class CopiesAtOnce : public Copies, ToldInOrder {
 public:
  explicit CopiesAtOnce(std::string dir) : dir_(std::move(dir)) {}
  void Start(std::unique_ptr<Bulletin> bulletin, const std::string& name) override {
    Done(bulletin->CopyInto(dir_, name));
  }
  bool Oldest(bool, Status* status) override { return TakeOldest(status); }

 private:
  std::string dir_;
};

}  // namespace

std::unique_ptr<Removals> FileSystem::StartRemovals() { return std::make_unique<AtOnce>(); }

std::unique_ptr<Copies> FileSystem::StartCopies(const std::string& dir) {
  return std::make_unique<CopiesAtOnce>(dir);
}

std::unique_ptr<Beside> FileSystem::StartBeside(const std::string&, std::function<void()>) {
  return nullptr;
}

Status SequentialFile::Skip(uint64_t n) {
  char buf[16 * 1024];
  while (n > 0) {
    size_t got = 0;
    // Skipping 40000 bytes asks for 16384, 16384 and then 7232; short reads only add rounds.
    Status s = Read(buf, static_cast<size_t>(std::min<uint64_t>(n, sizeof buf)), &got);
    // A read of 0 bytes is the end and returns its OK status; without this test `n` would stop
    // shrinking and the loop would not finish.
    if (!s.ok() || got == 0) return s;
    n -= got;
  }
  return Status();
}

Status FileSystem::WalkEach(const std::vector<std::string>& dirs,
                            const std::function<WalkVisitor*(size_t)>& visitor_for) {
  Status result;
  for (size_t i = 0; i < dirs.size(); ++i) {
    WalkVisitor* visitor = visitor_for(i);
    if (!visitor) break;
    Status s = Walk(dirs[i], visitor);
    // A failed directory does not keep the later ones from being walked.
    if (!s.ok() && result.ok()) result = s;
  }
  return result;
}

std::unique_ptr<BulletinSource> FileSystem::ReadBulletins(std::vector<std::string> dirs,
                                                          NextBulletinOrder next, BulletinJudge,
                                                          int64_t) {
  // The judge and the count go unused, so each bulletin not refused is opened. The source keeps
  // `this`, which must outlive it.
  return std::make_unique<OneByOne>(this, std::move(dirs), std::move(next));
}

}  // namespace qorva
