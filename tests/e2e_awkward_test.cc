// End-to-end runs of the real binary. Awkward entries, repeated runs, FIX, and a start with the standard streams closed.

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
#include "station.h"
#include "e2e.h"

namespace qorva::testing {
namespace {

namespace fs = std::filesystem;

// ---- Awkward entries -----------------------------------------------------------------------

TEST(e2e, AwkwardEmptyShortAndTypeYAfterAMatchAreNotTouched) {
  // Each of these follows a bulletin that the command acts on; none of them may inherit
  // its recipient or its date.
  const std::string y = "Y 12 N0DE G4ABC Weekly net\r\nBody\r\n";
  // `act` is the mark expected on a1's step, 'D' for deleted and 'C' for copied; `end` is the
  // closing count of the report. Both counts are 1, so a second hit from a2 to a5 would fail the
  // case.
  struct Case {
    std::vector<std::string> words;
    std::string end;
    char act;
  };
  const Case cases[] = {
      {{"TO", "N0DE"}, DeletedToText(1, "N0DE"), 'D'},
      {{"COPY", "N0DE"}, CopiedText(1), 'C'},
      {{"HKEEP"}, DeletedOlderText(1, 0), 'D'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words[0]);
    Station s;
    s.Write("EXTERN/QORVA.CFG", "0");
    const std::string r = s.root() + "/bulls/4/";
    // 00-Jan is the lowest day number of the year-blind scale: older than any today.
    s.Write("bulls/4/a1", Bulletin("G4ABC", "N0DE", "00-Jan", "For the node"));
    // The names put these four after a1 in the scan. a3 breaks off right after its "To  :" label,
    // a2 is empty and a5 is one letter, so a recipient or date still held from a1 would show up as
    // an extra hit.
    s.Write("bulls/4/a2", "");
    s.Write("bulls/4/a3", "From: G4ABC\r\nTo  :");
    s.Write("bulls/4/a4", y);
    s.Write("bulls/4/a5", "F");
    Outcome o = RunChecked(s, Station::Args("G4ABC", "G4ABC", c.words));
    // HKEEP names each bulletin it keeps for want of a date.
    const char kept = c.words[0] == "HKEEP" ? 'U' : '\0';
    // a4 gets no mark even under HKEEP: type Y is counted apart from the undated ones, which is
    // why the notice below expects 1 and 3 rather than 4 in one group.
    const std::vector<Step> steps = {
        {r + "a1", c.act}, {r + "a2", kept}, {r + "a3", kept}, {r + "a4"}, {r + "a5", kept}};
    EXPECT_EQ(o.run.status, 1);
    // The leading 4 is not the bulletin's own number, 12; it fits a4's place as the fourth entry
    // scanned. "N0DE @G4ABC" has 11 characters, and 29 dashes bring it to 40.
    EXPECT_EQ(o.run.report,
              Report("\n4 N0DE @G4ABC" + std::string(29, '-') + " Weekly net" + c.end));
    // HKEEP tells of the type-Y file and the three without a date it could read.
    EXPECT_EQ(o.run.console, Banner(s, 0) + o.run.holding + ScanConsole(steps) +
                                 (c.words[0] == "HKEEP" ? UnagedNotice(1, 3) : "\n"));
    EXPECT_EQ(o.removed, c.act == 'D' ? Files{"bulls/4/a1"} : Files{});
    if (c.act == 'C') {
      EXPECT_EQ(s.Read("EXTERN/output/a1"), s.Read("bulls/4/a1"));
    }
    // a4 names N0DE as its recipient, yet TO N0DE lists it in the report and leaves the file as it
    // was.
    EXPECT_EQ(s.Read("bulls/4/a4"), y);
  }
}

// Entries in a bulletin directory are either links, which must be passed over, or plain files
// whose names hold shell syntax, which must be handled as ordinary names.
TEST(e2e, AwkwardLinksPointingOutsideAndShellCharacters) {
  Station s;
  s.Write("EXTERN/QORVA.CFG", "7");
  const std::string r = s.root() + "/bulls/";
  // The linked files are addressed to N0DE, so following either link would change the count of 5
  // expected from TO N0DE.
  const std::string secret = Bulletin("G4ABC", "N0DE", "01-Jan", "Outside the store");
  s.Write("outside/secret", secret);
  s.Write("outside/dir/inner", secret);
  s.MakeDir("bulls/4");
  fs::create_symlink(s.root() + "/outside/secret", r + "4/0file-link");
  // A relative target resolves from the directory holding the link, so from bulls/4 this reaches
  // outside/dir below the root.
  fs::create_symlink("../../outside/dir", r + "4/0dir-link");
  // If a shell ever expanded one of these names, a file would appear: PWNED, PWNED2 or PWNED3 from
  // the touch commands, or c from the redirection. The loop at the end of the test looks for them.
  const std::vector<std::string> odd = {"a name with blanks", "x;touch PWNED", "$(touch PWNED2)",
                                        "`touch PWNED3`", "b > c & d"};
  for (const std::string& name : odd)
    s.Write("bulls/4/" + name, Bulletin("G4ABC", "N0DE", "01-Jan", name));

  // TEST never dumps the linked file, though its name comes first.
  Outcome test = RunChecked(s, Station::Args("G4ABC", "G4ABC", {"TEST"}));
  EXPECT_EQ(test.run.status, 1);
  EXPECT_EQ(test.run.report, Report("\nBody line.\n\nTo        = N0DE\nDate      = 01-Jan"
                                    "\nFile Path = " +
                                    r + "4/$(touch PWNED2)"));

  Outcome to = RunChecked(s, Station::Args("G4ABC", "G4ABC", {"TO", "N0DE"}));
  std::vector<Step> steps;
  Files removed;
  // This is byte order, not the order in `odd`: '$' is 0x24, '`' is 0x60, then come a, b and x.
  // The two links have no step because they must appear neither on the console nor in the list.
  for (const char* name :
       {"$(touch PWNED2)", "`touch PWNED3`", "a name with blanks", "b > c & d", "x;touch PWNED"}) {
    steps.push_back({r + "4/" + name, 'D'});
    removed.insert(std::string("bulls/4/") + name);
  }
  EXPECT_EQ(to.run.status, 1);
  EXPECT_EQ(to.run.report, Report(DeletedToText(5, "N0DE")));
  EXPECT_EQ(to.run.console, Banner(s, 7) + to.run.holding + ScanConsole(steps) + "\n");
  // The list still names the five bulletins that the run deleted, since it records what was found
  // before the scan acted on it.
  EXPECT_EQ(s.Read("EXTERN/QORVA.TMP"), ListFile(steps));
  EXPECT_EQ(to.removed, removed);
  EXPECT_EQ(s.Read("outside/secret"), secret);
  EXPECT_EQ(s.Read("outside/dir/inner"), secret);
  EXPECT_TRUE(fs::is_symlink(r + "4/0file-link"));
  EXPECT_TRUE(fs::is_symlink(r + "4/0dir-link"));
  for (const char* trace : {"PWNED", "PWNED2", "PWNED3", "EXTERN/PWNED", "bulls/4/c"})
    EXPECT_FALSE(s.Exists(trace)) << trace;
}

// A link standing in for the numbered directory is followed, unlike a link found among the
// bulletins inside one. COPY suits this check: a deletion would show in RunChecked's snapshot as
// disk2/m, which lies outside bulls/ and would fail there.
TEST(e2e, AwkwardLinkedBulletinDirectoryIsWalked) {
  // The operator may keep a whole bulletin directory elsewhere.
  Station s;
  s.Write("EXTERN/QORVA.CFG", "7");
  s.Write("disk2/m", Bulletin("G4ABC", "N0DE", "01-Jan", "Elsewhere"));
  s.MakeDir("bulls");
  fs::create_symlink("../disk2", s.root() + "/bulls/7");
  Outcome o = RunChecked(s, Station::Args("G4ABC", "G4ABC", {"COPY", "N0DE"}));
  // The step shows the path by way of bulls/7, not the place in disk2 where the file really lies.
  const std::vector<Step> steps = {{s.root() + "/bulls/7/m", 'C'}};
  EXPECT_EQ(o.run.report, Report(CopiedText(1)));
  EXPECT_EQ(o.run.console, Banner(s, 7) + o.run.holding + ScanConsole(steps) + "\n");
  EXPECT_EQ(s.Read("EXTERN/output/m"), s.Read("disk2/m"));
}

// ---- Repeated runs and FIX ------------------------------------------------------------------

TEST(e2e, RepeatTwoRunsRewriteTheList) {
  Station s;
  s.Write("EXTERN/QORVA.CFG", "7");
  // A list left by an older run: none of it may be scanned again.
  s.Write("EXTERN/QORVA.TMP", Crlf(s.root() + "/bulls/0/gone\n" + s.root() + "/outside/secret\n"));
  s.Write("outside/secret", Bulletin("G4ABC", "N0DE", "01-Jan", "Outside"));
  // `first` is the scan with m04 present and marked 'D'; `second` is the same scan without it, 11
  // entries instead of 12.
  std::vector<Step> first, second;
  for (int i = 0; i < 12; ++i) {
    char name[8];
    // Two digits keep name order and number order the same: m02 sorts before m10, where m2 would
    // not. The steps can then be built in loop order.
    std::snprintf(name, sizeof name, "m%02d", i);
    bool hit = i == 4;
    s.Write(std::string("bulls/8/") + name,
            Bulletin("G4ABC", hit ? "N0DE" : "OTHER", "01-Jan", name));
    first.push_back({s.root() + "/bulls/8/" + name, hit ? 'D' : '\0'});
    if (!hit) second.push_back({s.root() + "/bulls/8/" + name});
  }
  const auto args = Station::Args("G4ABC", "G4ABC", {"TO", "N0DE"});
  Outcome one = RunChecked(s, args);
  EXPECT_EQ(one.run.report, Report(DeletedToText(1, "N0DE")));
  EXPECT_EQ(one.run.console, Banner(s, 7) + one.run.holding + ScanConsole(first) + "\n");
  EXPECT_EQ(s.Read("EXTERN/QORVA.TMP"), ListFile(first));
  EXPECT_EQ(one.removed, Files{"bulls/8/m04"});

  // Two further runs show that the result settles: the count drops to 0 and the list is rebuilt
  // with 11 entries, not appended to. `removed` also covers the holding area, so an empty set
  // means nothing left that either.
  for (int run = 0; run < 2; ++run) {
    Outcome again = RunChecked(s, args);
    EXPECT_EQ(again.run.status, 1);
    EXPECT_EQ(again.run.report, Report(DeletedToText(0, "N0DE")));
    EXPECT_EQ(again.run.console, Banner(s, 7) + again.run.holding + ScanConsole(second) + "\n");
    EXPECT_EQ(s.Read("EXTERN/QORVA.TMP"), ListFile(second));
    EXPECT_EQ(again.removed, Files{});
  }
  // The stale list named this file and it is addressed to N0DE, so a run that trusted the old list
  // would have deleted it.
  EXPECT_TRUE(s.Exists("outside/secret"));
}

// Position counts the whole argument list. HKEEP's FIX is at 6, so words[0] is at 5 and the third
// word, after TO N0DE, is at 7. The echo must change the console alone: report and removals are
// the same with FIX or without.
TEST(e2e, FixEchoesEachEntryOnlyFromPositionSeven) {
  struct Case {
    std::vector<std::string> words;
    bool echo;
  };
  const Case cases[] = {
      {{"TO", "N0DE", "FIX"}, true},
      {{"TO", "N0DE", "fix"}, true},
      {{"TO", "N0DE"}, false},
      {{"HKEEP", "FIX"}, false},  // at position 6
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    Station s;
    // The bulletins' dates carry no year, and 400 days is longer than a year, so HKEEP is expected
    // to delete none of them.
    s.Write("EXTERN/QORVA.CFG", "400");
    const std::string r = s.root() + "/bulls/";
    s.Write("bulls/0/a", Bulletin("G4ABC", "OTHER", "01-Jan", "One"));
    s.Write("bulls/0/b", Bulletin("G4ABC", "N0DE", "01-Jan", "Two"));
    s.Write("bulls/6/c d", Bulletin("G4ABC", "OTHER", "01-Jan", "Three"));
    Outcome o = RunChecked(s, Station::Args("G4ABC", "G4ABC", c.words));
    bool to = c.words[0] == "TO";
    const std::vector<Step> steps = {{r + "0/a"}, {r + "0/b", to ? 'D' : '\0'}, {r + "6/c d"}};
    EXPECT_EQ(o.run.status, 1);
    EXPECT_EQ(o.run.report, Report(to ? DeletedToText(1, "N0DE") : DeletedOlderText(0, 400)));
    EXPECT_EQ(o.run.console, Banner(s, 400) + o.run.holding + ScanConsole(steps, c.echo) + "\n");
    EXPECT_EQ(o.removed, to ? Files{"bulls/0/b"} : Files{});
  }
}

// Started with its standard descriptors closed, the program must not let the files it
// opens take their numbers: the console would land in the report or the lock file.
TEST(e2e, ClosedStandardStreamsLeaveTheFilesAlone) {
  // The program is spawned directly here because its descriptors must be closed, so RunChecked's
  // general checks do not run and the files are compared one by one.
  Station s;
  s.Write("EXTERN/QORVA.CFG", "7");
  // A type-Y bulletin puts a line in the report during the scan, ahead of the closing count.
  s.Write("bulls/0/a", "Y 1 ALL G4ABC Listed\r\n");
  s.Write("bulls/0/b", Bulletin("G4ABC", "N0DE", "01-Jan", "Two"));
  // Enough entries that the echoed paths fill the console's buffer while the report is open.
  std::vector<Step> steps = {{s.root() + "/bulls/0/a"}, {s.root() + "/bulls/0/b"}};
  // Four-digit names from 1000 to 1399 sort in number order, so the 400 steps match the order of
  // the list.
  for (int i = 1000; i < 1400; ++i) {
    s.Write("bulls/1/" + std::to_string(i), Bulletin("G4ABC", "OTHER", "01-Jan", "Other"));
    steps.push_back({s.root() + "/bulls/1/" + std::to_string(i)});
  }
  std::vector<std::string> args = Station::Args("G4ABC", "G4ABC", {"TO", "N0DE", "FIX"});
  args.insert(args.begin(), s.program());
  std::vector<char*> argv;
  // argv holds pointers into the strings of `args`, so `args` must not be changed or destroyed
  // before the spawn. The closing null marks the end of the array.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::string drive = "QORVA_DRIVE_C=" + s.root() + "/drive_c";
  // The environment holds this one variable and no PATH; posix_spawn takes argv[0] as a path and
  // does not search for it.
  char* envp[] = {drive.data(), nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // These actions run in the child, in the order added, before the program starts; the test's own
  // streams and working directory stay as they are.
  for (int fd = 0; fd <= 2; ++fd) posix_spawn_file_actions_addclose(&actions, fd);
  posix_spawn_file_actions_addchdir_np(&actions, s.root().c_str());
  pid_t pid;
  ASSERT_EQ(::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp), 0);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  // Waiting for the exit comes before the reads below, so they see the finished report and list.
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);

  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  // The whole report is compared, so a single echoed path written into it would fail the test.
  EXPECT_EQ(
      s.Read("EXTERN/QORVA.REP"),
      Report("\n1 ALL @G4ABC------------------------------ Listed" + DeletedToText(1, "N0DE")));
  EXPECT_FALSE(s.Exists("EXTERN/QORVA.LCK"));  // the lock is on bulls/ itself
  EXPECT_EQ(s.Read("EXTERN/QORVA.TMP"), ListFile(steps));
  EXPECT_FALSE(s.Exists("bulls/0/b"));
}

}  // namespace
}  // namespace qorva::testing
