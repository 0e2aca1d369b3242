// Walks told in order whatever the threads do: the events of each directory reach its
// own visitor exactly as a walk one after another would tell them.
#include "platform/walk_ahead.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "platform/fake_file_system.h"

namespace qorva {
namespace {

// Writes down what it is told.
class Log : public WalkVisitor {
 public:
  // Appends to a string it does not own, so several logs can share one transcript and the order
  // across directories shows.
  explicit Log(std::string* out) : out_(out) {}
  void File(const std::string& relative) override { *out_ += "F:" + relative + ";"; }
  void Problem(const Status& status) override { *out_ += "P:" + status.message() + ";"; }

 private:
  std::string* out_;
};

TEST(WalkAheadTest, EveryDirectoryIsToldInOrderWhateverTheThreads) {
  FakeFileSystem fs;
  std::vector<std::string> dirs;
  for (int d = 0; d < 10; ++d) {
    dirs.push_back("/s/" + std::to_string(d));
    // From 5 files in the first directory to 68 in the last, so later walks may well finish out of
    // step with earlier ones.
    for (int f = 0; f < 5 + d * 7; ++f)
      fs.files[dirs.back() + "/" + (f % 3 ? "sub/" : "") + std::to_string(f)] = "x";
  }
  // Makes one walk report a problem, so its place among the files is compared too.
  fs.walk_errors[dirs[4]] = {3, EACCES};
  fs.dirs.insert("/s/7");  // empty
  std::string want;
  // Holds the logs by pointer, so the addresses handed out stay valid as the vector grows.
  std::vector<std::unique_ptr<Log>> logs;
  // The qualified call runs the base class's own version, giving the sequential transcript to
  // compare with.
  fs.FileSystem::WalkInOrder(dirs, [&](size_t) {
    logs.push_back(std::make_unique<Log>(&want));
    return logs.back().get();
  });
  for (int threads : {1, 2, 4}) {
    // Ranges from one walk held at a time, whatever the threads, to all ten.
    for (int ahead : {1, 3, 10}) {
      std::string got;
      std::vector<size_t> asked;
      WalkAhead(
          &fs, dirs,
          [&](size_t i) {
            asked.push_back(i);
            logs.push_back(std::make_unique<Log>(&got));
            return logs.back().get();
          },
          threads, ahead);
      EXPECT_EQ(got, want) << threads << " threads, " << ahead << " ahead";
      EXPECT_EQ(asked.size(), dirs.size());
    }
  }
}

TEST(WalkAheadTest, ANullVisitorEndsTheWalks) {
  FakeFileSystem fs;
  std::vector<std::string> dirs = {"/a", "/b", "/c"};
  for (const auto& d : dirs) fs.files[d + "/m"] = "x";
  std::string got;
  Log log(&got);
  // With 3 ahead, "/c" may already have been walked when its visitor turns out null; its recording
  // is dropped untold.
  WalkAhead(
      &fs, dirs, [&](size_t i) -> WalkVisitor* { return i < 2 ? &log : nullptr; }, 3, 3);
  EXPECT_EQ(got, "F:m;F:m;");
}

}  // namespace
}  // namespace qorva
