// The read-ahead engine on a throw-away directory, on each worker path: results come in
// the order asked for, links and bad names are refused, a handed-over descriptor is the
// very file that was read, and nothing is left open.
#include "posix/ahead/engine.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <string>
#include <thread>

#include "posix/threads.h"
#include "testing/posix_trees.h"

namespace qorva {
namespace {

namespace fsys = std::filesystem;

class ReadAheadTest : public ::testing::TestWithParam<IoPath> {
 protected:
  void SetUp() override {
    if (GetParam() == IoPath::kUring && !UringWorks())
      GTEST_SKIP() << (QORVA_HAVE_URING ? "the kernel refuses an io_uring here"
                                        : "built without liburing: no uring path");
    char tmpl[] = "/tmp/qorva-ahead-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    root_.dir = dir_;
    root_.fd = std::make_shared<Fd>(::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_GE(root_.fd->get(), 0);
    ASSERT_TRUE(IdentifyFd(root_.fd->get(), &root_.id));
  }
  void TearDown() override {
    root_.fd.reset();
    if (!dir_.empty()) fsys::remove_all(dir_);
  }
  void Put(const std::string& rel, const std::string& data) {
    fsys::create_directories(fsys::path(dir_ + "/" + rel).parent_path());
    FILE* f = std::fopen((dir_ + "/" + rel).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
  }
  std::unique_ptr<ReadAhead> Start(BulletinJudge judge, int workers = 3) {
    auto ahead = ReadAhead::Start(GetParam(), workers, {root_}, std::move(judge));
    EXPECT_NE(ahead, nullptr);
    if (ahead) {
      EXPECT_EQ(ahead->path(), GetParam());
    }
    return ahead;
  }

  std::string dir_;
  BulletinDir root_;
};

BulletinNeed Nothing(std::string_view, bool) { return BulletinNeed::kNothing; }

int OpenCount() {
  int n = 0;
  for (auto& e : fsys::directory_iterator("/proc/self/fd")) n += !e.path().empty();
  return n;
}

// The name of file `i`, two in three of them in a subdirectory. Appended, not added up
// from a literal, which GCC 12 takes for an overlapping copy (-Wrestrict) at -O3.
std::string WindowName(int i) {
  std::string name;
  if (i % 3) {
    name = "d";
    name += std::to_string(i % 7);
    name += '/';
  }
  name += std::to_string(i);
  return name;
}

// Slots are used again and again, for files of every length and for some that are
// missing: each result holds what its own file gave, never what a slot held before.
TEST_P(ReadAheadTest, ResultsComeInOrderThroughAWrappingWindow) {
  const int kFiles = 4000;  // many times the window
  auto missing = [](int i) { return i % 50 == 49; };
  for (int i = 0; i < kFiles; ++i) {
    if (!missing(i))
      Put(WindowName(i),
          std::string(static_cast<size_t>(i % 900), static_cast<char>('a' + i % 26)));
  }
  auto ahead = Start(Nothing);
  ASSERT_NE(ahead, nullptr);
  int next_push = 0;
  AheadResult r;  // one for every result, as the scan keeps one
  for (int i = 0; i < kFiles; ++i) {
    while (next_push < kFiles && ahead->Room()) {
      ahead->Push(0, WindowName(next_push));
      ++next_push;
    }
    ahead->Take(&r);
    size_t size = static_cast<size_t>(i % 900);
    if (missing(i)) {
      ASSERT_EQ(r.open_error, ENOENT) << i;
      ASSERT_EQ(r.head, "") << i;
      continue;
    }
    ASSERT_EQ(r.open_error, 0) << i;
    ASSERT_EQ(r.head, std::string(std::min(size, kAheadBytes), static_cast<char>('a' + i % 26)))
        << i;
    EXPECT_EQ(r.whole, size == 0) << i;
    EXPECT_EQ(r.fd, -1);
  }
  EXPECT_EQ(ahead->Pending(), 0u);
}

TEST_P(ReadAheadTest, RefusesLinksBadNamesAndWhatIsMissing) {
  Put("real/file", "To: X\n");
  Put("plain", "data");
  ASSERT_EQ(::symlink("real", (dir_ + "/linkdir").c_str()), 0);
  ASSERT_EQ(::symlink("plain", (dir_ + "/linkfile").c_str()), 0);
  const struct {
    std::string relative;
    int open_error;
    int read_error;
  } cases[] = {
      {"real/file", 0, 0},       {"linkdir/file", ENOTDIR, 0}, {"linkfile", ELOOP, 0},
      {"missing", ENOENT, 0},    {"real/../plain", EINVAL, 0}, {"./plain", EINVAL, 0},
      {"real//file", EINVAL, 0}, {"real", 0, EISDIR},          {"plain/", EINVAL, 0},
      {"plain", 0, 0},
  };
  auto ahead = Start(Nothing, 2);
  ASSERT_NE(ahead, nullptr);
  for (const auto& c : cases) ahead->Push(0, c.relative);
  for (const auto& c : cases) {
    AheadResult r;
    ahead->Take(&r);
    EXPECT_EQ(r.open_error, c.open_error) << c.relative;
    EXPECT_EQ(r.read_error, c.read_error) << c.relative;
  }
}

TEST_P(ReadAheadTest, AHandedDescriptorIsTheFileThatWasRead) {
  std::string body(3000, 'x');
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('A' + i % 23);
  Put("long", body);
  Put("other", "someone else's file");
  Put("small", "tiny");
  auto ahead = Start([](std::string_view head, bool) {
    // "tiny" wants more than it holds until the end is known, as a header might.
    return head.substr(0, 1) == "A" || head == "tiny" ? BulletinNeed::kFile
                                                      : BulletinNeed::kNothing;
  });
  ASSERT_NE(ahead, nullptr);
  ahead->Push(0, "long");
  ahead->Push(0, "small");
  AheadResult r;
  ahead->Take(&r);
  // Another file takes the name after the read: reading on still reads the first one.
  ASSERT_EQ(::rename((dir_ + "/other").c_str(), (dir_ + "/long").c_str()), 0);
  ASSERT_GE(r.fd, 0);
  EXPECT_EQ(r.need, BulletinNeed::kFile);
  EXPECT_EQ(r.head, body.substr(0, kAheadBytes));
  std::string rest(4096, '\0');
  ssize_t got = ::read(r.fd, rest.data(), rest.size());
  ASSERT_GT(got, 0);
  EXPECT_EQ(rest.substr(0, static_cast<size_t>(got)), body.substr(kAheadBytes));
  struct stat st;
  ASSERT_EQ(::fstat(r.fd, &st), 0);
  EXPECT_TRUE(r.identified);
  EXPECT_EQ(r.id.ino, st.st_ino);
  EXPECT_EQ(st.st_size, static_cast<off_t>(body.size()));
  ::close(r.fd);
  // A short file is read to its end before it is judged.
  ahead->Take(&r);
  EXPECT_EQ(r.head, "tiny");
  EXPECT_TRUE(r.whole);
  ASSERT_GE(r.fd, 0);
  ::close(r.fd);
}

TEST_P(ReadAheadTest, IdentityOnlyWhenAskedFor) {
  Put("act", "delete me");
  Put("keep", "leave me");
  auto ahead = Start([](std::string_view head, bool) {
    return head.substr(0, 6) == "delete" ? BulletinNeed::kIdentity : BulletinNeed::kNothing;
  });
  ASSERT_NE(ahead, nullptr);
  ahead->Push(0, "act");
  ahead->Push(0, "keep");
  AheadResult r;
  ahead->Take(&r);
  struct stat st;
  ASSERT_EQ(::stat((dir_ + "/act").c_str(), &st), 0);
  EXPECT_TRUE(r.identified);
  EXPECT_EQ(r.id.ino, st.st_ino);
  EXPECT_TRUE(S_ISREG(r.id.mode));
  EXPECT_EQ(r.fd, -1);
  ahead->Take(&r);
  EXPECT_FALSE(r.identified);
}

TEST_P(ReadAheadTest, StoppingEarlyLeavesNothingOpen) {
  for (int i = 0; i < 300; ++i) Put(std::to_string(i), "keep this one open");
  int before = OpenCount();
  {
    auto ahead = Start([](std::string_view, bool) { return BulletinNeed::kFile; }, 4);
    ASSERT_NE(ahead, nullptr);
    for (int i = 0; i < 300 && ahead->Room(); ++i) ahead->Push(0, std::to_string(i));
    AheadResult r;
    ahead->Take(&r);
    ASSERT_GE(r.fd, 0);
    ::close(r.fd);
  }
  EXPECT_EQ(OpenCount(), before);
}

TEST_P(ReadAheadTest, WorkersKeepNoneOfTheCallersFilesAndCloseNoneOfThem) {
  // A lock the caller lets go of while the workers run is free at once: no worker's
  // table still holds the file. And the directories the workers held are closed in
  // their own tables, never in the caller's, where the numbers are other files.
  Put("a/b/0", "a bulletin");
  int mine = ::open((dir_ + "/a/b/0").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(mine, 0);
  const std::string lock = dir_ + "/lock";
  int held = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  auto ahead = Start(Nothing, 4);
  ASSERT_NE(ahead, nullptr);
  ::close(held);
  int again = ::open(lock.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(again, 0);
  EXPECT_EQ(::flock(again, LOCK_EX | LOCK_NB), 0) << std::strerror(errno);
  ::close(again);
  // The workers still reach the bulletins through the root they were given.
  for (int i = 0; i < 40; ++i) ahead->Push(0, "a/b/0");
  for (int i = 0; i < 40; ++i) {
    AheadResult r;
    ahead->Take(&r);
    EXPECT_EQ(r.open_error, 0);
    EXPECT_EQ(r.head, "a bulletin");
  }
  ahead.reset();
  char buf[16] = {};
  EXPECT_EQ(::pread(mine, buf, sizeof buf, 0), 10) << std::strerror(errno);
  ::close(mine);
}

TEST_P(ReadAheadTest, AConsumerThatKeepsPausingIsNeverLeftWaiting) {
  // Workers fall asleep and are woken over and over as the consumer stops and goes on.
  for (int i = 0; i < 200; ++i) Put(std::to_string(i), std::to_string(i));
  for (int round = 0; round < 40; ++round) {
    auto ahead = Start(Nothing, 1 + round % 4);
    ASSERT_NE(ahead, nullptr);
    int pushed = 0;
    for (int i = 0; i < 200; ++i) {
      while (pushed < 200 && ahead->Room()) ahead->Push(0, std::to_string(pushed++));
      if (i % (7 + round) == 0) std::this_thread::yield();
      AheadResult r;
      ahead->Take(&r);
      ASSERT_EQ(r.head, std::to_string(i));
    }
  }
}

TEST_P(ReadAheadTest, ADeepChainIsReachedLevelByLevelWithFewDescriptors) {
  // One bulletin per level, deeper than the descriptors a process may hold.
  const int kLevels = 1500;
  std::string rel;
  std::vector<std::string> names;
  for (int i = 0; i < kLevels; ++i) {
    rel += "d/";
    names.push_back(rel + "m");
  }
  MakeChain(root_.fd->get(), kLevels, "m");
  // Far fewer descriptors than levels (the workers' tables are not in /proc/self/fd).
  LowFileLimit low(600);
  auto ahead = Start(Nothing, 2);
  ASSERT_NE(ahead, nullptr);
  size_t pushed = 0;
  for (size_t i = 0; i < names.size(); ++i) {
    while (pushed < names.size() && ahead->Room()) ahead->Push(0, names[pushed++]);
    AheadResult r;
    ahead->Take(&r);
    EXPECT_EQ(r.open_error, 0) << i;
    EXPECT_EQ(r.head, "x") << i;
    if (r.open_error != 0) break;
  }
  ahead.reset();
}

TEST_P(ReadAheadTest, LongPathsKeepTheWindowShort) {
  // Paths deep in a tree are long: what waits for its turn is bounded by its bytes too.
  Put("m", "To: X");
  auto fs = NewPosixFileSystem();
  int asked = 0;
  const std::string shown(300 * 1024, 'p');
  auto next = [&](BulletinOrder* order) {
    if (asked == 1000) return false;
    ++asked;
    order->dir = 0;
    order->relative = "m";
    order->path = shown;
    order->refused = Status();
    return true;
  };
  auto source = fs->ReadBulletins({dir_}, next, Nothing, FileSystem::kUnknownCount);
  BulletinOrder order;
  std::unique_ptr<Bulletin> bulletin;
  Status status;
  ASSERT_TRUE(source->Next(&order, &bulletin, &status));
  EXPECT_TRUE(status.ok()) << status.message();
  EXPECT_LE(asked, 4);
}

TEST_P(ReadAheadTest, ABulletinReadAgainCarriesTheJudgesNoteAndOneSettledIsNotHandedOut) {
  if (ChooseIoPath() == IoPath::kSequential) GTEST_SKIP() << "bulletins opened on their turn";
  Put("again", "Kept: read on its turn");
  Put("once", "Judged once");
  Put("acted", "Acted on, not read again");
  auto fs = NewPosixFileSystem();
  const std::vector<std::string> names = {"again", "once", "acted"};
  size_t asked = 0;
  auto next = [&](BulletinOrder* order) {
    if (asked == names.size()) return false;
    order->dir = 0;
    order->relative = names[asked++];
    order->path = dir_ + "/" + order->relative;
    order->refused = Status();
    return true;
  };
  auto judge = [](std::string_view head, bool) {
    const bool acted = head.substr(0, 1) == "A";
    return BulletinJudgment(acted ? BulletinNeed::kIdentity : BulletinNeed::kNothing, 7,
                            head.substr(0, 1) == "K");
  };
  auto source = fs->ReadBulletins({dir_}, next, judge, FileSystem::kUnknownCount);
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    BulletinOrder order;
    std::unique_ptr<Bulletin> bulletin;
    Status status;
    ASSERT_TRUE(source->Next(&order, &bulletin, &status));
    ASSERT_TRUE(status.ok()) << status.message();
    EXPECT_EQ(order.relative, name);
    if (name != "once") {
      ASSERT_NE(bulletin, nullptr);
      EXPECT_EQ(bulletin->JudgeNote(), 7u);
      char buf[64];
      size_t got = 0;
      Status read = bulletin->Read(buf, sizeof buf, &got);
      if (name == "again") {
        EXPECT_TRUE(read.ok()) << read.message();
        EXPECT_EQ(std::string(buf, got), "Kept: read on its turn");
      } else {
        // Bytes nobody was to read again are gone: the read fails, it does not come up empty.
        EXPECT_FALSE(read.ok());
        EXPECT_EQ(got, 0u);
      }
    } else {
      // Nothing more is asked of it: only the note comes back.
      EXPECT_EQ(bulletin, nullptr);
      EXPECT_EQ(order.note, 7u);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, ReadAheadTest, ::testing::Values(IoPath::kUring, IoPath::kThreads),
                         [](const auto& info) {
                           return info.param == IoPath::kUring ? "uring" : "threads";
                         });

TEST(ChooseIoPathTest, TheSettingForcesEachPath) {
  const char* saved = std::getenv("QORVA_IO");
  std::string keep = saved ? saved : "";
  ::setenv("QORVA_IO", "sequential", 1);
  EXPECT_EQ(ChooseIoPath(), IoPath::kSequential);
  ::setenv("QORVA_IO", "threads", 1);
  EXPECT_EQ(ChooseIoPath(), WorkerCount() ? IoPath::kThreads : IoPath::kSequential);
  ::setenv("QORVA_IO", "uring", 1);
  EXPECT_EQ(ChooseIoPath(), !WorkerCount()     ? IoPath::kSequential
                            : QORVA_HAVE_URING ? IoPath::kUring
                                               : IoPath::kThreads);
  if (saved) {
    ::setenv("QORVA_IO", keep.c_str(), 1);
  } else {
    ::unsetenv("QORVA_IO");
  }
}

// Unasked, the workers fit the list: none of their cost for a short one, a few for a
// few thousand; a list of unknown length gets them all.
TEST(ChooseIoPathTest, TheWorkersFollowTheLengthOfTheList) {
  struct Case {
    int64_t entries;
    int most;
    int workers;
  };
  const Case cases[] = {
      {0, 12, 0},
      {kReadAheadFrom - 1, 12, 0},
      {kReadAheadFrom, 12, static_cast<int>(kReadAheadFrom / kEntriesPerWorker)},
      {3 * kEntriesPerWorker + 1, 12, 3},
      {100000, 12, 12},
      {100000, 2, 2},
      {FileSystem::kUnknownCount, 12, 12},
  };
  for (const Case& c : cases)
    EXPECT_EQ(WorkersForList(c.entries, c.most), c.workers) << c.entries << " " << c.most;
}

// Built without liburing, asking for uring gets the threads path, as a kernel without
// io_uring would.
TEST(ChooseIoPathTest, ABuildWithoutLiburingTakesThreadsForUring) {
  if (QORVA_HAVE_URING) GTEST_SKIP() << "built with liburing";
  EXPECT_FALSE(UringWorks());
  const char* saved = std::getenv("QORVA_IO");
  std::string keep = saved ? saved : "";
  ::setenv("QORVA_IO", "uring", 1);
  EXPECT_EQ(ChooseIoPath(), WorkerCount() ? IoPath::kThreads : IoPath::kSequential);
  if (saved) {
    ::setenv("QORVA_IO", keep.c_str(), 1);
  } else {
    ::unsetenv("QORVA_IO");
  }
}

// In a child process that refuses io_uring_setup as a seccomp policy would: each
// worker's ring is found wanting, and the workers run on plain system calls instead.
TEST(FallbackTest, ARingRefusedAtSetUpFallsBackToThreads) {
  if (WorkerCount() == 0) GTEST_SKIP() << "one core: no workers at all";
  char tmpl[] = "/tmp/qorva-fallback-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  std::string dir = tmpl;
  {
    FILE* f = std::fopen((dir + "/m").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("To: X", f);
    std::fclose(f);
  }
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_io_uring_setup, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog prog = {static_cast<unsigned short>(std::size(filter)), filter};
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) ::_exit(10);
    if (::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) != 0) ::_exit(11);
    ::setenv("QORVA_IO", "uring", 1);
    if (UringWorks()) ::_exit(12);
    BulletinDir r;
    r.fd = std::make_shared<Fd>(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (r.fd->get() < 0 || !IdentifyFd(r.fd->get(), &r.id)) ::_exit(14);
    auto ahead = ReadAhead::Start(ChooseIoPath(), 2, {r}, Nothing);
    if (!ahead || ahead->path() != IoPath::kThreads) ::_exit(15);
    ahead->Push(0, "m");
    AheadResult got;
    ahead->Take(&got);
    ::_exit(got.head == "To: X" ? 0 : 16);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  fsys::remove_all(dir);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace qorva
