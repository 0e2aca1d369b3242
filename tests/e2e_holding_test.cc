// End-to-end runs of the real binary. The holding area and UNDO on a real store: held, purged,
// restored byte for byte, and killed mid-run.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "actions/holding.h"
#include "days/days.h"
#include "e2e.h"
#include "station.h"

namespace qorva::testing {
namespace {

namespace fs = std::filesystem;

// ---- Holding and UNDO ------------------------------------------------------------------------

// Every entry of the bulletin directories with its kind, mode and content, and each
// file's modification time.
std::map<std::string, std::string> BulletinState(const Station& s) {
  // Keyed by the path below the station root, such as bulls/0/a, so two states compare with a
  // plain ==.
  std::map<std::string, std::string> state;
  for (const auto& [rel, what] : Snapshot(s.root())) {
    // Only regular files count. Directories and links are passed over, so a comparison of two
    // states does not see an empty directory that was added or left behind.
    if (rel.rfind("bulls/", 0) != 0 || what.rfind("file ", 0) != 0) continue;
    struct stat st;
    ::lstat((s.root() + "/" + rel).c_str(), &st);
    // The nanoseconds are not zero-padded, so this text serves for equality only, not for
    // ordering.
    state[rel] = what + " mtime " + std::to_string(st.st_mtim.tv_sec) + "." +
                 std::to_string(st.st_mtim.tv_nsec);
  }
  return state;
}

// The run directories of the holding area, oldest first.
std::vector<std::string> Runs(const Station& s) {
  std::vector<std::string> runs;
  // With the error code the iterator does not throw when EXTERN/deleted cannot be opened. The loop
  // then runs zero times and the result is empty, which callers read as nothing held.
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(s.root() + "/EXTERN/deleted", ec))
    runs.push_back(e.path().filename().string());
  // Directory order is unspecified. Run names start with a fixed-width time stamp, as in
  // 20200101T000000.000000Z-1, so byte order is time order.
  std::sort(runs.begin(), runs.end());
  return runs;
}

// A store of bulletins for N0DE and others, old and new, of several modes and times.
void HoldingStore(const Station& s) {
  s.Write("EXTERN/QORVA.CFG", "30\n");
  const char* const rels[] = {"bulls/0/a", "bulls/0/sub/deep/b", "bulls/3/c", "bulls/3/d",
                              "bulls/9/e"};
  int i = 0;
  for (const char* rel : rels) {
    // Entries 0, 2 and 4 (a, c and e) are for N0DE, which is what TO N0DE must take; HKEEP goes by
    // the dates instead.
    const bool mine = i % 2 == 0;
    s.Write(rel, Bulletin("G4ABC", mine ? "N0DE" : "OTHER",
                          i < 3 ? DateAged(100, 200) : DateAged(-3, 10), rel));
    const std::string path = s.root() + "/" + rel;
    ::chmod(path.c_str(), i % 2 ? 0600 : 0640);
    // Access time first, modification time second. Each file gets its own, with nonzero
    // nanoseconds, so a restore that kept whole seconds only would fail: bulls/3/c (i = 2) gets
    // 1500000002.123456789. This has to follow the write, which sets the time itself.
    const timespec times[2] = {{1600000000 + i, 0}, {1500000000 + i, 123456789}};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
    ++i;
  }
}

// Each command gets a fresh station and four runs in a fixed order: delete, UNDO PREVIEW, UNDO,
// and UNDO again. Each run is checked against the store and holding area that the one before it
// left.
TEST(e2e, HoldingDeletesThenUndoGivesTheStoreBackByteForByte) {
  for (const std::vector<std::string>& words :
       std::vector<std::vector<std::string>>{{"TO", "N0DE"}, {"HKEEP"}}) {
    SCOPED_TRACE(words[0]);
    Station s;
    HoldingStore(s);
    const auto before = BulletinState(s);
    Outcome del = RunChecked(s, Station::Args("G4ABC", "G4ABC", words));
    ASSERT_EQ(del.run.status, 1);
    // The removed set drives the loops and counts below; were it empty, they would pass without
    // checking a single bulletin.
    ASSERT_FALSE(del.removed.empty());
    // The report is what it was before bulletins were held.
    EXPECT_EQ(
        del.run.report,
        Report(words[0] == "TO" ? DeletedToText(static_cast<int>(del.removed.size()), "N0DE")
                                : DeletedOlderText(static_cast<int>(del.removed.size()), 30)));
    const std::vector<std::string> runs = Runs(s);
    // Fatal on purpose, because runs[0] is used from here on.
    ASSERT_EQ(runs.size(), 1u);
    for (const std::string& rel : del.removed) {
      // A held bulletin keeps its path below the run's directory, so bulls/0/a becomes
      // EXTERN/deleted/<run>/bulls/0/a.
      const std::string held = "EXTERN/deleted/" + runs[0] + "/" + rel;
      // The saved state reads "file <mode> <content> mtime ...", with the mode in decimal. For
      // mode 0640 that is "file 416 ...": the search from 5 finds the blank at 8 and the content
      // starts at 9. Taking as many bytes as the held copy has leaves out the mtime part.
      EXPECT_EQ(s.Read(held),
                before.at(rel).substr(before.at(rel).find(' ', 5) + 1, s.Read(held).size()))
          << held;
    }
    const std::string log = s.Read("EXTERN/QORVA.LOG");
    EXPECT_NE(log.find(" event=run command=" + words[0] + " "), std::string::npos) << log;
    // The log's run= value and the directory name are the same identifier, which ties a log line
    // to its held files.
    EXPECT_NE(log.find("run=" + runs[0] + " event=held path=" + s.root() + "/"), std::string::npos);

    // The preview has to come before the real UNDO, which empties the run it would name.
    Outcome preview = RunChecked(s, Station::Args("G4ABC", "G4ABC", {"UNDO", "PREVIEW"}));
    EXPECT_EQ(preview.run.status, 1);
    EXPECT_TRUE(preview.removed.empty());
    Options back;  // what UNDO puts back
    // RunChecked reports any added path outside its allowed list, and bulletins coming back under
    // bulls/ are such paths. Only this run gets the exemption, so the preview still fails if it
    // restores something.
    back.also_written = del.removed;
    Outcome undo = RunChecked(s, Station::Args("G4ABC", "G4ABC", {"UNDO"}), back);
    EXPECT_EQ(undo.run.status, 1);
    std::string restored, would;
    // The set iterates in byte order, and the report is expected to name the bulletins in that
    // same order.
    for (const std::string& rel : del.removed) {
      restored += "\nRestored " + s.root() + "/" + rel;
      would += "\nWould restore " + s.root() + "/" + rel;
    }
    const std::string n = std::to_string(del.removed.size());
    EXPECT_EQ(preview.run.report, Report(would + "\n" + n + " Messages would be restored"));
    EXPECT_EQ(undo.run.report, Report(restored + "\n" + n + " Messages have been restored"));
    // Covers content, mode and modification time, as BulletinState records all three.
    EXPECT_EQ(BulletinState(s), before);
    EXPECT_NE(s.Read("EXTERN/QORVA.LOG").find(" event=restored path="), std::string::npos);

    // The run is undone: a second UNDO finds nothing more.
    Outcome again = RunChecked(s, Station::Args("G4ABC", "G4ABC", {"UNDO"}));
    EXPECT_EQ(again.run.report, Report("\nNothing is held: there is no deletion to undo"));
    EXPECT_EQ(BulletinState(s), before);
  }
}

// Two runs are planted in the holding area, one long expired and one a minute old, and a single
// command shows which of them the purge takes and whether its own delete is held.
TEST(e2e, HoldingOldRunsArePurgedAndHoldingCanBeTurnedOff) {
  struct Case {
    std::string config;
    std::vector<std::string> words;
    // purged tells whether the old run is gone afterwards; held tells whether this command's own
    // bulletin, bulls/1/m, turns up in some run.
    bool purged, held;
    std::string purge_line, size_line;
  };
  const std::string old_run = "20200101T000000.000000Z-1";
  // Seconds are turned into microseconds. Taking a minute off the current time keeps this run well
  // inside the 7 days whenever the test is run.
  const std::string fresh_run =
      RunId(Instant{(static_cast<int64_t>(::time(nullptr)) - 60) * 1000000, 0}, 2);
  // The planted files hold 3 bytes ("old") and 4 bytes ("new!"). The size line is printed after
  // the purge and before this run's delete: case one leaves 4 bytes, the preview still counts all
  // 7, and hold-days = 0 purges even the fresh run and leaves 0.
  const Case cases[] = {
      {"7\n",
       {"TO", "N0DE"},
       true,
       true,
       "Purged from the holding area @: 1 run, 1 bulletin, 3 bytes (held more than 7 days)",
       "Holding area @: 1 run, 1 bulletin, 4 bytes; deletes are held 7 days"},
      {"7\n",
       {"TO", "N0DE", "PREVIEW"},
       false,
       false,
       "Would purge from the holding area @: 1 run, 1 bulletin, 3 bytes (held more than 7 days)",
       "Holding area @: 2 runs, 2 bulletins, 7 bytes; deletes are held 7 days"},
      {"7\nhold-days = 0  # as before\n",
       {"TO", "N0DE"},
       true,
       false,
       "Purged from the holding area @: 2 runs, 2 bulletins, 7 bytes (holding is off)",
       "Holding area @: 0 runs, 0 bulletins, 0 bytes; deletes are not held (hold-days = 0)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config + c.words.back());
    Station s;
    s.Write("EXTERN/QORVA.CFG", c.config);
    s.Write("EXTERN/deleted/" + old_run + "/bulls/0/old", "old");
    s.Write("EXTERN/deleted/" + fresh_run + "/bulls/0/new", "new!");
    s.Write("bulls/1/m", Bulletin("G4ABC", "N0DE", "01-Jan", "Mine"));
    Outcome o = RunChecked(s, Station::Args("G4ABC", "G4ABC", c.words));
    EXPECT_EQ(o.run.status, 1);
    const std::string area = s.dir() + "deleted";
    // Puts the area's path in place of the '@'. The text must contain one, since replace throws
    // when find gives npos. It works on a copy, so the case stays as it was.
    auto named = [&](std::string text) { return text.replace(text.find('@'), 1, area); };
    // Built up in place: gcc 12 at -O3 warns (-Wrestrict) on a literal put before a
    // temporary string.
    std::string lines = "\n";
    lines += named(c.purge_line);
    lines += "\n\n";
    lines += named(c.size_line);
    lines += "\n";
    lines += kScanStart;
    // One search for the joined lines also fixes their order: purge, then size, then the start of
    // the scan.
    EXPECT_NE(o.run.console.find(lines), std::string::npos) << o.run.console;
    EXPECT_EQ(s.Exists("EXTERN/deleted/" + old_run), !c.purged);
    const std::vector<std::string> runs = Runs(s);
    // The name of the run this command makes is not known beforehand, so every run is searched.
    // With no runs left the answer is false.
    const bool held = std::any_of(runs.begin(), runs.end(), [&](const std::string& run) {
      return s.Exists("EXTERN/deleted/" + run + "/bulls/1/m");
    });
    EXPECT_EQ(held, c.held);
    // With holding off the bulletin is still deleted, just without a held copy; only PREVIEW
    // leaves it in place.
    EXPECT_EQ(s.Exists("bulls/1/m"), c.words.back() == "PREVIEW");
  }
}

TEST(e2e, HoldingABulletinThatCannotBeHeldIsNotDeleted) {
  Station s;
  s.Write("EXTERN/QORVA.CFG", "7\n");
  // A regular file on this path keeps the holding directory from being made, so each hold fails.
  // The rule under test is that a bulletin is deleted only once it is held.
  s.Write("EXTERN/deleted", "a file where the holding area should be");
  s.Write("bulls/0/a", Bulletin("G4ABC", "N0DE", "01-Jan", "Mine"));
  s.Write("bulls/0/b", Bulletin("G4ABC", "N0DE", "01-Jan", "Mine too"));
  Outcome o = RunChecked(s, Station::Args("G4ABC", "G4ABC", {"TO", "N0DE"}));
  EXPECT_EQ(o.run.status, 1);
  EXPECT_EQ(o.run.report, Report(DeletedToText(0, "N0DE") + "\n2 Messages could not be deleted"));
  EXPECT_TRUE(o.removed.empty());
  // The search stops after "cannot be held", leaving the reason that follows unchecked.
  EXPECT_NE(o.run.console.find("\nDelete failed: " + s.root() + "/bulls/0/a (cannot be held"),
            std::string::npos)
      << o.run.console;
  EXPECT_NE(s.Read("EXTERN/QORVA.LOG")
                .find(" event=failed path=" + s.root() + "/bulls/0/a action=hold why="),
            std::string::npos);
}

// Wherever the kill lands, each bulletin must be in exactly one place, the store or the holding
// area, with its bytes intact.
TEST(e2e, HoldingKilledMidRunLosesNothingAndHoldsNothingTwice) {
  constexpr int kBulletins = 3000;
  // The fixed seed repeats the same delays on every run, though where each kill lands still
  // depends on the machine.
  std::mt19937 rng(7);
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    Station s;
    s.Write("EXTERN/QORVA.CFG", "7\n");
    std::map<std::string, std::string> bytes;
    for (int i = 0; i < kBulletins; ++i) {
      // Every third bulletin goes one level deeper: 12 becomes bulls/2/sub/m12 and 13 becomes
      // bulls/3/m13. The number in the name keeps paths unique.
      const std::string rel =
          "bulls/" + std::to_string(i % 10) + (i % 3 ? "/" : "/sub/") + "m" + std::to_string(i);
      bytes[rel] = Bulletin("G4ABC", "N0DE", "01-Jan", rel);
      s.Write(rel, bytes[rel]);
    }
    // Spawned by hand because the test needs the process id while the program is still running.
    std::vector<std::string> args = {s.program(), "1", "G4ABC", "3", "G4ABC", "TO", "N0DE"};
    std::vector<char*> argv;
    // The pointers refer into the strings of args, which must stay unchanged until the spawn.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // Changes the directory in the child only; the test's own stays as it is.
    posix_spawn_file_actions_addchdir_np(&actions, s.root().c_str());
    pid_t pid;
    // Fatal on failure, since pid would have no usable value for the kill below.
    ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // Waits 5 to 64 ms. If the program has already ended, its id stays reserved until waitpid, so
    // the signal cannot reach another process.
    std::this_thread::sleep_for(std::chrono::milliseconds(5 + rng() % 60));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    size_t held = 0;
    for (const auto& [rel, data] : bytes) {
      int places = s.Exists(rel) ? 1 : 0;
      EXPECT_TRUE(!s.Exists(rel) || s.Read(rel) == data) << rel;
      for (const std::string& run : Runs(s)) {
        const std::string at = "EXTERN/deleted/" + run + "/" + rel;
        if (!s.Exists(at)) continue;
        ++places;
        ++held;
        EXPECT_EQ(s.Read(at), data) << at;
      }
      // 0 would mean a bulletin was lost, 2 that it was held and left in the store, or held in two
      // runs.
      EXPECT_EQ(places, 1) << rel;
    }
    // Printed rather than checked, because the number depends on timing.
    std::printf("round %d: %zu of %d held when the run was killed\n", round, held, kBulletins);
  }
}

TEST(e2e, HoldingTheRunLogEscapesNamesAndRefusesALink) {
  Station s;
  s.Write("EXTERN/QORVA.CFG", "7\n");
  // The 'n' ends the hex escape, as it is no hex digit. In the log the control byte is expected as
  // octal \001, the quotes with backslashes, and the whole path in quotes.
  s.Write("bulls/0/bad\x01name \"q\"", Bulletin("G4ABC", "N0DE", "01-Jan", "Mine"));
  Outcome o = RunChecked(s, Station::Args("G4ABC", "G4ABC", {"TO", "N0DE"}));
  EXPECT_EQ(o.run.status, 1);
  const std::string log = s.Read("EXTERN/QORVA.LOG");
  EXPECT_NE(log.find("path=\"" + s.root() + "/bulls/0/bad\\001name \\\"q\\\"\""), std::string::npos)
      << log;
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 3);  // run, held, end

  // A link in the log's place is not followed: the run goes on without its log.
  s.Write("outside", "not the log");
  // The old log has to go first, because create_symlink fails on a path that exists.
  fs::remove(s.root() + "/EXTERN/QORVA.LOG");
  fs::create_symlink(s.root() + "/outside", s.root() + "/EXTERN/QORVA.LOG");
  // The first run deleted its bulletin, so this one gives the second run something to delete and
  // count.
  s.Write("bulls/0/again", Bulletin("G4ABC", "N0DE", "01-Jan", "Mine"));
  Outcome linked = RunChecked(s, Station::Args("G4ABC", "G4ABC", {"TO", "N0DE"}));
  EXPECT_EQ(linked.run.report, Report(DeletedToText(1, "N0DE")));
  EXPECT_NE(linked.run.console.find("\nCannot write the run log " + s.dir() + "QORVA.LOG"),
            std::string::npos)
      << linked.run.console;
  EXPECT_EQ(s.Read("outside"), "not the log");
}

}  // namespace
}  // namespace qorva::testing
