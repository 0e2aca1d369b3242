#include "platform/file_system.h"

namespace qorva {
namespace {

// Opens each bulletin only when it is asked for.
class OneByOne : public BulletinSource {
 public:
  OneByOne(FileSystem* fs, std::vector<std::string> dirs, NextBulletinOrder next)
      : fs_(fs), dirs_(std::move(dirs)), next_(std::move(next)) {}

  bool Next(BulletinOrder* order, std::unique_ptr<Bulletin>* bulletin, Status* status) override {
    bulletin->reset();
    if (!next_(order)) return false;
    if (!order->refused.ok()) {
      *status = order->refused;
    } else if (order->dir < 0 || static_cast<size_t>(order->dir) >= dirs_.size()) {
      *status = Status::Error(EINVAL, order->path);
    } else {
      *status = fs_->OpenBulletin(dirs_[order->dir], order->relative, bulletin);
    }
    return true;
  }

 private:
  FileSystem* fs_;
  std::vector<std::string> dirs_;
  NextBulletinOrder next_;
};

}  // namespace

std::unique_ptr<BulletinSource> FileSystem::ReadBulletins(std::vector<std::string> dirs,
                                                          NextBulletinOrder next, BulletinJudge) {
  return std::make_unique<OneByOne>(this, std::move(dirs), std::move(next));
}

}  // namespace qorva
