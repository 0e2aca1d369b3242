// Removals on several threads and on a ring: outcomes come back in the order the
// removals started, each with its own bulletin's status, and none is lost when the
// caller stops early. On real bulletins each way gives what removing them one at a time
// gives: a name that holds another file, or none, is left alone and told, and so is an
// unlink or a move the file system refuses.
#include "posix/removals.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/fs.h>
#include <linux/seccomp.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <tuple>
#include <vector>

#include "testing/posix_trees.h"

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

// What happens to a bulletin between its read and its removal.
enum class Fault {
  kNone,      // nothing: removed
  kReplaced,  // another file put at its name: left alone (ESTALE)
  kGone,      // its name removed: ENOENT
  kLink,      // a link put at its name: left alone (EINVAL)
  kLocked,    // made immutable: the unlink or move itself is refused (EPERM)
};

enum class Way { kAtOnce, kThreads, kRing };
enum class Hold { kOff, kOn, kAcross };

const char* Name(Way way) {
  return way == Way::kAtOnce ? "at_once" : way == Way::kThreads ? "threads" : "ring";
}
const char* Name(Hold hold) {
  return hold == Hold::kOff ? "unheld" : hold == Hold::kOn ? "held" : "held_across";
}

// Sets or clears the immutable flag of `path`; false where the file system has none.
bool SetImmutable(const std::string& path, bool on) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
  done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  ::close(fd);
  return done;
}

// Real bulletins removed one way, with or without the holding area: many of them (more
// than a ring or a batch holds), with each kind of fault among them.
class RealRemovalsTest : public ::testing::TestWithParam<std::tuple<Way, Hold>> {
 protected:
  static constexpr int kBulletins = 300;

  void SetUp() override {
    ASSERT_FALSE(tmp_.path().empty());
    store_ = tmp_.path() + "/store/";
    area_ = store_ + "EXTERN/deleted";
    if (hold() == Hold::kAcross) {
      struct stat shm, here;
      if (::stat("/dev/shm", &shm) != 0 || ::stat(tmp_.path().c_str(), &here) != 0 ||
          shm.st_dev == here.st_dev)
        GTEST_SKIP() << "no second file system at /dev/shm";
      char pattern[] = "/dev/shm/qorva-removals-XXXXXX";
      ASSERT_NE(::mkdtemp(pattern), nullptr);
      shm_ = pattern;
      area_ = shm_ + "/deleted";
    }
    MakeDirs(store_ + "EXTERN");
    if (way() == Way::kRing) {
      ring_ = OpenCallRing(kRemovalRing, hold() != Hold::kOff, kRingWorkers);
      if (!ring_) GTEST_SKIP() << "no ring here (a build without liburing, or a kernel without it)";
    }
  }

  void TearDown() override {
    for (const std::string& path : locked_) SetImmutable(path, false);
    if (!shm_.empty()) std::filesystem::remove_all(shm_);
  }

  Way way() const { return std::get<0>(GetParam()); }
  Hold hold() const { return std::get<1>(GetParam()); }

  std::unique_ptr<Removals> Start(FileSystem* fs) {
    if (way() == Way::kAtOnce) return fs->FileSystem::StartRemovals();
    if (way() == Way::kThreads) return NewParallelRemovals(4);
    return NewRingRemovals([this] { return std::move(ring_); }, 4);
  }

  static std::string Relative(int i) {
    char name[32];
    std::snprintf(name, sizeof name, "bulls/%d/%sm%04d", i % 3, i % 5 == 0 ? "sub/" : "", i);
    return name;
  }
  static Fault FaultOf(int i) {
    static const Fault kFaults[] = {Fault::kNone, Fault::kReplaced, Fault::kNone,
                                    Fault::kGone, Fault::kNone,     Fault::kLink,
                                    Fault::kNone, Fault::kLocked,   Fault::kNone};
    return i % 11 == 0 ? kFaults[(i / 11) % 9] : Fault::kNone;
  }

  TempDir tmp_;
  std::string store_, area_, shm_;
  std::unique_ptr<CallRing> ring_;
  std::vector<std::string> locked_;
};

