// The walk on throw-away directories: its order, its helpers, and deep trees under a low
// limit on open files.
#include "posix/walk/walk.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "testing/posix_trees.h"

namespace qorva {
namespace {

TEST_F(PosixFileSystemTest, WalkOrderAndNesting) {
  for (const char* f : {"zz", "B", "a", "m/z", "m/a", "m/k/x", "A/f", "m/k/deeper/y"})
    WriteFile(bulls_ + "/" + f, f);
  MakeDirs(bulls_ + "/c");  // an empty directory contributes nothing
  EXPECT_EQ(Walked(bulls_), (std::vector<std::string>{"B", "a", "zz", "A/f", "m/a", "m/z", "m/k/x",
                                                      "m/k/deeper/y"}));
  // A missing bulletin directory walks empty, without a problem.
  EXPECT_TRUE(Walked(tmp_.path() + "/store/bulls/1").empty());
}

int OpenDescriptors() {
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) n += !e.path().empty();
  return n;
}

// Every bulletin directory walked with directories read ahead by helpers is told exactly
// as one walk after another tells it, and a walk ended early leaves nothing open.
TEST_F(PosixFileSystemTest, WalkingAheadTellsWhatOneWalkAfterAnotherTells) {
  const std::string store = tmp_.path() + "/store/bulls/";
  for (int d : {0, 2, 5})
    for (const char* f : {"b", "a", "m/z", "m/k/x", "m/k/deep/er/y", "n/1", "n/2", "A/f"})
      WriteFile(store + std::to_string(d) + "/" + f, f);
  MakeDirs(store + "2/empty/also");
  WriteFile(store + "3", "a file where a directory belongs");  // 1 and 4 are missing
  ASSERT_EQ(::symlink(outside_.c_str(), (store + "5/m/link").c_str()), 0);
  // Deep enough for the helpers to be let go part way, with directories asked for ahead.
  std::string deep = store + "7";
  for (int level = 0; level < 40; ++level) {
    deep += "/d";
    WriteFile(deep + "/f", "f");
    if (level % 10 == 9) WriteFile(deep + "/e/g", "g");
  }
  std::vector<std::string> dirs;
  for (int d = 0; d <= 9; ++d) dirs.push_back(store + std::to_string(d));

  auto walk = [&](int helpers, size_t stop_at) {
    std::vector<std::unique_ptr<Recorder>> recorders;
    WalkTrees(
        dirs,
        [&](size_t i) -> WalkVisitor* {
          if (i == stop_at) return nullptr;
          recorders.push_back(std::make_unique<Recorder>());
          return recorders.back().get();
        },
        helpers, /*files_before_helpers=*/0);
    std::vector<std::string> told;
    for (size_t i = 0; i < recorders.size(); ++i) {
      for (const std::string& f : recorders[i]->files) told.push_back(std::to_string(i) + " " + f);
      for (const std::string& p : recorders[i]->problems)
        told.push_back(std::to_string(i) + " problem " + p);
    }
    return told;
  };
  const std::vector<std::string> one_by_one = walk(0, dirs.size());
  ASSERT_EQ(one_by_one.size(), 3 * 8 + 1u + 40 + 4);
  EXPECT_EQ(one_by_one[0], "0 a");
  EXPECT_EQ(one_by_one[5], "0 m/k/deep/er/y");
  EXPECT_EQ(one_by_one[16], "3 problem " + store + "3: Not a directory");
  for (int helpers : {1, 2, 3, 8}) {
    SCOPED_TRACE(helpers);
    EXPECT_EQ(walk(helpers, dirs.size()), one_by_one);
    const int open_before = OpenDescriptors();
    std::vector<std::string> first_two = walk(helpers, 2);
    EXPECT_EQ(first_two, std::vector<std::string>(one_by_one.begin(), one_by_one.begin() + 8));
    EXPECT_EQ(OpenDescriptors(), open_before);
  }
}

// Byte order of whole names, past a common start of eight bytes and more, with bytes
// above 0x7f after all others, as the walk must list them.
TEST_F(PosixFileSystemTest, WalkSortsNamesByEveryByte) {
  std::vector<std::string> names = {"abcdefgh",  "abcdefghi", "abcdefghh",   "abcdefg",
                                    "abcdefgi",  "abc",       "ab\xe9",      "abcdefgh\xff",
                                    "abcdefgh0", "A",         "0000015.MSG", "0000015.MS"};
  // And many more, of every length around eight, from a few bytes high and low.
  std::mt19937 random(7);
  const std::string alphabet = "0aA.\x7f\x80\xff";
  while (names.size() < 400) {
    std::string n(1 + random() % 12, ' ');
    for (char& c : n) c = alphabet[random() % alphabet.size()];
    if (n != "." && n != ".." && std::find(names.begin(), names.end(), n) == names.end())
      names.push_back(n);
  }
  for (const std::string& n : names) WriteFile(bulls_ + "/" + n, n);
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return std::strcmp(a.c_str(), b.c_str()) < 0;
  });
  EXPECT_EQ(Walked(bulls_), names);
}

