#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>

#include "posix/posix.h"

namespace qorva {
namespace {

namespace fs = std::filesystem;

// A logger's socket in a directory of its own that nobody reads unless asked.
class LoggerSocket {
 public:
  LoggerSocket() {
    std::string tmpl = (fs::temp_directory_path() / "qorva-log-XXXXXX").string();
    EXPECT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    path_ = dir_ + "/log";
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  }
  ~LoggerSocket() {
    ::close(fd_);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  const std::string& path() const { return path_; }
  // The next datagram waiting, or "" when none is.
  std::string Take() {
    char buf[4096];
    const ssize_t got = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
    return got > 0 ? std::string(buf, static_cast<size_t>(got)) : "";
  }

 private:
  std::string dir_, path_;
  int fd_ = -1;
};

TEST(SystemLogTest, ALineGoesAsSyslogSendsIt) {
  LoggerSocket logger;
  auto log = NewSystemLog(logger.path());
  ASSERT_TRUE(log->Write("TO by G4ABC: 3 read, 1 deleted").ok());
  const std::string got = logger.Take();
  const std::regex form(R"(<14>[A-Z][a-z]{2} [ 1-3][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} qorva\[)" +
                        std::to_string(::getpid()) + R"(\]: TO by G4ABC: 3 read, 1 deleted)");
  EXPECT_TRUE(std::regex_match(got, form)) << got;
}

// A logger that does not read its socket never holds the run: once its queue is full each
// line is dropped at once, and said to be.
TEST(SystemLogTest, ALoggerThatTakesNothingNeverHoldsTheRun) {
  LoggerSocket logger;
  auto log = NewSystemLog(logger.path());
  Status s;
  int sent = 0;
  while (sent < 100000 && (s = log->Write("a line")).ok()) ++sent;
  EXPECT_FALSE(s.ok()) << "the queue never filled";
  EXPECT_EQ(s.code(), EAGAIN) << s.message();
  EXPECT_NE(s.message().find(logger.path()), std::string::npos) << s.message();
  // Once the logger reads again, lines go again.
  while (!logger.Take().empty()) {
  }
  EXPECT_TRUE(log->Write("a line").ok());
}

// No logger at all is a machine without a system log: nothing to send to, nothing to tell.
TEST(SystemLogTest, NoLoggerTellsNothing) {
  const std::string missing = (fs::temp_directory_path() / "qorva-no-such-log").string();
  EXPECT_TRUE(NewSystemLog(missing)->Write("a line").ok());
  LoggerSocket gone;
  const std::string path = gone.path();
  ::unlink(path.c_str());  // bound once, nobody there now
  EXPECT_TRUE(NewSystemLog(path)->Write("a line").ok());
}

}  // namespace
}  // namespace qorva
