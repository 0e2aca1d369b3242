// The holding area on throw-away directories: deletes moved into it and put back, on one
// file system and across two, a name taken again, links, and the purge.
#include "posix/holding.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "testing/posix_trees.h"

namespace qorva {
namespace {

// What the tests compare of a bulletin before it is deleted, while it is held and after it is put
// back. The time is in whole seconds, so a difference below a second would not show.
struct Kept {
  std::string data;
  mode_t mode = 0;
  int64_t mtime = 0;
};

// A path that lstat cannot find gives the text "<missing>" with mode and time 0, so a lost
// bulletin shows up as a failed comparison and not as a crash.
Kept Look(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return Kept{"<missing>"};
  return Kept{ReadFile(path), st.st_mode & 07777, static_cast<int64_t>(st.st_mtim.tv_sec)};
}

// The parameter picks where the holding area lies: false puts it inside the store, on the same
// file system, and true puts it on /dev/shm, where a delete has to be copied and then unlinked.
// Each test body runs both ways against the same three bulletins.
class HoldingTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    ASSERT_FALSE(tmp_.path().empty());
    store_ = tmp_.path() + "/store/";
    // Across file systems: the area on /dev/shm, where it is another one.
    if (GetParam()) {
      // Both checks are needed: SameDevice() also answers false when a stat fails, so a missing
      // /dev/shm would otherwise pass for a second file system. A skip here in SetUp() keeps the
      // test body from running.
      if (!IsDirectory("/dev/shm") || SameDevice("/dev/shm", tmp_.path()))
        GTEST_SKIP() << "no second file system at /dev/shm";
      other_ = std::make_unique<TempDirIn>("/dev/shm");
      area_ = other_->path() + "/deleted";
    } else {
      area_ = store_ + "EXTERN/deleted";
    }
    MakeDirs(store_ + "EXTERN");
    for (const char* rel : {"bulls/0/a", "bulls/3/sub/b", "bulls/3/sub/c"}) {
      WriteFile(store_ + rel, std::string("bulletin ") + rel);
      ::chmod((store_ + rel).c_str(), 0640);
      // Access time first, then modification time. Both lie years back, so a copy that did not
      // carry the times over would show the current time and fail the comparison.
      const timespec times[2] = {{1000000000, 0}, {1200000000, 0}};
      ::utimensat(AT_FDCWD, (store_ + rel).c_str(), times, 0);
    }
  }

  static bool IsDirectory(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  }
  // Compares device numbers, following links. False means either different devices or that one of
  // the paths could not be examined.
  static bool SameDevice(const std::string& a, const std::string& b) {
    struct stat x, y;
    return ::stat(a.c_str(), &x) == 0 && ::stat(b.c_str(), &y) == 0 && x.st_dev == y.st_dev;
  }

  // Deletes `relative` below the store through a file system that holds deletes.
  Status Delete(FileSystem* fs, const std::string& relative) {
    // The search starts at 6, just past "bulls/", to find the slash that ends the bulletin
    // directory. For "bulls/3/sub/b" that is position 7, so the directory opened is "bulls/3" and
    // the name within it "sub/b".
    const size_t slash = relative.find('/', 6);
    std::unique_ptr<Bulletin> b;
    Status s = fs->OpenBulletin(store_ + relative.substr(0, slash), relative.substr(slash + 1), &b);
    if (!s.ok()) return s;
    // The bulletin is closed before it is removed; Remove() is the call that moves it to the
    // holding area, and its status is what the tests look at.
    b->Close();
    return b->Remove();
  }

  // Returns what was told of each bulletin, by its path below the store. The call as a whole must
  // succeed even when single bulletins fail: those failures appear in the map alone.
  std::map<std::string, Status> Restore(FileSystem* fs, const std::string& run, bool preview) {
    std::map<std::string, Status> told;
    EXPECT_TRUE(
        fs->Restore(area_, run, store_, preview, [&](const std::string& p, const Status& s) {
            told[p] = s;
          }).ok());
    return told;
  }

  // A directory of its own below a chosen base, removed with all its contents on destruction. The
  // path stays empty when it could not be made, and the destructor then removes nothing.
  class TempDirIn {
   public:
    explicit TempDirIn(const std::string& base) {
      std::string pattern = base + "/qorva-hold-XXXXXX";
      // mkdtemp writes the name it chose over the X's in place, so `pattern` holds the real path
      // afterwards.
      if (::mkdtemp(pattern.data())) path_ = pattern;
    }
    ~TempDirIn() {
      if (!path_.empty()) std::filesystem::remove_all(path_);
    }
    const std::string& path() const { return path_; }

   private:
    std::string path_;
  };

  TempDir tmp_;
  std::unique_ptr<TempDirIn> other_;
  // `store_` ends in a slash and `area_` does not: paths are joined as store_ + "bulls/0/a" but
  // area_ + "/run1/...".
  std::string store_, area_;
};

