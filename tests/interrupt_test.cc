// COPY of a large store interrupted again and again by SIGINT, SIGTERM, SIGHUP and
// SIGKILL, with /proc and without it (when copies are written under a temporary name
// from the start). Whatever the moment, a copy's name only ever holds a complete copy,
// and a caught signal leaves no temporary file; the next run removes what SIGKILL left.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "station.h"

namespace qorva::testing {
namespace {

constexpr int kBulletins = 64;
constexpr size_t kBodyBytes = 1024 * 1024;

bool IsTemporary(const std::string& name) { return name.rfind(".qorva-copy-", 0) == 0; }

class InterruptTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    std::mt19937 rng(7);
    std::string block(64 * 1024, '\0');
    for (char& c : block) c = static_cast<char>('a' + rng() % 26);
    for (int i = 0; i < kBulletins; ++i) {
      std::string body;
      while (body.size() < kBodyBytes) {
        body += block.substr(i % block.size());
        body += block;
      }
      body.resize(kBodyBytes);
      std::string name = "m";
      name += std::to_string(100 + i);
      s_.Write("bulls/0/" + name, Bulletin("G4ABC", "DXNEWS", "01-Jan-26", name, body));
      names_.push_back(name);
    }
  }

  // Starts COPY DXNEWS from the root, its console going to `console`. With `hide_proc`
  // it runs in a mount namespace of its own with an empty /proc; status 77 when that
  // cannot be had.
  pid_t Start(const std::string& console) const {
    pid_t pid = ::fork();
    if (pid != 0) return pid;
    if (GetParam() && (::unshare(CLONE_NEWNS) != 0 ||
                       ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                       ::mount("qorva-test", "/proc", "tmpfs", 0, nullptr) != 0))
      ::_exit(77);
    int null = ::open("/dev/null", O_RDWR);
    int out = ::open(console.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (null < 0 || out < 0 || ::dup2(null, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(null, 2) < 0 ||
        ::chdir(s_.root().c_str()) != 0 ||
        ::setenv("QORVA_DRIVE_C", (s_.root() + "/drive_c").c_str(), 1) != 0)
      ::_exit(126);
    const std::string program = s_.program();
    ::execl(program.c_str(), program.c_str(), "1", "G4ABC", "3", "G4ABC", "COPY", "DXNEWS",
            static_cast<char*>(nullptr));
    ::_exit(127);
  }

  // Every name in output holds the whole of its bulletin or is a temporary one; returns
  // the temporary ones.
  std::vector<std::string> CheckOutput() const {
    std::vector<std::string> temporary;
    for (const std::string& file : s_.Files()) {
      if (file.rfind("EXTERN/output/", 0) != 0) continue;
      const std::string name = file.substr(14);
      if (IsTemporary(name)) {
        temporary.push_back(name);
        continue;
      }
      EXPECT_TRUE(s_.Read(file) == s_.Read("bulls/0/" + name)) << name << " is not a whole copy";
    }
    return temporary;
  }

  Station s_;
  std::vector<std::string> names_;
  const std::string console_ = s_.root() + "/console";
};

TEST_P(InterruptTest, InterruptedCopiesLeaveOnlyCompleteCopies) {
  // A whole run first: how long it takes sets when the interruptions come.
  auto started = std::chrono::steady_clock::now();
  pid_t pid = Start(console_);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 77) GTEST_SKIP() << "cannot hide /proc here";
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  const auto whole = std::chrono::steady_clock::now() - started;
  EXPECT_TRUE(CheckOutput().empty());
  // Copies that replace earlier ones from here on, and without /proc they never did
  // anything else: both go through a temporary name.
  std::mt19937 rng(11);
  const int signals[] = {SIGINT, SIGTERM, SIGHUP, SIGKILL};
  int interrupted = 0;
  for (int round = 0; round < 24; ++round) {
    const int sig = signals[round % 4];
    const std::vector<std::string> before = CheckOutput();  // what a SIGKILL left
    pid = Start(console_);
    std::this_thread::sleep_for(whole * (rng() % 1000) / 1000);
    ::kill(pid, sig);
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    const bool finished = WIFEXITED(status) && WEXITSTATUS(status) == 1;
    if (sig == SIGKILL) {
      EXPECT_TRUE(finished || (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)) << status;
      CheckOutput();
    } else {
      // Caught: the temporary file in flight goes, and the status tells which signal.
      // (Before the program set its handlers up, the signal still ends it.) What a
      // SIGKILL left stays until a run gets as far as starting its copies.
      EXPECT_TRUE(finished || (WIFEXITED(status) && WEXITSTATUS(status) == 128 + sig) ||
                  (WIFSIGNALED(status) && WTERMSIG(status) == sig))
          << "signal " << sig << ": status " << status;
      for (const std::string& name : CheckOutput())
        EXPECT_NE(std::find(before.begin(), before.end(), name), before.end())
            << name << " left after signal " << sig;
    }
    interrupted += !finished;
  }
  std::printf(
      "%d of 24 runs interrupted (a whole run took %lld ms)\n", interrupted,
      static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(whole).count()));

  // Once more to the end: exactly the complete copies.
  const std::vector<std::string> left = CheckOutput();
  pid = Start(console_);
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  std::vector<std::string> expected;
  for (const std::string& name : names_) expected.push_back("EXTERN/output/" + name);
  std::vector<std::string> output;
  for (const std::string& file : s_.Files())
    if (file.rfind("EXTERN/output/", 0) == 0) output.push_back(file);
  EXPECT_EQ(output, expected);
  EXPECT_TRUE(CheckOutput().empty());
  const std::string console = s_.Read("console");
  for (const std::string& name : left) {
    std::string notice = "\nRemoved an interrupted copy: ";
    notice += s_.root();
    notice += "/EXTERN/output/";
    notice += name.substr(0, name.size() - 1) + "\\032";  // its Ctrl-Z, as the console shows it
    notice += "\n";
    EXPECT_NE(console.find(notice), std::string::npos) << name;
  }
  std::string end = "\n";
  end += std::to_string(kBulletins);
  end += " Messages have been copied to \\quessel\\extern\\output";
  EXPECT_EQ(s_.Read("EXTERN/QORVA.REP"), Report(end));
}

INSTANTIATE_TEST_SUITE_P(Proc, InterruptTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("WithoutProc") : std::string("WithProc");
                         });

}  // namespace
}  // namespace qorva::testing
