// The run log on the real file system: appended to, synced when asked, and never written
// through a link, into a FIFO or into a file with another name.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>
#include <string>

#include "platform/file_system.h"
#include "testing/posix_trees.h"

namespace qorva {
namespace {

// Close() is called even when Append() failed, and the append's error is the one returned. When
// the open fails, `file` is never touched.
Status AppendLine(FileSystem* fs, const std::string& path, const std::string& line) {
  std::unique_ptr<WritableFile> file;
  Status s = fs->OpenLog(path, &file);
  if (!s.ok()) return s;
  s = file->Append(line);
  Status closed = file->Close();
  return s.ok() ? closed : s;
}

TEST_F(PosixFileSystemTest, RunLogIsCreatedThenAppendedTo) {
  const std::string log = tmp_.path() + "/EXTERN/QORVA.LOG";
  MakeDirs(tmp_.path() + "/EXTERN");
  ASSERT_TRUE(AppendLine(fs_.get(), log, "run=1 event=end\n").ok());
  struct stat st;
  ASSERT_EQ(::stat(log.c_str(), &st), 0);
  // 07777 drops the file type from st_mode. The umask takes its bits out of 0644: 022 leaves 0644,
  // and 027 leaves 0640.
  EXPECT_EQ(st.st_mode & 07777, 0644 & ~CurrentUmask());
  ASSERT_TRUE(AppendLine(fs_.get(), log, "run=2 event=end\n").ok());
  EXPECT_EQ(ReadFile(log), "run=1 event=end\nrun=2 event=end\n");

  // Appended at the end even when the file grew after it was opened.
  std::unique_ptr<WritableFile> file;
  ASSERT_TRUE(fs_->OpenLog(log, &file).ok());
  // `file` is already open while this second handle adds run=3. A handle that wrote at the end it
  // had found when opened would put run=4 over that line.
  ASSERT_TRUE(AppendLine(fs_.get(), log, "run=3 event=end\n").ok());
  ASSERT_TRUE(file->Append("run=4 event=end\n").ok());
  ASSERT_TRUE(file->Close().ok());
  EXPECT_EQ(ReadFile(log), "run=1 event=end\nrun=2 event=end\nrun=3 event=end\nrun=4 event=end\n");
}

TEST_F(PosixFileSystemTest, RunLogIsNeverWrittenThroughALinkOrIntoAFifo) {
  const std::string secret = outside_ + "/secret";
  struct Case {
    const char* what;
    std::function<void(const std::string&)> make;
    int code;
    // Stands between the path and the strerror() text in the expected message.
    const char* says;
  } cases[] = {
      {"link", [&](const std::string& p) { ASSERT_EQ(::symlink(secret.c_str(), p.c_str()), 0); },
       ELOOP, " (a symbolic link, not written through)"},
      {"dangling link",
       [&](const std::string& p) {
         // The target does not exist, so an open that followed the link could create it outside;
         // the check for "created" below would see that.
         ASSERT_EQ(::symlink((outside_ + "/created").c_str(), p.c_str()), 0);
       },
       ELOOP, " (a symbolic link, not written through)"},
      {"hard link", [&](const std::string& p) { ASSERT_EQ(::link(secret.c_str(), p.c_str()), 0); },
       EMLINK, " (linked to another name, not written through)"},
      {"fifo", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }, EINVAL,
       " (not a regular file)"},
      {"directory", [](const std::string& p) { MakeDirs(p); }, EISDIR, " (not a regular file)"},
  };
  for (const Case& c : cases) {
    for (bool reader : {false, true}) {
      // A fresh directory for each turn, so that `make` finds the log's name free.
      TempDir dir;
      const std::string log = dir.path() + "/QORVA.LOG";
      c.make(log);
      const bool fifo = std::string(c.what) == "fifo";
      // A reader matters to the FIFO alone, so the other cases run once and the FIFO twice.
      if (!fifo && reader) continue;
      // With a reader waiting, an open of a FIFO would succeed: the check after it holds.
      int end = fifo && reader ? ::open(log.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
      // Opening a FIFO to write can block for as long as no reader has it open, which would stall
      // the whole test.
      WithoutHanging(log, [&] {
        Status s = AppendLine(fs_.get(), log, "run=1 event=end\n");
        EXPECT_EQ(s.code(), c.code) << c.what;
        EXPECT_EQ(s.message(), log + c.says + ": " + std::strerror(c.code)) << c.what;
      });
      if (end >= 0) {
        char buf[16];
        // The read end does not block: 0 means no data and no writer, -1 an error such as EAGAIN.
        // Only bytes that were written give more than 0.
        EXPECT_LE(::read(end, buf, sizeof buf), 0) << "written into the FIFO";
        ::close(end);
      }
      EXPECT_EQ(ReadFile(secret), "outside the store") << c.what;
      EXPECT_FALSE(Exists(outside_ + "/created")) << c.what;
    }
  }
}

// Every append starts a line: a log left ending inside a line (a write cut short, a run
// killed mid-write) is ended first, so that the next run's first line stands alone.
TEST_F(PosixFileSystemTest, RunLogCutInsideALineIsEndedBeforeTheNextLine) {
  const std::string log = tmp_.path() + "/EXTERN/QORVA.LOG";
  MakeDirs(tmp_.path() + "/EXTERN");
  WriteFile(log, "run=1 event=held path=/st/bulls/3/2197 held=/st/EXTERN/del");
  ASSERT_TRUE(AppendLine(fs_.get(), log, "run=2 event=run command=UNDO\n").ok());
  ASSERT_TRUE(AppendLine(fs_.get(), log, "run=2 event=end\n").ok());
  EXPECT_EQ(ReadFile(log),
            "run=1 event=held path=/st/bulls/3/2197 held=/st/EXTERN/del\n"
            "run=2 event=run command=UNDO\nrun=2 event=end\n");
}

// An append the disk cannot take whole is cut back off the log, which ends on its last
// whole line as before. (A limit on the file's size stands in for a full disk.)
TEST_F(PosixFileSystemTest, RunLogAppendThatFillsTheDiskIsCutBackToTheLastWholeLine) {
  const std::string log = tmp_.path() + "/EXTERN/QORVA.LOG";
  MakeDirs(tmp_.path() + "/EXTERN");
  const std::string before = "run=1 event=run\nrun=1 event=end\n";
  WriteFile(log, before);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit size = {before.size() + 20, before.size() + 20};
    if (::setrlimit(RLIMIT_FSIZE, &size) != 0) ::_exit(10);
    std::unique_ptr<WritableFile> file;
    if (!fs_->OpenLog(log, &file).ok()) ::_exit(11);
    // Room for 20 bytes of these 48: the write stops part way.
    Status s = file->Append("run=2 event=run command=TO\nrun=2 event=deleted\n");
    file->Close();
    ::_exit(s.ok() ? 12 : s.code() == EFBIG ? 0 : 13);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(ReadFile(log), before);
}

}  // namespace
}  // namespace qorva