TEST_P(RealRemovalsTest, EachOutcomeIsToldInOrderAndOnlyTheFileReadIsRemoved) {
  for (int i = 0; i < kBulletins; ++i) WriteFile(store_ + Relative(i), "bulletin " + Relative(i));
  WriteFile(tmp_.path() + "/outside", "outside");
  auto fs = NewPosixFileSystem();
  if (hold() != Hold::kOff) fs->HoldDeletes(Holding{store_, area_, "run1"});
  std::unique_ptr<Removals> removals = Start(fs.get());
  std::vector<Fault> faults;
  for (int i = 0; i < kBulletins; ++i) {
    const std::string rel = Relative(i), path = store_ + rel;
    const size_t slash = rel.find('/', 6);
    std::unique_ptr<Bulletin> b;
    ASSERT_TRUE(fs->OpenBulletin(store_ + rel.substr(0, slash), rel.substr(slash + 1), &b).ok());
    b->Close();
    Fault fault = FaultOf(i);
    if (fault == Fault::kReplaced) {
      WriteFile(path + ".new", "another file");
      ASSERT_EQ(::rename((path + ".new").c_str(), path.c_str()), 0);
    } else if (fault == Fault::kGone) {
      ASSERT_EQ(::unlink(path.c_str()), 0);
    } else if (fault == Fault::kLink) {
      ASSERT_EQ(::unlink(path.c_str()), 0);
      ASSERT_EQ(::symlink((tmp_.path() + "/outside").c_str(), path.c_str()), 0);
    } else if (fault == Fault::kLocked) {
      if (SetImmutable(path, true)) {
        locked_.push_back(path);
      } else {
        fault = Fault::kNone;  // a file system without the flag
      }
    }
    faults.push_back(fault);
    removals->Start(std::move(b));
  }
  EXPECT_EQ(removals->Pending(), static_cast<size_t>(kBulletins));
  for (int i = 0; i < kBulletins; ++i) {
    SCOPED_TRACE(Relative(i));
    const std::string path = store_ + Relative(i), held = area_ + "/run1/" + Relative(i);
    Status s;
    ASSERT_TRUE(removals->Oldest(true, &s));
    switch (faults[i]) {
      case Fault::kNone:
        EXPECT_TRUE(s.ok()) << s.message();
        EXPECT_FALSE(Exists(path));
        if (hold() != Hold::kOff) {
          EXPECT_EQ(ReadFile(held), "bulletin " + Relative(i));
        }
        break;
      case Fault::kReplaced:
        EXPECT_EQ(s.code(), ESTALE);
        EXPECT_EQ(s.message(),
                  Status::Error(ESTALE, path + " (replaced since it was read)").message());
        EXPECT_EQ(ReadFile(path), "another file");
        break;
      case Fault::kGone:
        EXPECT_EQ(s.code(), ENOENT);
        EXPECT_EQ(s.message(), Status::Error(ENOENT, path).message());
        break;
      case Fault::kLink:
        EXPECT_EQ(s.code(), EINVAL);
        EXPECT_EQ(s.message(), Status::Error(EINVAL, path + " (not a regular file)").message());
        EXPECT_EQ(ReadFile(path), "outside");  // the link, still there
        EXPECT_EQ(ReadFile(tmp_.path() + "/outside"), "outside");
        break;
      case Fault::kLocked:
        EXPECT_EQ(s.code(), EPERM);
        // Refused where it is: unlinked or moved (on one file system), or in the
        // unlink after a copy across two.
        EXPECT_EQ(s.message(),
                  hold() == Hold::kOff ? Status::Error(EPERM, path).message()
                  : hold() == Hold::kOn
                      ? Status::Error(EPERM, path + " (cannot be held in " + held + ")").message()
                      : Status::Error(EPERM, Status::Error(EPERM, path).message() + " (not held)")
                            .message());
        EXPECT_EQ(ReadFile(path), "bulletin " + Relative(i));
        break;
    }
    if (faults[i] != Fault::kNone) {
      EXPECT_FALSE(Exists(held));
    }
  }
  Status s;
  EXPECT_FALSE(removals->Oldest(true, &s));
}

