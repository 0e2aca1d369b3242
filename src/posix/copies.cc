#include "posix/copies.h"

#include <chrono>
#include <utility>

#include "posix/threads.h"

namespace qorva {
namespace {

class ParallelCopies : public Copies {
 public:
  ParallelCopies(int threads, std::string dir)
      : dir_(std::move(dir)), pool_(threads, "qorva-copy", kSpin) {}

  void Start(std::unique_ptr<Bulletin> bulletin, const std::string& name) override {
    std::shared_ptr<Bulletin> held = std::move(bulletin);
    pool_.Add([this, held, name] { return held->CopyInto(dir_, name); });
  }

  bool Oldest(bool wait, Status* status) override { return pool_.Oldest(wait, status); }

  // Each copy running holds its bulletin open, and the copy being made.
  size_t MostRunning() const override { return 64; }

 private:
  // Copies come every few microseconds while a scan meets them.
  static constexpr std::chrono::microseconds kSpin{200};

  const std::string dir_;
  OrderedPool pool_;  // last: its threads finish before dir_ goes
};

}  // namespace

std::unique_ptr<Copies> NewParallelCopies(int threads, std::string dir) {
  return std::make_unique<ParallelCopies>(threads, std::move(dir));
}

}  // namespace qorva
