// Removals on several threads: outcomes come back in the order the removals started,
// each with its own bulletin's status, and none is lost when the caller stops early.
#include "posix/removals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <thread>

namespace qorva {
namespace {

// A bulletin whose removal takes a while (the earlier ones longer) and fails on cue.
class SlowBulletin : public Bulletin {
 public:
  SlowBulletin(int n, std::atomic<int>* removed) : n_(n), removed_(removed) {}
  Status Read(char*, size_t, size_t* got) override {
    *got = 0;
    return Status();
  }
  Status Verify() override { return Status(); }
  Status Remove() override {
    for (int i = 0; i < (40 - n_ % 40) * 50; ++i) std::this_thread::yield();
    ++*removed_;
    return n_ % 7 == 3 ? Status::Error(EACCES, std::to_string(n_)) : Status();
  }
  Status CopyInto(const std::string&, const std::string&) override { return Status(); }
  void Close() override {}

 private:
  int n_;
  std::atomic<int>* removed_;
};

TEST(ParallelRemovalsTest, OutcomesComeInTheOrderStarted) {
  std::atomic<int> removed{0};
  auto removals = NewParallelRemovals(4);
  for (int i = 0; i < 100; ++i) removals->Start(std::make_unique<SlowBulletin>(i, &removed));
  EXPECT_EQ(removals->Pending(), 100u);
  for (int i = 0; i < 100; ++i) {
    Status s;
    ASSERT_TRUE(removals->Oldest(true, &s));
    EXPECT_EQ(s.ok(), i % 7 != 3) << i;
    if (!s.ok()) {
      EXPECT_EQ(s.message().substr(0, std::to_string(i).size()), std::to_string(i));
    }
  }
  Status s;
  EXPECT_FALSE(removals->Oldest(true, &s));
  EXPECT_EQ(removed.load(), 100);
}

TEST(ParallelRemovalsTest, RemovalsStartedAreCarriedOutEvenWhenNobodyAsks) {
  std::atomic<int> removed{0};
  {
    auto removals = NewParallelRemovals(3);
    for (int i = 0; i < 30; ++i) removals->Start(std::make_unique<SlowBulletin>(i, &removed));
  }
  EXPECT_EQ(removed.load(), 30);
}

}  // namespace
}  // namespace qorva