TEST_P(HoldingTest, DeletesAreHeldAndPutBackWholeWithTheirModesAndTimes) {
  const std::vector<std::string> rels = {"bulls/0/a", "bulls/3/sub/b", "bulls/3/sub/c"};
  std::map<std::string, Kept> before;
  for (const std::string& rel : rels) before[rel] = Look(store_ + rel);
  {
    // The block ends this file system object before the area is examined, and a new one does the
    // restore, as a later run would.
    auto fs = NewPosixFileSystem();
    fs->HoldDeletes(Holding{store_, area_, "run1"});
    for (const std::string& rel : rels) ASSERT_TRUE(Delete(fs.get(), rel).ok()) << rel;
  }
  struct stat st;
  ASSERT_EQ(::lstat((area_ + "/run1/bulls/3").c_str(), &st), 0);
  // The umask still applies to the 0700 asked for, so the expected mode is worked out with it: a
  // umask of 022 leaves 0700, one of 0277 would leave 0500.
  EXPECT_EQ(st.st_mode & 0777, 0700u & ~CurrentUmask());
  for (const std::string& rel : rels) {
    EXPECT_FALSE(Exists(store_ + rel)) << rel;
    const Kept held = Look(area_ + "/run1/" + rel);
    EXPECT_EQ(held.data, before[rel].data);
    EXPECT_EQ(held.mode, before[rel].mode);
    EXPECT_EQ(held.mtime, before[rel].mtime);
  }
  auto fs = NewPosixFileSystem();
  TreeSize size;
  // With `remove` false the sweep counts and leaves the files in place; the restore below depends
  // on that.
  ASSERT_TRUE(fs->SweepHeld(area_, "", false, &size).ok());
  EXPECT_EQ(size.files, 3);

  // PREVIEW changes nothing; the real one puts everything back.
  auto preview = Restore(fs.get(), "run1", true);
  EXPECT_EQ(preview.size(), 3u);
  for (const auto& [rel, s] : preview) EXPECT_TRUE(s.ok()) << rel;
  EXPECT_FALSE(Exists(store_ + "bulls/0/a"));
  std::filesystem::remove_all(store_ + "bulls/3");  // a directory is made again
  for (const auto& [rel, s] : Restore(fs.get(), "run1", false)) EXPECT_TRUE(s.ok()) << rel;
  for (const std::string& rel : rels) {
    const Kept back = Look(store_ + rel);
    EXPECT_EQ(back.data, before[rel].data) << rel;
    EXPECT_EQ(back.mode, before[rel].mode) << rel;
    EXPECT_EQ(back.mtime, before[rel].mtime) << rel;
  }
  EXPECT_TRUE(Exists(area_ + "/run1/" + kUndoneMark));
  // `size` still holds 3 from the first sweep, so 0 shows that a sweep starts its count afresh,
  // and that the mark left in the run's directory is not counted as a held bulletin.
  ASSERT_TRUE(fs->SweepHeld(area_, "", false, &size).ok());
  EXPECT_EQ(size.files, 0);
}

TEST_P(HoldingTest, ANameTakenAgainStaysHeld) {
  {
    auto fs = NewPosixFileSystem();
    fs->HoldDeletes(Holding{store_, area_, "run1"});
    ASSERT_TRUE(Delete(fs.get(), "bulls/0/a").ok());
  }
  WriteFile(store_ + "bulls/0/a", "a new bulletin of the same name");
  auto fs = NewPosixFileSystem();
  // The preview goes first and must already report the clash. The real restore then has to refuse
  // in the same way, leaving both the new bulletin and the held one as they were.
  for (bool preview : {true, false}) {
    auto told = Restore(fs.get(), "run1", preview);
    // Checked before the lookup, because operator[] would quietly add an entry for a path that was
    // not told.
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told["bulls/0/a"].code(), EEXIST);
  }
  EXPECT_EQ(ReadFile(store_ + "bulls/0/a"), "a new bulletin of the same name");
  EXPECT_EQ(ReadFile(area_ + "/run1/bulls/0/a"), "bulletin bulls/0/a");
}

TEST_P(HoldingTest, ABulletinThatCannotBeHeldStays) {
  MakeDirs(area_);
  // The run's directory is a link to the top of the temporary tree. If it were followed, the
  // bulletin would land in "bulls/0/a" there, which is what the last check looks for.
  ASSERT_EQ(::symlink(tmp_.path().c_str(), (area_ + "/run1").c_str()), 0);  // never followed
  auto fs = NewPosixFileSystem();
  fs->HoldDeletes(Holding{store_, area_, "run1"});
  EXPECT_FALSE(Delete(fs.get(), "bulls/0/a").ok());
  EXPECT_EQ(ReadFile(store_ + "bulls/0/a"), "bulletin bulls/0/a");
  EXPECT_FALSE(Exists(tmp_.path() + "/bulls"));
}

