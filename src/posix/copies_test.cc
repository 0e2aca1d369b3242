// Copies on several threads: outcomes come back in the order the copies started, each
// with its own bulletin's status, and none is lost when the caller stops early.
#include "posix/copies.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <thread>

namespace qorva {
namespace {

// The name bulletin `n` is copied to (built by appending, as GCC 12 warns falsely of
// "lit" + std::string).
std::string NameOf(int n) {
  std::string name = "n";
  name.append(std::to_string(n));
  return name;
}

// A bulletin whose copy takes a while (the earlier ones longer) and fails on cue.
class SlowBulletin : public Bulletin {
 public:
  SlowBulletin(int n, std::atomic<int>* copied) : n_(n), copied_(copied) {}
  Status Read(char*, size_t, size_t* got) override {
    *got = 0;
    return Status();
  }
  Status Verify() override { return Status(); }
  Status Remove() override { return Status(); }
  Status CopyInto(const std::string& dir, const std::string& name) override {
    for (int i = 0; i < (40 - n_ % 40) * 50; ++i) std::this_thread::yield();
    ++*copied_;
    if (dir != "/out" || name != NameOf(n_)) return Status::Error(EINVAL, name);
    return n_ % 7 == 3 ? Status::Error(ENOSPC, std::to_string(n_)) : Status();
  }
  void Close() override {}

 private:
  int n_;
  std::atomic<int>* copied_;
};

TEST(ParallelCopiesTest, OutcomesComeInTheOrderStarted) {
  std::atomic<int> copied{0};
  auto copies = NewParallelCopies(4, "/out");
  for (int i = 0; i < 100; ++i)
    copies->Start(std::make_unique<SlowBulletin>(i, &copied), NameOf(i));
  for (int i = 0; i < 100; ++i) {
    Status s;
    ASSERT_TRUE(copies->Oldest(true, &s));
    EXPECT_EQ(s.ok(), i % 7 != 3) << i << " " << s.message();
    if (!s.ok()) {
      EXPECT_EQ(s.message().substr(0, std::to_string(i).size()), std::to_string(i));
    }
  }
  Status s;
  EXPECT_FALSE(copies->Oldest(true, &s));
  EXPECT_FALSE(copies->Oldest(false, &s));
  EXPECT_EQ(copied.load(), 100);
}

TEST(ParallelCopiesTest, CopiesStartedAreMadeEvenWhenNobodyAsks) {
  std::atomic<int> copied{0};
  {
    auto copies = NewParallelCopies(3, "/out");
    for (int i = 0; i < 30; ++i)
      copies->Start(std::make_unique<SlowBulletin>(i, &copied), NameOf(i));
  }
  EXPECT_EQ(copied.load(), 30);
}

}  // namespace
}  // namespace qorva