// The operator may keep a bulletin directory elsewhere: the link to it is followed.
// A chain far deeper than the open files allowed is walked whole, with or without
// helpers: the walk keeps only a bounded number of its directories open.
TEST_F(PosixFileSystemTest, ADeepChainIsWalkedWithFewDescriptors) {
  constexpr int kLevels = 1500;
  int fd = ::open(bulls_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  MakeChain(fd, kLevels, "m");
  ::close(fd);
  for (int helpers : {0, 3}) {
    SCOPED_TRACE(helpers);
    Recorder r;
    Status s;
    {
      LowFileLimit low(600);
      s = WalkTrees(
          {bulls_}, [&](size_t) -> WalkVisitor* { return &r; }, helpers,
          /*files_before_helpers=*/0);
    }
    EXPECT_TRUE(s.ok()) << s.message().substr(0, 200);
    EXPECT_TRUE(r.problems.empty()) << r.problems.front().substr(0, 200);
    ASSERT_EQ(r.files.size(), static_cast<size_t>(kLevels));
    EXPECT_EQ(r.files.back().size(), 2 * kLevels + 1);  // "d/" a level, then "m"
  }
}

int Threads() {
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/task"))
    n += !e.path().empty();
  return n;
}

// Helpers start only once the walk has read enough files to need them: a small store is
// walked on the walk's own thread alone.
TEST_F(PosixFileSystemTest, HelpersStartOnceTheWalkHasReadEnoughFiles) {
  const std::string store = tmp_.path() + "/store/bulls/";
  constexpr size_t kFirst = 40;
  for (size_t i = 0; i < kFirst; ++i) WriteFile(store + "0/" + std::to_string(i), "x");
  for (int d = 1; d <= 5; ++d) WriteFile(store + std::to_string(d) + "/a", "x");
  std::vector<std::string> dirs;
  for (int d = 0; d <= 5; ++d) dirs.push_back(store + std::to_string(d));
  struct Counter : Recorder {
    void File(const std::string& relative) override {
      Recorder::File(relative);
      most = std::max(most, Threads());
    }
    int most = 0;
  };
  for (size_t before : {kFirst + 100, kFirst}) {
    SCOPED_TRACE(before);
    const int alone = Threads();
    Counter counter;
    ASSERT_TRUE(WalkTrees(
                    dirs, [&](size_t) -> WalkVisitor* { return &counter; }, 3, before)
                    .ok());
    EXPECT_EQ(counter.files.size(), kFirst + 5);
    if (before > kFirst)
      EXPECT_EQ(counter.most, alone);
    else
      EXPECT_EQ(counter.most, alone + 3);
  }
}

// Directories read ahead are bounded by the bytes their listings hold, not by the helpers
// alone; and helpers wait for a store with files enough to need them.
TEST(WalkAheadTest, DirectoriesAheadFollowTheBiggestListing) {
  struct Case {
    size_t helpers, biggest, ahead, beside;  // `beside`: the walk runs beside the scan
  };
  const Case cases[] = {
      {0, 0, 0, 0},
      {3, 0, 3, 3},
      {3, kMostBytesAhead / 3, 3, 3},
      {3, kMostBytesAhead / 2, 2, 2},
      {3, kMostBytesAhead, 1, 1},
      // One at least: the next huge directory, while one is told. Beside the scan, whose
      // memory adds to it, none.
      {3, 10 * kMostBytesAhead, 1, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DirectoriesAhead(c.helpers, c.biggest), c.ahead) << c.helpers << " " << c.biggest;
    EXPECT_EQ(DirectoriesAhead(c.helpers, c.biggest, true), c.beside)
        << c.helpers << " " << c.biggest;
  }
}

}  // namespace
}  // namespace qorva