TEST_P(HoldingTest, TheSweepRemovesOneRunAndNeverFollowsALink) {
  {
    auto fs = NewPosixFileSystem();
    fs->HoldDeletes(Holding{store_, area_, "run1"});
    ASSERT_TRUE(Delete(fs.get(), "bulls/0/a").ok());
  }
  {
    auto fs = NewPosixFileSystem();
    fs->HoldDeletes(Holding{store_, area_, "run2"});
    ASSERT_TRUE(Delete(fs.get(), "bulls/3/sub/b").ok());
  }
  // This link inside the run leads back to the live bulletins. A sweep that followed it would
  // delete "bulls/3/sub/c", which was never held and must still be readable at the end.
  ASSERT_EQ(::symlink((store_ + "bulls").c_str(), (area_ + "/run1/bulls/0/link").c_str()), 0);
  auto fs = NewPosixFileSystem();
  TreeSize size;
  ASSERT_TRUE(fs->SweepHeld(area_, "run1", true, &size).ok());
  // The link is removed with the run but not counted: one file, and the 18 bytes of "bulletin
  // bulls/0/a".
  EXPECT_EQ(size.files, 1);
  EXPECT_EQ(size.bytes, static_cast<int64_t>(std::string("bulletin bulls/0/a").size()));
  EXPECT_FALSE(Exists(area_ + "/run1"));
  EXPECT_TRUE(Exists(area_ + "/run2/bulls/3/sub/b"));
  EXPECT_EQ(ReadFile(store_ + "bulls/3/sub/c"), "bulletin bulls/3/sub/c");
}

// A bulletin directory the operator made a link to another disk is put back through it,
// as the scan found it; a link below it never is.
TEST_P(HoldingTest, ALinkedBulletinDirectoryIsPutBackThroughItsLink) {
  const std::string other = tmp_.path() + "/other-disk/five";
  WriteFile(other + "/sub/f", "five");
  ASSERT_EQ(::symlink(other.c_str(), (store_ + "bulls/5").c_str()), 0);
  {
    auto fs = NewPosixFileSystem();
    fs->HoldDeletes(Holding{store_, area_, "run1"});
    ASSERT_TRUE(Delete(fs.get(), "bulls/5/sub/f").ok());
  }
  EXPECT_FALSE(Exists(other + "/sub/f"));
  // Below the bulletin directory a link put in the place of "sub" is not followed.
  ASSERT_EQ(::rmdir((other + "/sub").c_str()), 0);
  // If this link were followed, the restore would write "f" at the top of the temporary tree. Once
  // the link is gone, the second restore has to make "sub" again itself.
  ASSERT_EQ(::symlink(tmp_.path().c_str(), (other + "/sub").c_str()), 0);
  auto fs = NewPosixFileSystem();
  auto told = Restore(fs.get(), "run1", false);
  EXPECT_FALSE(told["bulls/5/sub/f"].ok());
  EXPECT_FALSE(Exists(tmp_.path() + "/f"));
  ASSERT_EQ(::unlink((other + "/sub").c_str()), 0);
  told = Restore(fs.get(), "run1", false);  // marked undone, but asked for by name
  EXPECT_TRUE(told["bulls/5/sub/f"].ok()) << told["bulls/5/sub/f"].message();
  EXPECT_EQ(ReadFile(other + "/sub/f"), "five");
}

