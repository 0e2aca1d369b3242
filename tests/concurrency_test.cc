// Runs on one store at the same time: the store lock makes them take turns, each run is
// whole, and together they delete exactly what each one was asked to.
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <latch>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/file_system.h"
#include "platform/hook_runner.h"
#include "posix/posix.h"
#include "run/run.h"
#include "station.h"
#include "testing/string_console.h"

namespace {

namespace fs = std::filesystem;
using qorva::testing::Bulletin;
using qorva::testing::ReportHeader;
using qorva::testing::Station;

std::string Wipe(size_t width) {
  return std::string(width, '\b') + std::string(width, ' ') + std::string(width, '\b');
}

// What one run's console shows, when it shows one whole run.
struct Seen {
  bool whole = false;
  int entries = 0;  // list entries it scanned
  int actions = 0;  // deletes or copies it made
  std::string why;  // what is wrong, when not whole
};

const std::string kBanner = "\nTarnquist:  ";
const std::string kWaiting =
    "\nAnother run holds the store: waiting up to 60 seconds for it to finish";

// The console of a whole scanning run: banner, the notice of a wait for the lock when the
// run had to wait, day limit, the list being built, then for entry k its counter, the
// action notice with its wipe when it acted, and the backspaces that erase the counter;
// then the closing line break. Nothing else, nothing interleaved.
Seen ParseConsole(const std::string& text, const std::string& action) {
  Seen seen;
  const std::string limit = "\nHKEEP Day Limit => 0";
  const std::string rest = "Building File List..." + std::string(21, '\b') +
                           std::string(21, ' ') + "\nSearching Bulletins ";
  const bool waited = text.compare(0, kBanner.size() + kWaiting.size(), kBanner + kWaiting) == 0;
  std::string head = kBanner + (waited ? kWaiting : "") + limit;
  // TO and HKEEP size the holding area first, as the runs before them left it.
  const std::string purged = "\nPurged from the holding area ";
  if (text.compare(head.size(), purged.size(), purged) == 0) {
    const std::string last = "; deletes are held 7 days\n";
    const size_t end = text.find(last, head.size());
    if (end != std::string::npos && text.find("\nHolding area ", head.size()) < end)
      head = text.substr(0, end + last.size());
  }
  head += rest;
  if (text.compare(0, head.size(), head) != 0) {
    seen.why = "the console does not begin with the banner and the list texts: " + text.substr(0, 300);
    return seen;
  }
  if (text.back() != '\n') {
    seen.why = "the console does not end with a line break";
    return seen;
  }
  const std::string acted = action + Wipe(action.size());
  size_t at = head.size();
  for (int k = 1; at < text.size() - 1; ++k) {
    std::string counter = std::to_string(k);
    if (text.compare(at, counter.size(), counter) != 0) {
      seen.why = "entry " + counter + " is not where it belongs";
      return seen;
    }
    at += counter.size();
    if (text.compare(at, acted.size(), acted) == 0) {
      at += acted.size();
      ++seen.actions;
    }
    std::string erase(counter.size(), '\b');
    if (text.compare(at, erase.size(), erase) != 0) {
      seen.why = "entry " + counter + " is not erased";
      return seen;
    }
    at += erase.size();
    seen.entries = k;
  }
  seen.whole = true;
  return seen;
}

struct Planned {
  std::vector<std::string> words;
  std::string action;          // the console notice of its action
  std::set<std::string> acts;  // the bulletins it deletes or copies
  std::string end_text;        // the report's last line, without the count
  bool deletes = true;
};

TEST(ConcurrencyTest, SimultaneousRunsTakeTurnsAndDeleteExactlyTheirShare) {
  Station station;
  // The hook runs inside the lock: it logs its start and end, and takes its time, so the
  // runs overlap unless something makes them wait for each other.
  const std::string log = station.dir() + "hook.log";
  station.Write("EXTERN/bstart.com", "#!/bin/sh\necho start $$ >> '" + log +
                                         "'\nsleep 0.2\necho end $$ >> '" + log + "'\n");
  fs::permissions(station.dir() + "bstart.com", fs::perms::owner_all);
  station.Write("EXTERN/QORVA.CFG", "0\r\n");

  const std::vector<std::string> to_nodes{"GB7AAA", "GB7BBB", "GB7CCC", "GB7DDD"};
  const std::string copy_node = "GB7EEE";
  std::map<std::string, std::string> store;  // relative path -> bytes
  std::map<std::string, std::set<std::string>> by_node;
  int serial = 0;
  // Ahead of today by a few days is new for a limit of 0, and stays new if the runs cross
  // midnight; the old ones are old whatever the day.
  const std::string young = qorva::testing::DateAged(-5, -4);
  const std::string aged = qorva::testing::DateAged(10, 200);
  auto add = [&](const std::string& to, const std::string& date) {
    ++serial;
    std::string rel = "bulls/" + std::to_string(serial % 10) + "/" +
                      (serial % 3 == 0 ? "sub/" : "") + "M" + std::to_string(serial);
    store[rel] = Bulletin("G4XYZ", to, date, "Run " + std::to_string(serial));
    by_node[to].insert(rel);
  };
  for (int i = 0; i < 12; ++i) {
    for (const std::string& node : to_nodes) add(node, young);
    add(copy_node, young);
    if (i % 2 == 0) add("ALL", aged);
    add("ALL", young);
  }
  for (const auto& [rel, bytes] : store) station.Write(rel, bytes);

  std::vector<Planned> plan;
  for (const std::string& node : to_nodes) {
    plan.push_back({{"TO", node},
                    " Found & Deleting",
                    by_node[node],
                    " Messages to " + node + " has been deleted"});
  }
  std::set<std::string> old;
  for (const auto& [rel, bytes] : store)
    if (bytes.find(aged) != std::string::npos) old.insert(rel);
  plan.push_back({{"COPY", copy_node},
                  " Copying Message...",
                  by_node[copy_node],
                  " Messages have been copied to \\quessel\\extern\\output",
                  false});
  plan.push_back(
      {{"HKEEP"}, " Found & Deleting", old, " Messages older than 0 days have been deleted"});

  std::vector<Station::Result> results(plan.size());
  {
    std::latch start(static_cast<std::ptrdiff_t>(plan.size()));
    std::vector<std::thread> runs;
    for (size_t i = 0; i < plan.size(); ++i) {
      runs.emplace_back([&, i] {
        start.arrive_and_wait();
        results[i] = station.Run(Station::Args("GB7ST", "GB7ST", plan[i].words));
      });
    }
    for (std::thread& t : runs) t.join();
  }

  // Every run completed, and its console shows one whole run with its own share.
  std::vector<Seen> seen(plan.size());
  for (size_t i = 0; i < plan.size(); ++i) {
    SCOPED_TRACE(plan[i].words[0] + (plan[i].words.size() > 1 ? " " + plan[i].words[1] : ""));
    EXPECT_EQ(results[i].status, 1);
    EXPECT_EQ(results[i].errors, "");
    seen[i] = ParseConsole(results[i].console, plan[i].action);
    EXPECT_TRUE(seen[i].whole) << seen[i].why;
    EXPECT_EQ(seen[i].actions, static_cast<int>(plan[i].acts.size()));
  }
  ASSERT_FALSE(::testing::Test::HasFailure());

  // The runs took turns: each one scanned the store as the runs before it left it. Order
  // them by what they found; a run that copies leaves the count for the next.
  std::vector<size_t> order;
  std::set<size_t> left;
  for (size_t i = 0; i < plan.size(); ++i) left.insert(i);
  int present = static_cast<int>(store.size());
  std::vector<size_t> last_group;  // the runs that may have been the last
  while (!left.empty()) {
    std::vector<size_t> here, deleting;
    for (size_t i : left)
      if (seen[i].entries == present)
        (plan[i].deletes && seen[i].actions > 0 ? deleting : here).push_back(i);
    ASSERT_LE(deleting.size(), 1u) << "two runs scanned the same " << present << " bulletins";
    ASSERT_FALSE(here.empty() && deleting.empty()) << "no run scanned " << present << " bulletins";
    here.insert(here.end(), deleting.begin(), deleting.end());
    last_group = here;
    for (size_t i : here) {
      order.push_back(i);
      left.erase(i);
      if (plan[i].deletes) present -= seen[i].actions;
    }
  }

  // The report is the last run's, whole.
  std::string report = station.Read("EXTERN/QORVA.REP");
  bool matched = false;
  for (size_t i : last_group) {
    matched |=
        report == ReportHeader() + "\r\n" + std::to_string(plan[i].acts.size()) + plan[i].end_text;
  }
  EXPECT_TRUE(matched) << report;
  // So is the list it scanned.
  std::string list = station.Read("EXTERN/QORVA.TMP");
  EXPECT_EQ(std::count(list.begin(), list.end(), '\n'), seen[order.back()].entries);

  // Exactly the union of the deletions is gone; the copies are all there.
  std::set<std::string> remaining, copies;
  for (const auto& [rel, bytes] : store) remaining.insert(rel);
  for (const Planned& p : plan)
    for (const std::string& rel : p.acts) {
      if (p.deletes)
        remaining.erase(rel);
      else
        copies.insert("EXTERN/output/" + rel.substr(rel.rfind('/') + 1));
    }
  std::set<std::string> bulls, output;
  for (const std::string& f : station.Files()) {
    if (f.rfind("bulls/", 0) == 0) bulls.insert(f);
    if (f.rfind("EXTERN/output/", 0) == 0) output.insert(f);
  }
  EXPECT_EQ(bulls, remaining);
  EXPECT_EQ(output, copies);

  // The hooks ran one at a time too: start and end of one run, then the next.
  std::istringstream lines(station.Read("EXTERN/hook.log"));
  std::vector<std::string> events;
  for (std::string line; std::getline(lines, line);) events.push_back(line);
  ASSERT_EQ(events.size(), 2 * plan.size());
  std::set<std::string> pids;
  for (size_t i = 0; i < events.size(); i += 2) {
    ASSERT_EQ(events[i].rfind("start ", 0), 0u) << events[i];
    EXPECT_EQ(events[i + 1], "end " + events[i].substr(6)) << "hook runs overlapped";
    pids.insert(events[i]);
  }
  EXPECT_EQ(pids.size(), plan.size());
}

// ---------------------------------------------------------------------------------------
// The busy path, through Run itself with the real file system and a lock held here.

class FixedClock : public qorva::Clock {
 public:
  qorva::Date Today() override { return {15, 6, 2024}; }
  // A second later at every call, as a clock would be: every run gets its own name.
  qorva::Instant Now() override { return {++calls_ * 1000000, 0}; }
  int64_t calls_ = 1781481600;  // 2026-06-15
};

// Records each hook run, and whether the store was locked against others while it ran.
class ProbingHooks : public qorva::HookRunner {
 public:
  ProbingHooks(qorva::FileSystem* fs, std::string lock) : fs_(fs), lock_(std::move(lock)) {}
  qorva::Status Run(const std::string&) override {
    ++runs;
    std::shared_ptr<void> held;
    qorva::Status s = fs_->Lock(lock_, 0, &held);
    locked_during_hook = !s.ok() && s.code() == EWOULDBLOCK;
    return {};
  }
  int runs = 0;
  bool locked_during_hook = false;