INSTANTIATE_TEST_SUITE_P(
    Ways, RealRemovalsTest,
    ::testing::Combine(::testing::Values(Way::kAtOnce, Way::kThreads, Way::kRing),
                       ::testing::Values(Hold::kOff, Hold::kOn, Hold::kAcross)),
    [](const auto& info) {
      return std::string(Name(std::get<0>(info.param))) + "_" + Name(std::get<1>(info.param));
    });

// Makes this process's io_uring_setup fail as a kernel without io_uring does.
bool RefuseRings() {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_io_uring_setup, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog prog = {static_cast<unsigned short>(std::size(filter)), filter};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) == 0;
}

// The ring is opened with the first removal, never for a scan that removes nothing; and
// where it cannot be opened, the threads remove every bulletin, each told in order.
TEST(RingRemovalsTest, TheRingIsOpenedForTheFirstRemovalOnly) {
  TempDir tmp;
  const std::string dir = tmp.path() + "/bulls/0";
  constexpr int kBulletins = 40;
  for (int i = 0; i < kBulletins; ++i) WriteFile(dir + "/b" + std::to_string(i), "x");
  auto fs = NewPosixFileSystem();
  int opened = 0;
  auto none = [&opened] {
    ++opened;
    return std::unique_ptr<CallRing>();
  };
  {
    auto removals = NewRingRemovals(none, 4);
    Status s;
    EXPECT_FALSE(removals->Oldest(true, &s));
  }
  EXPECT_EQ(opened, 0);

  auto removals = NewRingRemovals(none, 4);
  for (int i = 0; i < kBulletins; ++i) {
    std::unique_ptr<Bulletin> b;
    ASSERT_TRUE(fs->OpenBulletin(dir, "b" + std::to_string(i), &b).ok());
    b->Close();
    removals->Start(std::move(b));
  }
  for (int i = 0; i < kBulletins; ++i) {
    Status s;
    ASSERT_TRUE(removals->Oldest(true, &s)) << i;
    EXPECT_TRUE(s.ok()) << i << " " << s.message();
    EXPECT_FALSE(Exists(dir + "/b" + std::to_string(i))) << i;
  }
  EXPECT_EQ(opened, 1);
}

// Where the kernel refuses a ring, QORVA_IO=uring deletes on threads, every one of them.
TEST(RingRefusedTest, DeletesGoOnWithoutARing) {
  TempDir tmp;
  const std::string store = tmp.path() + "/store/";
  for (int i = 0; i < 2000; ++i) WriteFile(store + "bulls/4/b" + std::to_string(i), "x");
  EXPECT_EXIT(
      {
        bool ok = RefuseRings() && !OpenCallRing(4, false, kRingWorkers);
        ::setenv("QORVA_IO", "uring", 1);
        auto fs = NewPosixFileSystem();
        int64_t listed = 0;
        auto source = fs->ReadBulletins(
            {store + "bulls/4"},
            [&](BulletinOrder* order) {
              if (listed == 2000) return false;
              order->relative = std::string("b").append(std::to_string(listed++));
              order->path = store + "bulls/4/" + order->relative;
              return true;
            },
            [](std::string_view, bool) { return BulletinJudgment(BulletinNeed::kIdentity); }, 2000);
        auto removals = fs->StartRemovals();
        BulletinOrder order;
        std::unique_ptr<Bulletin> b;
        Status s;
        int started = 0;
        while (source->Next(&order, &b, &s)) {
          ok = ok && s.ok();
          if (!b) continue;
          b->Close();
          removals->Start(std::move(b));
          ++started;
        }
        int removed = 0;
        while (removals->Oldest(true, &s)) removed += s.ok();
        removals.reset();
        ok = ok && started == 2000 && removed == 2000 && !Exists(store + "bulls/4/b0") &&
             !Exists(store + "bulls/4/b1999");
        std::_Exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace qorva
