// The ring of removing calls on a throw-away directory: each outcome comes back with its
// own tag, more calls than the ring holds at once all get made, and what a call refuses
// (a missing name, a directory, a name taken) is told as its errno.
#include "posix/ring.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "testing/posix_trees.h"

namespace qorva {
namespace {

class RingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(tmp_.path().empty());
    ring_ = OpenCallRing(4, true, kRingWorkers);
    if (!ring_) GTEST_SKIP() << "no ring here (a build without liburing, or a kernel without it)";
    dir_ = ::open(tmp_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dir_, 0);
  }
  void TearDown() override {
    ring_.reset();
    if (dir_ >= 0) ::close(dir_);
  }
  std::string At(const std::string& name) const { return tmp_.path() + "/" + name; }

  TempDir tmp_;
  std::unique_ptr<CallRing> ring_;
  int dir_ = -1;
};

TEST_F(RingTest, EachUnlinkIsToldByPositionAndALinkGoesAlone) {
  WriteFile(At("target"), "kept");
  ASSERT_EQ(::symlink(At("target").c_str(), At("link").c_str()), 0);
  MakeDirs(At("dir"));
  // Many more than the ring holds at once: plain files among them, two refusals, a link.
  std::vector<std::string> names;
  std::vector<int> want;
  for (int i = 0; i < 40; ++i) {
    names.push_back(std::string("f").append(std::to_string(i)));
    WriteFile(At(names.back()), "x");
    want.push_back(0);
    if (i == 7) names.push_back("missing"), want.push_back(ENOENT);
    if (i == 19) names.push_back("dir"), want.push_back(EISDIR);
    if (i == 33) names.push_back("link"), want.push_back(0);
  }
  std::vector<const char*> raw;
  for (const std::string& n : names) raw.push_back(n.c_str());
  std::vector<int> errors;
  UnlinkAll(ring_.get(), dir_, raw, 0, &errors);
  EXPECT_EQ(errors, want);
  for (const std::string& n : names) EXPECT_EQ(Exists(At(n)), n == "dir") << n;
  EXPECT_EQ(ReadFile(At("target")), "kept");  // the link went, never what it names
  EXPECT_EQ(ring_->Running(), 0u);
}

TEST_F(RingTest, ARenameNeverReplacesANameTaken) {
  MakeDirs(At("to"));
  WriteFile(At("free"), "moved");
  WriteFile(At("taken"), "stays");
  WriteFile(At("to/taken"), "was there");
  const int to = ::open(At("to").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(to, 0);
  ASSERT_TRUE(ring_->Rename(dir_, "free", to, RENAME_NOREPLACE, 1));
  ASSERT_TRUE(ring_->Rename(dir_, "taken", to, RENAME_NOREPLACE, 2));
  ring_->Submit();
  std::vector<int> errors(3, -1);
  uint64_t tag;
  int error;
  while (ring_->Reap(true, &tag, &error)) errors.at(tag) = error;
  ::close(to);
  EXPECT_EQ(errors[1], 0);
  EXPECT_EQ(errors[2], EEXIST);
  EXPECT_EQ(ReadFile(At("to/free")), "moved");
  EXPECT_EQ(ReadFile(At("taken")), "stays");
  EXPECT_EQ(ReadFile(At("to/taken")), "was there");
}

TEST_F(RingTest, AFullRingTakesNoMoreUntilOneIsReaped) {
  std::vector<std::string> names;
  for (int i = 0; i < 5; ++i) names.push_back(std::string("g").append(std::to_string(i)));
  for (const std::string& n : names) WriteFile(At(n), "x");
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(ring_->Unlink(dir_, names[i].c_str(), 0, i));
  EXPECT_FALSE(ring_->Unlink(dir_, names[4].c_str(), 0, 4));
  EXPECT_EQ(ring_->Running(), 4u);
  uint64_t tag;
  int error;
  ASSERT_TRUE(ring_->Reap(true, &tag, &error));
  EXPECT_EQ(error, 0);
  EXPECT_TRUE(ring_->Unlink(dir_, names[4].c_str(), 0, 4));
  while (ring_->Reap(true, &tag, &error)) EXPECT_EQ(error, 0);
  for (const std::string& n : names) EXPECT_FALSE(Exists(At(n))) << n;
}

TEST(RingBuildTest, ABuildWithoutLiburingHasNoRing) {
  if (QORVA_HAVE_URING) GTEST_SKIP() << "built with liburing";
  EXPECT_EQ(OpenCallRing(4, false, kRingWorkers), nullptr);
}

}  // namespace
}  // namespace qorva
