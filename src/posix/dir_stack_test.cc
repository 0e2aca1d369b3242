// DirStack on a deep chain of real directories: a long descent holds few descriptors, and
// a directory handed out stays open while it is held.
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
    root_.dir = tmp_.path();
    root_.fd =
        std::make_shared<Fd>(::open(tmp_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_GE(root_.fd->get(), 0);
    ASSERT_TRUE(IdentifyFd(root_.fd->get(), &root_.id));
    MakeChain(root_.fd->get(), kLevels);
  }
  // The path of a file in the directory `levels` deep.
  static std::string Chain(int levels) {
    std::string path;
    for (int i = 0; i < levels; ++i) path += "d/";
    return path + "name";
  }
  // Reaches `levels` deep under a descriptor limit far below the depth.
  Status ReachUnderLowLimit(DirStack* stack, int levels, std::shared_ptr<Fd>* dir) {
    LowFileLimit low(600);
    return stack->Reach(root_, Chain(levels), dir);
  }

  TempDir tmp_;
  BulletinDir root_;
};
TEST_F(DirPathTest, ALongDescentInOneCallHoldsFewDescriptors) {
  // A reader that fell behind may jump from a shallow directory to a far deeper one.
  for (int start : {0, 5, 100}) {
    SCOPED_TRACE(start);
    DirStack stack;
    std::shared_ptr<Fd> dir;
    if (start > 0) {
      ASSERT_TRUE(stack.Reach(root_, Chain(start), &dir).ok());
      dir.reset();
    }
    const size_t before = OpenDescriptors();
    Status s = ReachUnderLowLimit(&stack, kLevels - 10, &dir);
    EXPECT_TRUE(s.ok()) << s.message();
    ASSERT_TRUE(dir);
    EXPECT_LE(OpenDescriptors(), before + 70);  // the kept levels and the last
    struct stat st;
    EXPECT_EQ(::fstatat(dir->get(), "d", &st, AT_SYMLINK_NOFOLLOW),
              0);  // one level above the deepest
  }
}

TEST_F(DirPathTest, ADirectoryHandedOutStaysOpenWhileItIsHeld) {
  DirStack stack;
  std::shared_ptr<Fd> deep;
  ASSERT_TRUE(stack.Reach(root_, Chain(200), &deep).ok());  // past the kept levels
  const int fd = deep->get();
  std::shared_ptr<Fd> deeper;
  ASSERT_TRUE(ReachUnderLowLimit(&stack, 1200, &deeper).ok());  // passes through `deep`'s level
  EXPECT_TRUE(IsOpen(fd));
  deep.reset();
  EXPECT_FALSE(IsOpen(fd));
}

}  // namespace
}  // namespace qorva
