// The program's own files when something else stands in their place: a FIFO or a device
// instead of the configuration, report, list or lock file stops the run at once with a
// console error and status 2; a link, a second name, a FIFO or a directory instead of the
// copy log is never written through, and the copies still happen and count.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "station.h"

namespace qorva::testing {
namespace {

const std::string kWanted = Bulletin("G4ABC", "GB7XYZ", "01-Jan-26", "For the node");

struct Outcome {
  int status = -1;
  std::string console;  // standard output
  std::string errors;   // standard error
};

// Runs `args` on `s` from its root, the console going to files (so it is plain, and what
// ends the run is on standard error). Should the run block
// (on the FIFO `fifo`, say), it is killed after 20 s and the test fails. Reads nothing
// of what the run left, which may be a FIFO too.
Outcome RunWithoutHanging(const Station& s, const std::vector<std::string>& args,
                          const std::string& fifo) {
  const std::string console = s.root() + "/console";
  const std::string errors = s.root() + "/errors";
  std::vector<std::string> argv_strings{s.program()};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argv_strings) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    int null = ::open("/dev/null", O_RDWR);
    int out = ::open(console.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (null < 0 || out < 0 || err < 0 || ::dup2(null, 0) < 0 || ::dup2(out, 1) < 0 ||
        ::dup2(err, 2) < 0 || ::chdir(s.root().c_str()) != 0 ||
        ::setenv("QORVA_DRIVE_C", (s.root() + "/drive_c").c_str(), 1) != 0)
      ::_exit(126);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  Outcome o;
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "the run blocked on " << fifo;
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  o.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  o.console = s.Read("console");
  o.errors = s.Read("errors");
  return o;
}

TEST(OwnFiles, FifoOrDeviceInPlaceOfAnOwnFileEndsTheRunAtOnce) {
  struct Case {
    const char* file;
    const char* error;  // the console error before the file's path
  } files[] = {
      {"EXTERN/QORVA.CFG", "Cannot read the configuration "},
      {"EXTERN/QORVA.REP", "Cannot create the report "},
      {"EXTERN/QORVA.TMP", "Cannot write the bulletin list "},
  };
  enum Kind { kFifo, kFifoWithPeer, kDevice };
  for (const Case& c : files) {
    for (Kind kind : {kFifo, kFifoWithPeer, kDevice}) {
      Station s;
      s.Write("EXTERN/QORVA.CFG", "7\r\n");
      s.Write("bulls/0/m", kWanted);
      const std::string path = s.root() + "/" + c.file;
      ::unlink(path.c_str());
      int peer = -1;
      if (kind == kDevice) {
        if (::mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) continue;  // not here
      } else {
        ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
        if (kind == kFifoWithPeer) peer = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
      }
      const std::string what = std::string(c.file) + " kind " + std::to_string(kind);
      Outcome r = RunWithoutHanging(s, Station::Args("G4ABC", "G4ABC", {"TO", "GB7XYZ"}), path);
      EXPECT_EQ(r.status, 2) << what;
      std::string error = c.error;
      error += path;
      error += " (not a regular file): ";
      error += std::strerror(EINVAL);
      error += "\n";
      EXPECT_EQ(r.errors, error) << what << ": " << r.console;
      EXPECT_EQ(r.console.find("Searching"), std::string::npos) << what;
      EXPECT_EQ(s.Read("bulls/0/m"), kWanted) << what;
      if (peer >= 0) {
        char buf[64];
        EXPECT_LE(::read(peer, buf, sizeof buf), 0) << what << ": written into the FIFO";
        ::close(peer);
      }
    }
  }
}

// Links to the program's own files are the operator's: they are followed.
TEST(OwnFiles, LinksToOwnFilesAreFollowed) {
  Station s;
  s.Write("elsewhere/cfg", "7\r\n");
  s.Write("elsewhere/rep", "");
  s.Write("bulls/0/m", kWanted);
  ASSERT_EQ(::symlink((s.root() + "/elsewhere/cfg").c_str(), (s.dir() + "QORVA.CFG").c_str()), 0);
  ASSERT_EQ(::symlink((s.root() + "/elsewhere/rep").c_str(), (s.dir() + "QORVA.REP").c_str()), 0);
  Station::Result r = s.Run(Station::Args("G4ABC", "G4ABC", {"TO", "GB7XYZ"}));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.console.find("HKEEP Day Limit => 7"), std::string::npos);
  EXPECT_EQ(s.Read("elsewhere/rep"), Report("\n1 Messages to GB7XYZ has been deleted"));
  EXPECT_FALSE(s.Exists("bulls/0/m"));
}

TEST(OwnFiles, CopyLogIsNeverWrittenThroughWhatTakesItsPlace) {
  struct Case {
    const char* what;
    std::function<void(const Station&, const std::string&)> make;
    std::string notice;
  } cases[] = {
      {"link",
       [](const Station& s, const std::string& log) {
         ASSERT_EQ(::symlink((s.root() + "/secret").c_str(), log.c_str()), 0);
       },
       " (a symbolic link, not written through): " + std::string(std::strerror(ELOOP))},
      {"link to nothing",
       [](const Station& s, const std::string& log) {
         ASSERT_EQ(::symlink((s.root() + "/created").c_str(), log.c_str()), 0);
       },
       " (a symbolic link, not written through): " + std::string(std::strerror(ELOOP))},
      {"hard link",
       [](const Station& s, const std::string& log) {
         ASSERT_EQ(::link((s.root() + "/secret").c_str(), log.c_str()), 0);
       },
       " (linked to another name, not written through): " + std::string(std::strerror(EMLINK))},
      {"fifo",
       [](const Station&, const std::string& log) { ASSERT_EQ(::mkfifo(log.c_str(), 0644), 0); },
       " (not a regular file): " + std::string(std::strerror(EINVAL))},
      {"directory", [](const Station&, const std::string& log) { ::mkdir(log.c_str(), 0755); },
       " (not a regular file): " + std::string(std::strerror(EISDIR))},
  };
  for (const Case& c : cases) {
    Station s;
    s.Write("secret", "not the copy log");
    s.Write("bulls/0/a", kWanted);
    s.Write("bulls/0/b", kWanted);
    const std::string log = s.root() + "/qorva.out";
    c.make(s, log);
    Outcome r = RunWithoutHanging(s, Station::Args("G4ABC", "G4ABC", {"COPY", "GB7XYZ"}), log);
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_EQ(s.Read("EXTERN/QORVA.REP"),
              Report("\n2 Messages have been copied to \\quessel\\extern\\output"))
        << c.what;
    EXPECT_EQ(s.Read("EXTERN/output/a"), kWanted) << c.what;
    EXPECT_EQ(s.Read("EXTERN/output/b"), kWanted) << c.what;
    const std::string notice = "\nCannot write the copy log qorva.out" + c.notice + "\n";
    size_t at = r.console.find(notice);
    EXPECT_NE(at, std::string::npos) << c.what << ": " << r.console;
    EXPECT_EQ(r.console.find(notice, at + 1), std::string::npos) << c.what << ": told twice";
    EXPECT_EQ(s.Read("secret"), "not the copy log") << c.what;
    EXPECT_FALSE(s.Exists("created")) << c.what;
  }
}

}  // namespace
}  // namespace qorva::testing