 private:
  qorva::FileSystem* fs_;
  std::string lock_;
};

class BusyStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "qorva-busy-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    fs::create_directories(root_ + "/EXTERN");
    fs::create_directories(root_ + "/bulls/0");
    Write("EXTERN/bstart.com", "#!/bin/sh\n");
    fs::permissions(root_ + "/EXTERN/bstart.com", fs::perms::owner_all);
    Write("EXTERN/QORVA.CFG", "7\r\n");
    fs_ = qorva::NewPosixFileSystem();
    hooks_ = std::make_unique<ProbingHooks>(fs_.get(), lock());
    platform_.fs = fs_.get();
    platform_.clock = &clock_;
    platform_.hooks = hooks_.get();
    platform_.console = &console_;
    platform_.getenv = [](const std::string&) { return std::optional<std::string>(); };
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  void Write(const std::string& rel, const std::string& bytes) {
    std::ofstream(root_ + "/" + rel, std::ios::binary) << bytes;
  }
  std::string Read(const std::string& rel) {
    std::ifstream in(root_ + "/" + rel, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  std::string lock() const { return root_ + "/bulls"; }
  int RunTo() {
    platform_.process_id = static_cast<int>(::getpid());  // as the program gives its runs
    return qorva::Run({root_ + "/EXTERN/QORVA", "1", "GB7ST", "3", "GB7ST", "TO", "N1"}, platform_);
  }

  std::string root_;
  std::unique_ptr<qorva::FileSystem> fs_;
  FixedClock clock_;
  std::unique_ptr<ProbingHooks> hooks_;
  qorva::StringConsole console_;
  qorva::Platform platform_;
};

TEST_F(BusyStoreTest, StillHeldAfterTheWaitEndsWithStatusTwoAndLeavesTheReportAlone) {
  for (bool earlier_report : {false, true}) {
    SCOPED_TRACE(earlier_report ? "with an earlier report" : "with no report yet");
    if (earlier_report) Write("EXTERN/QORVA.REP", "the holder's report");
    std::shared_ptr<void> held;
    ASSERT_TRUE(fs_->Lock(lock(), 0, &held).ok());
    console_ = qorva::StringConsole();
    platform_.lock_wait_seconds = 1;

    EXPECT_EQ(RunTo(), 2);
    const std::string busy =
        kBanner + "\nAnother run holds the store: waiting up to 1 second for it to finish" +
        "\nThe store is busy";
    EXPECT_EQ(console_.text().substr(0, busy.size()), busy);
    EXPECT_NE(console_.text().find(lock()), std::string::npos) << console_.text();
    EXPECT_EQ(fs::exists(root_ + "/EXTERN/QORVA.REP"), earlier_report);
    if (earlier_report) {
      EXPECT_EQ(Read("EXTERN/QORVA.REP"), "the holder's report");
    }
    EXPECT_FALSE(fs::exists(root_ + "/EXTERN/QORVA.TMP"));
    EXPECT_EQ(hooks_->runs, 0);
  }
}

// Two names of the program in one program directory (a copy "qorva" beside "QORVA") lock
// one store: while a run under one name is in its start hook, one under the other finds
// the store busy.
class OtherNameHooks : public qorva::HookRunner {
 public:
  explicit OtherNameHooks(std::function<int()> run_other) : run_other_(std::move(run_other)) {}
  qorva::Status Run(const std::string&) override {
    other_status = run_other_();
    return {};
  }
  int other_status = -1;

 private:
  std::function<int()> run_other_;
};

TEST_F(BusyStoreTest, EveryNameOfTheProgramLocksTheOneStore) {
  qorva::StringConsole other_console;
  qorva::Platform other = platform_;
  other.console = &other_console;
  other.lock_wait_seconds = 0;
  OtherNameHooks hooks([&] {
    return qorva::Run({root_ + "/EXTERN/qorva", "1", "GB7ST", "3", "GB7ST", "HKEEP"}, other);
  });
  platform_.hooks = &hooks;
  EXPECT_EQ(RunTo(), 1);
  EXPECT_EQ(hooks.other_status, 2);
  EXPECT_NE(other_console.text().find("The store is busy"), std::string::npos)
      << other_console.text();
  EXPECT_FALSE(fs::exists(root_ + "/EXTERN/qorva.REP"));
}

// A console that tells when the run has said it waits for the store.
class WaitWatchingConsole : public qorva::StringConsole {
 public:
  void Put(std::string_view text, qorva::Shown shown) override {
    qorva::StringConsole::Put(text, shown);
    if (this->text().find("Another run holds the store") != std::string::npos) Tell();
  }
  std::future<void> Waiting() { return waiting_.get_future(); }
  // Tells anyway, so that a run that never said it waits leaves no one waiting.
  void Tell() {
    if (told_) return;
    told_ = true;
    waiting_.set_value();
  }

 private:
  bool told_ = false;
  std::promise<void> waiting_;
};

TEST_F(BusyStoreTest, WaitsForTheHolderAndKeepsTheLockThroughTheHook) {
  std::shared_ptr<void> held;
  ASSERT_TRUE(fs_->Lock(lock(), 0, &held).ok());
  WaitWatchingConsole console;
  platform_.console = &console;
  // The holder lets go only once the run waits for it, however slow the machine.
  std::thread holder([&held, waiting = console.Waiting()] {
    waiting.wait();
    held.reset();
  });
  platform_.lock_wait_seconds = 30;
  int status = RunTo();
  console.Tell();
  holder.join();

  EXPECT_EQ(status, 1);
  const std::string waiting =
      kBanner + "\nAnother run holds the store: waiting up to 30 seconds for it to finish" +
      "\nHKEEP Day Limit => 7";
  EXPECT_EQ(console.text().substr(0, waiting.size()), waiting);
  EXPECT_EQ(console.text().back(), '\n');
  EXPECT_EQ(console.text().find("store is busy"), std::string::npos) << console.text();
  EXPECT_EQ(Read("EXTERN/QORVA.REP"),
            ReportHeader() + "\r\nNo Bulletins\r\n0 Messages to N1 has been deleted");
  EXPECT_EQ(hooks_->runs, 1);
  EXPECT_TRUE(hooks_->locked_during_hook);
  // Released at the end of the run.
  std::shared_ptr<void> again;
  EXPECT_TRUE(fs_->Lock(lock(), 0, &again).ok());
}

// ---------------------------------------------------------------------------------------
// Threads refused by the system (a limit on processes, say): the run does all its work
// with fewer, down to none, and says so once.

// Refuses every new thread of this process with EAGAIN, as a limit would; other children
// (the start hook) still start.
bool RefuseThreads() {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      // clone3 hides its flags behind a pointer: refused as unknown, so that the C library
      // falls back on clone.
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone3, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
      BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, CLONE_THREAD, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EAGAIN & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog prog = {static_cast<unsigned short>(std::size(filter)), filter};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) == 0;
}

TEST_F(BusyStoreTest, RefusedThreadsLeaveTheWholeRunToFewer) {
  constexpr int kBulletins = 300;
  for (const char* io : {"uring", "threads", "sequential"}) {
    SCOPED_TRACE(io);
    for (int i = 0; i < kBulletins; ++i) {
      fs::create_directories(root_ + "/bulls/" + std::to_string(i % 10) + "/sub");
      Write("bulls/" + std::to_string(i % 10) + (i % 3 ? "/" : "/sub/") + std::to_string(i),
            Bulletin("G4ABC", i % 2 ? "N1" : "N2", "01-Jan", "t"));
    }
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::setenv("QORVA_IO", io, 1);
      if (!RefuseThreads()) ::_exit(10);
      if (RunTo() != 1) ::_exit(11);
      size_t left = 0;
      for (const auto& e : fs::recursive_directory_iterator(root_ + "/bulls"))
        left += e.is_regular_file();
      if (left != kBulletins / 2) ::_exit(12);
      const bool told =
          console_.text().find("\nCould not start every thread (") != std::string::npos;
      if (told != (std::string(io) != "sequential")) ::_exit(13);
      if (Read("EXTERN/QORVA.REP").find("\r\n150 Messages to N1 has been deleted") ==
          std::string::npos)
        ::_exit(14);
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::error_code ec;
    fs::remove_all(root_ + "/bulls", ec);
    fs::create_directories(root_ + "/bulls/0");
  }
}

}  // namespace
