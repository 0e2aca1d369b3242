// DirPath on a deep chain of real directories: a long descent holds few descriptors, and
// a directory handed out stays open until Release().
#include "posix/dir_stack.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "testing/posix_trees.h"

namespace qorva {
namespace {

size_t OpenDescriptors() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    ++n;
  return n;
}

bool IsOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

class DirPathTest : public ::testing::Test {
 protected:
  static constexpr int kLevels = 1500;
  void SetUp() override {
    ASSERT_FALSE(tmp_.path().empty());
    root_ = ::open(tmp_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(root_, 0);
    ASSERT_TRUE(IdentifyFd(root_, &id_));
    MakeChain(root_, kLevels);
  }
  void TearDown() override {
    if (root_ >= 0) ::close(root_);
  }
  static std::string Chain(int levels) {
    std::string dirs;
    for (int i = 0; i < levels; ++i) dirs += i == 0 ? "d" : "/d";
    return dirs;
  }
  // Reaches `levels` deep under a descriptor limit far below the depth.
  int ReachUnderLowLimit(DirPath* path, int levels, int* error) {
    LowFileLimit low(600);
    return path->Reach(0, root_, id_, Chain(levels), error);
  }

  TempDir tmp_;
  int root_ = -1;
  FileIdentity id_;
};
TEST_F(DirPathTest, ALongDescentInOneCallHoldsFewDescriptors) {
  // A reader that fell behind may jump from a shallow directory to a far deeper one.
  for (int start : {0, 5, 100}) {
    SCOPED_TRACE(start);
    DirPath path;
    int error = 0;
    if (start > 0) {
      ASSERT_GE(path.Reach(0, root_, id_, Chain(start), &error), 0);
      path.Release();
    }
    const size_t before = OpenDescriptors();
    int fd = ReachUnderLowLimit(&path, kLevels - 10, &error);
    EXPECT_EQ(error, 0) << std::strerror(error);
    ASSERT_GE(fd, 0);
    path.Release();
    EXPECT_LE(OpenDescriptors(), before + 70);  // the kept levels and the last
    struct stat st;
    EXPECT_EQ(::fstatat(fd, "d", &st, AT_SYMLINK_NOFOLLOW), 0);  // one level above the deepest
  }
}

TEST_F(DirPathTest, ADirectoryHandedOutStaysOpenUntilRelease) {
  DirPath path;
  int error = 0;
  const int deep = path.Reach(0, root_, id_, Chain(200), &error);  // past the kept levels
  ASSERT_GE(deep, 0);
  ASSERT_GE(ReachUnderLowLimit(&path, 1200, &error), 0);  // passes through `deep`'s level
  EXPECT_TRUE(IsOpen(deep));
  path.Release();
  EXPECT_FALSE(IsOpen(deep));
}

}  // namespace
}  // namespace qorva