// A holding area on a file system too small for the bulletin: the copy fails, and the
// bulletin stays where it was, with nothing of it left behind in the area.
TEST(HoldingNoSpaceTest, ABulletinWithNoRoomToBeHeldStays) {
  TempDir tmp;
  const std::string store = tmp.path() + "/store/", area = tmp.path() + "/small";
  MakeDirs(area);
  // A tmpfs of its own is a different file system from the store, so holding has to copy. Mounting
  // needs privileges, hence the skip.
  if (::mount("qorva-test", area.c_str(), "tmpfs", 0, "size=64k,mode=0755") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs: " << std::strerror(errno);
  // 512 KiB against an area of 64 KiB: the copy runs out of room part of the way through.
  const std::string big(512 * 1024, 'x');
  WriteFile(store + "bulls/0/big", big);
  {
    auto fs = NewPosixFileSystem();
    fs->HoldDeletes(Holding{store, area + "/deleted", "run1"});
    std::unique_ptr<Bulletin> b;
    ASSERT_TRUE(fs->OpenBulletin(store + "bulls/0", "big", &b).ok());
    b->Close();
    const Status s = b->Remove();
    EXPECT_EQ(s.code(), ENOSPC) << s.message();
  }
  EXPECT_EQ(ReadFile(store + "bulls/0/big"), big);
  std::vector<std::string> left;
  // With an error code the iterator's constructor does not throw if the area cannot be opened.
  // Directories made on the way may remain; a file left over, even a partial copy, fails the test.
  std::error_code ec;
  for (const auto& e : std::filesystem::recursive_directory_iterator(area, ec))
    if (!e.is_directory()) left.push_back(e.path().string());
  EXPECT_TRUE(left.empty()) << left.front();
  ::umount2(area.c_str(), MNT_DETACH);
}

// The purge on a ring and without: the same counts, the same first failure (an unlink
// the file system refuses), a link removed and never followed, and what failed left.
class SweepTest : public ::testing::TestWithParam<bool> {};

TEST_P(SweepTest, ARingSweepsAsOneUnlinkAfterAnother) {
  TempDir tmp;
  const std::string area = tmp.path() + "/deleted", run = area + "/run1/";
  // Stays null in the one-by-one case, which makes SweepHeld() unlink without a ring.
  std::unique_ptr<CallRing> ring;
  if (GetParam()) {
    ring = OpenCallRing(8, false, kRingWorkers);
    if (!ring) GTEST_SKIP() << "no ring here";
  }
  WriteFile(tmp.path() + "/outside", "outside");
  int64_t bytes = 0;
  for (int i = 0; i < 60; ++i) {
    // The remainder by 3 picks the directory, and multiples of 4 go one level deeper. 13 gives
    // "bulls/1/m13" and 4 gives "bulls/1/sub/m4", the two files locked below.
    const std::string rel = std::string("bulls/")
                                .append(std::to_string(i % 3))
                                .append(i % 4 ? "/m" : "/sub/m")
                                .append(std::to_string(i));
    WriteFile(run + rel, "bulletin " + rel);
    bytes += static_cast<int64_t>(("bulletin " + rel).size());
  }
  ASSERT_EQ(::symlink((tmp.path() + "/outside").c_str(), (run + "bulls/1/link").c_str()), 0);
  // Two the file system will not unlink: the first in the walk's order is the one told.
  const std::string locked[] = {run + "bulls/1/m13", run + "bulls/1/sub/m4"};
  // Setting the immutable flag needs privileges and a file system that supports it. Where it
  // fails, the test goes on and expects a complete sweep instead.
  bool can_lock = true;
  for (const std::string& path : locked) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    int flags = 0;
    // The flags are read first and the new one is added to them, so that others already set on the
    // file are kept.
    can_lock = can_lock && fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
               ::ioctl(fd, FS_IOC_SETFLAGS, &(flags |= FS_IMMUTABLE_FL)) == 0;
    if (fd >= 0) ::close(fd);
  }
  TreeSize size;
  const Status s = SweepHeld(area, "run1", true, &size, ring.get());
  // The flag is cleared before anything is checked, since an immutable file could not be removed
  // with the temporary tree either. A file already swept fails to open and is passed over.
  for (const std::string& path : locked) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    int flags = 0;
    if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
      flags &= ~FS_IMMUTABLE_FL;
      ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
    }
    if (fd >= 0) ::close(fd);
  }
  // The count is 60 whether or not two files were locked: files that could not be unlinked are
  // included, the link is not.
  EXPECT_EQ(size.files, 60);
  EXPECT_EQ(size.bytes, bytes);
  EXPECT_EQ(ReadFile(tmp.path() + "/outside"), "outside");
  EXPECT_FALSE(Exists(run + "bulls/1/link"));
  if (!can_lock) {
    EXPECT_TRUE(s.ok()) << s.message();
    EXPECT_FALSE(Exists(area + "/run1"));
    return;
  }
  EXPECT_EQ(s.code(), EPERM);
  // Two unlinks fail but one is reported, and it must be the same one both ways, even though calls
  // on a ring may finish in another order.
  EXPECT_EQ(s.message(), Status::Error(EPERM, run + "bulls/1/m13").message());
  EXPECT_EQ(ReadFile(locked[0]), "bulletin bulls/1/m13");
  EXPECT_EQ(ReadFile(locked[1]), "bulletin bulls/1/sub/m4");
  // The sweep goes on after a failure: another directory is gone completely, and so is "m1", a
  // neighbour of the locked "m13".
  EXPECT_FALSE(Exists(run + "bulls/0"));
  EXPECT_FALSE(Exists(run + "bulls/1/m1"));
}

// The names given here become part of the test names, where gtest allows letters, digits and
// underscores but no spaces or hyphens.
INSTANTIATE_TEST_SUITE_P(Ways, SweepTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "ring" : "one_by_one"; });

INSTANTIATE_TEST_SUITE_P(FileSystems, HoldingTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "across" : "one"; });

}  // namespace
}  // namespace qorva
