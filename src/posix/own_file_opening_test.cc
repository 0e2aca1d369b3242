// The program's own files on the real file system: used only when they are regular
// files of their own, the copy log, and the store lock.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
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
#include <filesystem>
#include <functional>
#include <future>
#include <random>

#include "platform/file_system.h"
#include "posix/descriptors.h"
#include "testing/posix_trees.h"

namespace qorva {
namespace {

// The program's own files by path: links followed, but only a regular file is used. A
// FIFO (with or without a peer), a device or a directory is refused at once.
TEST_F(PosixFileSystemTest, OwnFilesAreUsedOnlyWhenRegular) {
  const std::string dir = tmp_.path() + "/own";
  MakeDirs(dir + "/directory");
  WriteFile(dir + "/regular", "7");
  ASSERT_EQ(::symlink((dir + "/regular").c_str(), (dir + "/link").c_str()), 0);
  ASSERT_EQ(::mkfifo((dir + "/fifo").c_str(), 0644), 0);
  ASSERT_EQ(::symlink((dir + "/fifo").c_str(), (dir + "/to-fifo").c_str()), 0);
  bool have_device = ::mknod((dir + "/null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
  using Use = std::function<Status(FileSystem*, const std::string&)>;
  const std::pair<const char*, Use> uses[] = {
      {"OpenRead",
       [](FileSystem* fs, const std::string& path) {
         std::unique_ptr<SequentialFile> f;
         return fs->OpenRead(path, &f);
       }},
      {"Create",
       [](FileSystem* fs, const std::string& path) {
         std::unique_ptr<WritableFile> f;
         return fs->Create(path, &f);
       }},
      {"Rewrite",
       [](FileSystem* fs, const std::string& path) {
         std::unique_ptr<WritableFile> f;
         return fs->Rewrite(path, &f);
       }},
  };
  for (const auto& [what, use] : uses) {
    EXPECT_TRUE(use(fs_.get(), dir + "/link").ok()) << what;
    std::vector<std::string> refused = {"fifo", "to-fifo", "directory"};
    if (have_device) refused.push_back("null");
    for (const std::string& name : refused) {
      for (bool peer : {false, true}) {
        const std::string path = dir + "/" + name;
        int other_end = peer && name != "directory" && name != "null"
                            ? ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC)
                            : -1;
        WithoutHanging(dir + "/fifo", [&] {
          Status s = use(fs_.get(), path);
          EXPECT_FALSE(s.ok()) << what << " " << name << " peer " << peer;
          if (name != "directory") {
            EXPECT_EQ(s.message(), path + " (not a regular file): " + std::strerror(EINVAL))
                << what << " peer " << peer;
          }
        });
        if (other_end >= 0) ::close(other_end);
      }
    }
  }
  EXPECT_EQ(ReadFile(dir + "/regular"), "");  // Create truncated it through the link
}

// The list is written over in place, and ends where the new text does once closed:
// nothing of a longer old list is left behind, and a shorter old one grows. A created
// file (the report) holds exactly what was appended from the first append on, as if it
// had been truncated when opened.
TEST_F(PosixFileSystemTest, WrittenOverFilesLeaveExactlyTheNewText) {
  const std::string path = tmp_.path() + "/QORVA.TMP";
  struct Case {
    std::string old_text;
    std::vector<std::string> appends;
  };
  const Case cases[] = {
      {"a much longer list of bulletins than the new one\r\n", {"bulls/0/1.MSG\r\n"}},
      {"short\r\n", {"bulls/0/1.MSG\r\n", "bulls/1/22.MSG\r\n"}},
      {"gone entirely\r\n", {}},
      {"", {"bulls/0/1.MSG\r\n"}},
      {std::string(3 * 4096, 'x'), {"-1", "\r\nTarnquist: V1.2 ", "\r\n5 Messages"}},
  };
  for (bool create : {false, true}) {
    for (const Case& c : cases) {
      ::unlink(path.c_str());
      if (!c.old_text.empty()) WriteFile(path, c.old_text);
      std::unique_ptr<WritableFile> file;
      ASSERT_TRUE((create ? fs_->Create(path, &file) : fs_->Rewrite(path, &file)).ok());
      std::string want;
      for (const std::string& a : c.appends) {
        ASSERT_TRUE(file->Append(a).ok());
        want += a;
        if (create) {
          EXPECT_EQ(ReadFile(path), want) << "while open: " << c.old_text.size();
        }
      }
      ASSERT_TRUE(file->Close().ok());
      EXPECT_EQ(ReadFile(path), want) << create << " " << c.old_text.size();
    }
  }
}

// The copy log may lie where others can write: it is written only into a regular file
// with no other name, never through a link, and never waits on a FIFO.
TEST_F(PosixFileSystemTest, CopyLogIsWrittenOnlyIntoAFileOfItsOwn) {
  const std::string dir = tmp_.path() + "/cwd";
  const std::string secret = outside_ + "/secret";
  struct Case {
    const char* what;
    std::function<void(const std::string&)> make;
    const char* says;
  } cases[] = {
      {"link", [&](const std::string& p) { ASSERT_EQ(::symlink(secret.c_str(), p.c_str()), 0); },
       " (a symbolic link, not written through)"},
      {"dangling link",
       [&](const std::string& p) {
         ASSERT_EQ(::symlink((outside_ + "/created").c_str(), p.c_str()), 0);
       },
       " (a symbolic link, not written through)"},
      {"hard link", [&](const std::string& p) { ASSERT_EQ(::link(secret.c_str(), p.c_str()), 0); },
       " (linked to another name, not written through)"},
      {"fifo", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); },
       " (not a regular file)"},
      {"directory", [](const std::string& p) { MakeDirs(p); }, ""},
  };
  for (const Case& c : cases) {
    TempDir cwd;
    const std::string log = cwd.path() + "/qorva.out";
    c.make(log);
    std::unique_ptr<FileSystem> fs = NewPosixFileSystem();
    int reader =
        std::string(c.what) == "fifo" ? ::open(log.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
    WithoutHanging(log, [&] {
      Status s = fs->Replace(log, "Copied a to b\r\n");
      EXPECT_FALSE(s.ok()) << c.what;
      EXPECT_NE(s.message().find(log + c.says), std::string::npos) << c.what << ": " << s.message();
    });
    if (reader >= 0) {
      char buf[16];
      EXPECT_LE(::read(reader, buf, sizeof buf), 0) << "written into the FIFO";
      ::close(reader);
    }
    EXPECT_EQ(ReadFile(secret), "outside the store") << c.what;
    EXPECT_FALSE(Exists(outside_ + "/created")) << c.what;
  }
  const std::string log = dir + "/qorva.out";
  MakeDirs(dir);
  ASSERT_TRUE(fs_->Replace(log, "Copied a long name to b\r\n").ok());
  ASSERT_TRUE(fs_->Replace(log, "Copied c to d\r\n").ok());
  EXPECT_EQ(ReadFile(log), "Copied c to d\r\n");
}

// A program file refused for want of permission is named with its owner and mode, or with
// those of the directory it would be made in: what the operator needs to mend it.
TEST_F(PosixFileSystemTest, RefusedOwnFilesNameTheirOwnerAndMode) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to become another user";
  const std::string dir = tmp_.path() + "/own";
  MakeDirs(dir);
  ASSERT_EQ(::chmod(tmp_.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
  WriteFile(dir + "/QORVA.REP", "root's");
  ASSERT_EQ(::chmod((dir + "/QORVA.REP").c_str(), 0644), 0);
  const std::string root = UserName(0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(10);
    std::unique_ptr<FileSystem> fs = NewPosixFileSystem();
    std::unique_ptr<WritableFile> file;
    Status s = fs->Create(dir + "/QORVA.REP", &file);
    if (s.code() != EACCES) ::_exit(11);
    if (s.message().find("QORVA.REP (owned by " + root + ", mode 0644): ") == std::string::npos)
      ::_exit(12);
    s = fs->Create(dir + "/QORVA.TMP", &file);
    if (s.message().find("QORVA.TMP (in a directory owned by " + root + ", mode 0755): ") ==
        std::string::npos)
      ::_exit(13);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The store lock is on a directory: nothing is created, a link to it is followed, and
// neither a file nor a FIFO in its place can be locked.
TEST_F(PosixFileSystemTest, LockIsExclusive) {
  const std::string path = tmp_.path() + "/store/bulls";
  const std::vector<std::string> before = Names(path);
  std::shared_ptr<void> first, second;
  ASSERT_TRUE(fs_->Lock(path, 0, &first).ok());
  EXPECT_EQ(Names(path), before);
  const std::string link = tmp_.path() + "/bulls-link";
  ASSERT_EQ(::symlink(path.c_str(), link.c_str()), 0);
  EXPECT_EQ(fs_->Lock(link, 0, &second).code(), EWOULDBLOCK);
  Status s = fs_->Lock(path, 0, &second);
  EXPECT_EQ(s.code(), EWOULDBLOCK) << s.message();
  EXPECT_EQ(second, nullptr);
  // Another file system object, as a second run would have, is refused too.
  std::unique_ptr<FileSystem> other = NewPosixFileSystem();
  EXPECT_EQ(other->Lock(path, 0, &second).code(), EWOULDBLOCK);
  first.reset();
  EXPECT_TRUE(other->Lock(path, 0, &second).ok());
  WriteFile(tmp_.path() + "/file", "x");
  ASSERT_EQ(::mkfifo((tmp_.path() + "/fifo").c_str(), 0644), 0);
  EXPECT_EQ(fs_->Lock(tmp_.path() + "/file", 0, &first).code(), ENOTDIR);
  WithoutHanging(tmp_.path() + "/fifo",
                 [&] { EXPECT_EQ(fs_->Lock(tmp_.path() + "/fifo", 0, &first).code(), ENOTDIR); });
}

}  // namespace
}  // namespace qorva
