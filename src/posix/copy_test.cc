// Copies on the real file system: every byte, atomic replacement, no temporary file
// left behind, the copy's permission bits, and what an interrupted copy left.
#include "posix/copy.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <random>

#include "platform/file_system.h"
#include "testing/posix_trees.h"

namespace qorva {
namespace {

TEST_F(PosixFileSystemTest, CopyIntoCreatesTheDirectoryAndCopiesEveryByte) {
  const std::string data = Bytes(200000, 1);
  WriteFile(bulls_ + "/m", data);
  std::unique_ptr<Bulletin> b;
  ASSERT_TRUE(Open("m", &b).ok());
  char head[100];
  size_t got = 0;
  ASSERT_TRUE(b->Read(head, sizeof head, &got).ok());  // a header was read first
  const std::string out = tmp_.path() + "/store/EXTERN/output";
  MakeDirs(tmp_.path() + "/store/EXTERN");
  ASSERT_TRUE(b->CopyInto(out, "m").ok());
  EXPECT_TRUE(ReadFile(out + "/m") == data);
  EXPECT_EQ(Names(out), std::vector<std::string>{"m"});
  EXPECT_TRUE(ReadFile(bulls_ + "/m") == data);
}

// A bulletin whose name is as long as a name can be is copied like any other.
TEST_F(PosixFileSystemTest, CopyIntoTakesTheLongestNames) {
  const std::string out = tmp_.path() + "/output";
  for (size_t length : {200, 240, NAME_MAX}) {
    const std::string name(length, 'n');
    WriteFile(bulls_ + "/" + name, "long");
    std::unique_ptr<Bulletin> b;
    ASSERT_TRUE(Open(name, &b).ok()) << length;
    Status s = b->CopyInto(out, name);
    EXPECT_TRUE(s.ok()) << "a name of " << length << " bytes: " << s.message().substr(0, 60)
                        << "..." << s.message().substr(s.message().rfind(':'));
    EXPECT_EQ(ReadFile(out + "/" + name), s.ok() ? "long" : "<missing>");
  }
}

// The earlier copy is replaced by a new file in one step, never rewritten in place.
// At most 1,000 bytes a read, as FUSE and network file systems may return.
ssize_t ShortReads(int fd, void* buf, size_t n, off_t at) {
  return ::pread(fd, buf, std::min<size_t>(n, 1000), at);
}

// A read shorter than asked for is not the end of the bulletin: the copy, unnamed or
// under a temporary name, holds every byte.
TEST_F(PosixFileSystemTest, ShortReadsStillCopyEveryByte) {
  const std::string data = Bytes(200070, 3);  // 200,075 bytes
  WriteFile(bulls_ + "/big", data);
  Fd in(::open((bulls_ + "/big").c_str(), O_RDONLY | O_CLOEXEC));
  Fd dir(::open(outside_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_GE(in.get(), 0);
  ASSERT_GE(dir.get(), 0);
  CopySettings settings = CurrentCopySettings();
  settings.read_at = ShortReads;
  for (bool unnamed : {true, false}) {
    SCOPED_TRACE(unnamed);
    if (!unnamed) settings.proc_links = false;  // a temporary name, then a rename
    const std::string name = unnamed ? "unnamed" : "named";
    Status s = CopyFdInto(in.get(), 0644, dir.get(), outside_ + "/", name, settings);
    EXPECT_TRUE(s.ok()) << s.message();
    EXPECT_EQ(ReadFile(outside_ + "/" + name), data);
  }
}

TEST_F(PosixFileSystemTest, CopyIntoReplacesAtomically) {
  const std::string out = tmp_.path() + "/output";
  WriteFile(out + "/m", "earlier copy");
  ASSERT_EQ(::link((out + "/m").c_str(), (out + "/keep").c_str()), 0);
  WriteFile(bulls_ + "/m", "new bytes");
  std::unique_ptr<Bulletin> b;
  ASSERT_TRUE(Open("m", &b).ok());
  ASSERT_TRUE(b->CopyInto(out, "m").ok());
  EXPECT_EQ(ReadFile(out + "/m"), "new bytes");
  EXPECT_EQ(ReadFile(out + "/keep"), "earlier copy");
  EXPECT_EQ(Names(out), (std::vector<std::string>{"keep", "m"}));
  ASSERT_TRUE(b->CopyInto(out, "m").ok());  // again: copied again
  EXPECT_EQ(ReadFile(out + "/m"), "new bytes");
}

TEST_F(PosixFileSystemTest, FailedCopyLeavesNoTemporaryFile) {
  WriteFile(bulls_ + "/m", Bytes(100000, 2));
  std::unique_ptr<Bulletin> b;
  ASSERT_TRUE(Open("m", &b).ok());

  // The destination directory is a file.
  const std::string file_out = tmp_.path() + "/plain/output";
  WriteFile(file_out, "a file");
  EXPECT_FALSE(b->CopyInto(file_out, "m").ok());
  EXPECT_EQ(ReadFile(file_out), "a file");
  EXPECT_EQ(Names(tmp_.path() + "/plain"), std::vector<std::string>{"output"});

  // The destination name is a directory: the copy is written, then cannot take the name.
  const std::string out = tmp_.path() + "/output";
  WriteFile(out + "/m/inside", "x");
  EXPECT_FALSE(b->CopyInto(out, "m").ok());
  EXPECT_EQ(Names(out), std::vector<std::string>{"m"});
  EXPECT_EQ(Names(out + "/m"), std::vector<std::string>{"inside"});

  // A closed bulletin cannot be copied.
  b->Close();
  EXPECT_FALSE(b->CopyInto(out, "other").ok());
  EXPECT_EQ(Names(out), std::vector<std::string>{"m"});
}

// A copy is never more readable than its bulletin: it gets the bulletin's permission
// bits masked by the umask, as cp gives a new file, whether it is new or replaces one.
TEST_F(PosixFileSystemTest, CopyTakesTheBulletinsPermissionBits) {
  struct Case {
    mode_t source, umask, copy;
  } cases[] = {
      {0600, 022, 0600}, {0640, 022, 0640}, {0644, 077, 0600},  {0755, 022, 0755},
      {0666, 022, 0644}, {0666, 0, 0666},   {04755, 022, 0755}, {0, 022, 0},
  };
  const std::string out = tmp_.path() + "/output";
  for (const Case& c : cases) {
    mode_t saved = ::umask(c.umask);
    std::unique_ptr<FileSystem> fs = NewPosixFileSystem();  // takes the umask in force
    ::umask(saved);
    WriteFile(bulls_ + "/m", "private");
    ASSERT_EQ(::chmod((bulls_ + "/m").c_str(), c.source), 0);
    for (bool replacing : {false, true}) {
      if (!replacing) ::unlink((out + "/m").c_str());
      std::unique_ptr<Bulletin> b;
      ASSERT_TRUE(fs->OpenBulletin(bulls_, "m", &b).ok());
      ASSERT_TRUE(b->CopyInto(out, "m").ok());
      struct stat st;
      ASSERT_EQ(::stat((out + "/m").c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, c.copy)
          << std::oct << c.source << " umask " << c.umask << (replacing ? " replacing" : "");
      EXPECT_EQ(ReadFile(out + "/m"), "private");
    }
    EXPECT_EQ(Names(out), std::vector<std::string>{"m"});
  }
}

// A copy into a directory that cannot be written to names the copy it could not make.
TEST_F(PosixFileSystemTest, CopyIntoAReadOnlyDirectoryNamesTheDestination) {
  const std::string out = tmp_.path() + "/output";
  MakeDirs(out);
  bool mounted = ::mount("qorva-test", out.c_str(), "tmpfs", MS_RDONLY, nullptr) == 0;
  if (!mounted) {
    ::chmod(out.c_str(), 0555);
    if (::access(out.c_str(), W_OK) == 0) GTEST_SKIP() << "cannot make a read-only directory";
  }
  WriteFile(bulls_ + "/m", "bytes");
  std::unique_ptr<Bulletin> b;
  ASSERT_TRUE(Open("m", &b).ok());
  Status s = b->CopyInto(out, "m");
  EXPECT_FALSE(s.ok());
  EXPECT_EQ(s.message().rfind(out + "/m: ", 0), 0u) << s.message();
  EXPECT_EQ(s.message().find(".qorva-copy"), std::string::npos) << s.message();
  if (mounted) ::umount2(out.c_str(), MNT_DETACH);
  ::chmod(out.c_str(), 0755);
}

// What an interrupted copy can leave is a regular file with a temporary name of ours;
// nothing else is taken for one.
TEST_F(PosixFileSystemTest, RemoveTemporaryCopiesTakesOnlyOurs) {
  const std::string out = tmp_.path() + "/output";
  const std::vector<std::string> ours = {".qorva-copy-0\x1A", ".qorva-copy-123456789\x1A"};
  for (const std::string& name : ours) WriteFile(out + "/" + name, "half a copy");
  // The copies of bulletins named like ours but for the end, which no bulletin can have.
  for (const char* name : {".qorva-copy-", ".qorva-copy-1234567890\x1A", ".qorva-copy-12a\x1A",
                           "qorva-copy-5\x1A", ".qorva-copy-5", ".qorva-copy-5\x1A\x1A", "m"})
    WriteFile(out + "/" + name, "kept");
  MakeDirs(out + "/.qorva-copy-7\x1A");
  ASSERT_EQ(::symlink((outside_ + "/secret").c_str(), (out + "/.qorva-copy-8\x1A").c_str()), 0);
  WriteFile(out + "/sub/.qorva-copy-9\x1A", "below: not ours");

  std::vector<std::string> removed;
  ASSERT_TRUE(fs_->RemoveTemporaryCopies(out, &removed).ok());
  std::sort(removed.begin(), removed.end());
  EXPECT_EQ(removed, (std::vector<std::string>{out + "/" + ours[0], out + "/" + ours[1]}));
  EXPECT_EQ(Names(out), (std::vector<std::string>{
                            ".qorva-copy-", ".qorva-copy-1234567890\x1A", ".qorva-copy-12a\x1A",
                            ".qorva-copy-5", ".qorva-copy-5\x1A\x1A", ".qorva-copy-7\x1A",
                            ".qorva-copy-8\x1A", "m", "qorva-copy-5\x1A", "sub"}));
  EXPECT_EQ(ReadFile(outside_ + "/secret"), "outside the store");
  EXPECT_TRUE(fs_->RemoveTemporaryCopies(tmp_.path() + "/missing", &removed).ok());
  EXPECT_TRUE(removed.empty());
}

// The bytes the process `pid` has handed to write calls, from /proc/PID/io.
long long BytesWritten(pid_t pid) {
  std::string io = ReadFile("/proc/" + std::to_string(pid) + "/io");
  size_t at = io.find("wchar: ");
  return at == std::string::npos ? -1 : std::atoll(io.c_str() + at + 7);
}

// Without /proc an unnamed file cannot be given a name: copies are written under a
// temporary name straight away, each byte once, and leave nothing else behind.
TEST_F(PosixFileSystemTest, CopiesWithoutProc) {
  const std::string out = tmp_.path() + "/output";
  const std::string data = Bytes(300000, 3);
  WriteFile(bulls_ + "/m", data);
  ASSERT_EQ(::chmod((bulls_ + "/m").c_str(), 0640), 0);
  int done[2], release[2];
  ASSERT_EQ(::pipe2(done, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(release, O_CLOEXEC), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(release[1]);
    // A mount namespace of its own, so that hiding /proc changes nothing outside.
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("qorva-test", "/proc", "tmpfs", 0, nullptr) != 0)
      ::_exit(77);
    std::unique_ptr<FileSystem> fs = NewPosixFileSystem();
    for (int round = 0; round < 2; ++round) {  // a new copy, then one replacing it
      std::unique_ptr<Bulletin> b;
      if (!fs->OpenBulletin(bulls_, "m", &b).ok() || !b->CopyInto(out, "m").ok()) ::_exit(1);
    }
    char c = 0;
    if (::write(done[1], &c, 1) != 1 || ::read(release[0], &c, 1) < 0) ::_exit(1);
    ::_exit(0);
  }
  ::close(done[1]);
  ::close(release[0]);
  char c;
  bool copied = ::read(done[0], &c, 1) == 1;  // the child now waits to be looked at
  long long written = copied ? BytesWritten(pid) : -1;
  ::close(release[1]);
  ::close(done[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "cannot hide /proc here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  if (written >= 0) {  // two copies, each written once
    EXPECT_GE(written, static_cast<long long>(2 * data.size()));
    EXPECT_LT(written, static_cast<long long>(3 * data.size()));
  }
  EXPECT_TRUE(ReadFile(out + "/m") == data);
  EXPECT_EQ(Names(out), std::vector<std::string>{"m"});
  struct stat st;
  ASSERT_EQ(::stat((out + "/m").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u & ~CurrentUmask());
}

}  // namespace
}  // namespace qorva
