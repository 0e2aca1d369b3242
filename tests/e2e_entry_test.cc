// End-to-end runs of the real binary. Entry: HELP, admission, the configuration and the start hook, as the real binary meets them.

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

// ---- Entry, HELP and admission ------------------------------------------------------------

// HELP's report as the caller gets it, written for any caller with no marker; with no
// command word at all the run is HELP too. (Every spelling is the run's unit tests'.)
TEST(e2e, HelpAnyCaseAnyCallerNoMarkerAndMissingWord) {
  const std::vector<std::vector<std::string>> cases = {
      Station::Args("G4ABC", "G4XYZ", {"help"}),
      {},
  };
  for (const auto& args : cases) {
    Station s;
    s.Write("bulls/1/m", Bulletin("G4ABC", "N0DE", "01-Jan", "Hi"));
    Outcome o = RunChecked(s, args);
    SCOPED_TRACE(::testing::PrintToString(args));
    EXPECT_EQ(o.run.status, 1);
    EXPECT_EQ(o.run.report, Report(kHelp));
    EXPECT_EQ(o.run.console, Banner(s, std::nullopt) + "\n");
    EXPECT_EQ(o.removed, Files{});
    EXPECT_FALSE(s.Exists("EXTERN/QORVA.TMP"));
  }
}

// Outside a station (installed in /usr/bin and found through PATH, say) nothing at all is
// created, whatever the command; the console says where the program looked.
TEST(e2e, OutsideAStationNothingIsCreated) {
  const std::vector<std::vector<std::string>> calls = {
      Station::Args("G4ABC", "G4ABC", {"HELP"}), Station::Args("G4ABC", "G4ABC", {}),
      Station::Args("G4ABC", "G4ABC", {"TO", "N0DE"}), Station::Args("G4ABC", "G4ABC", {"HKEEP"}),
      Station::Args("G4ABC", "G4ABC", {"TEST"})};
  for (const auto& args : calls) {
    SCOPED_TRACE(::testing::PrintToString(args));
    Station s;
    s.Write("bulls/1/m", Bulletin("G4ABC", "N0DE", "01-Jan", "Hi"));
    // A copy where the package puts it, beside no bulls directory of its own.
    s.MakeDir("usr/bin");
    fs::copy_file(BinaryPath(), s.root() + "/usr/bin/qorva");
    fs::permissions(s.root() + "/usr/bin/qorva", fs::perms::owner_all);
    s.Write("usr/bin/qorva.CFG", "0\r\n");
    InstallTraps(s);
    const std::string line = "No bulletin store: " + s.root() +
                             "/usr/bulls is not a directory. The host must call qorva by its "
                             "path inside the station, such as /station/EXTERN/QORVA; see "
                             "qorva(1).\n";
    struct Call {
      std::string program, cwd;
    };
    for (const Call& call : {Call{"qorva", s.root() + "/usr/bin"},  // a bare name: argv[0]
                             Call{s.root() + "/usr/bin/qorva", s.root()}}) {
      auto before = Snapshot(s.root());
      Station::Result r = s.Run(args, {{"PATH", s.root() + "/trap"}}, call.cwd, call.program);
      EXPECT_EQ(r.status, 2) << call.program;
      EXPECT_EQ(r.console, line) << call.program;
      EXPECT_EQ(r.errors, "");
      EXPECT_EQ(Snapshot(s.root()), before) << call.program;
    }
  }
}

// A station whose bulls directory is missing is no station either.
TEST(e2e, StationWithoutBullsDirectoryIsLeftAlone) {
  Station s;
  fs::remove(s.root() + "/bulls");
  s.Write("EXTERN/QORVA.CFG", "7\r\n");
  auto before = Snapshot(s.root());
  Station::Result r = s.Run(Station::Args("G4ABC", "G4ABC", {"HELP"}));
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.console.find("No bulletin store: " + s.root() + "/bulls is not a directory."), 0u)
      << r.console;
  EXPECT_EQ(Snapshot(s.root()), before);
}

// --help and --version alone answer on standard output with exit status 0 and touch no
// file, inside a station or outside one. (Their texts are the run's unit tests'.)
TEST(e2e, HelpAndVersionOptionsTouchNoFile) {
  Station s;
  s.MakeDir("usr/bin");
  fs::copy_file(BinaryPath(), s.root() + "/usr/bin/qorva");
  fs::permissions(s.root() + "/usr/bin/qorva", fs::perms::owner_all);
  for (const std::string& program : {s.program(), s.root() + "/usr/bin/qorva"}) {
    for (const std::string option : {"--help", "--version"}) {
      SCOPED_TRACE(program + " " + option);
      auto before = Snapshot(s.root());
      Station::Result r = s.Run({option}, {}, "", program);
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.errors, "");
      EXPECT_EQ(r.console.rfind(option == "--help" ? "Usage: qorva " : "qorva 1.0.0\n", 0), 0u)
          << r.console;
      EXPECT_EQ(Snapshot(s.root()), before);
    }
  }
}

TEST(e2e, AccessMarkerCallsignsAndUnknownWords) {
  struct Case {
    std::string station, caller, marker, word;
    int status;
    bool admitted;
  };
  const Case cases[] = {
      {"G4ABC", "G4ABC", "", "FOO", 0, true},
      {"g4abc", "G4AbC", "", "foo", 0, true},  // callsigns differ only in case
      {"G4ABC", "G4XYZ", "", "FOO", 1, false},
      {"G4ABC", "G4XYZ", "dos/qorva.asc", "FOO", 0, true},
      {"G4ABC", "G4XYZ", "dos/QORVA.ASC", "FOO", 0, true},
      {"G4ABC", "G4XYZ", "DOS/Qorva.Asc", "FOO", 0, true},
      {"G4ABC", "G4XYZ", "elsewhere/qorva.asc", "FOO", 1, false},
      {"G4ABC", "G4XYZ", "", "TO", 1, false},
      {"G4ABC", "G4XYZ", "", "copy", 1, false},
      {"G4ABC", "G4XYZ", "", "HKEEP", 1, false},
      {"G4ABC", "G4XYZ", "", "Test", 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.station + " " + c.caller + " " + c.marker + " " + c.word);
    Station s;
    s.Write("EXTERN/QORVA.CFG", "0\r\n");
    s.Write("bulls/1/m", Bulletin("G4ABC", "N0DE", "01-Jan", "Hi"));
    if (!c.marker.empty()) s.Write("drive_c/" + c.marker, "");
    Outcome o = RunChecked(s, Station::Args(c.station, c.caller, {c.word, "N0DE"}));
    EXPECT_EQ(o.run.status, c.status);
    EXPECT_EQ(o.run.report, Report(c.admitted ? "" : Refusal(c.station, c.caller)));
    EXPECT_EQ(o.run.console, Banner(s, 0) + "\n");
    EXPECT_EQ(o.removed, Files{});
    EXPECT_FALSE(s.Exists("EXTERN/QORVA.TMP"));
    EXPECT_FALSE(s.Exists("EXTERN/output"));
  }
}

TEST(e2e, NamesRenamedProgramRenamesItsFiles) {
  const std::pair<std::string, std::string> cases[] = {
      {"hkeep.exe", "hkeep"}, {"Bulls", "Bulls"}, {"q.v2.bin", "q.v2"}};
  for (const auto& [program, base] : cases) {
    SCOPED_TRACE(program);
    Station s(program);
    s.Write("EXTERN/" + base + ".CFG", "3");
    s.Write("EXTERN/QORVA.CFG", "99");
    s.Write("bulls/2/m", Bulletin("G4ABC", "N0DE", "01-Jan", "Hi"));
    Options opt;
    opt.base = base;

    Outcome help = RunChecked(s, Station::Args("G4ABC", "G4XYZ", {"HELP"}), opt);
    EXPECT_EQ(help.run.status, 1);
    EXPECT_EQ(help.run.report, Report(kHelp));  // the same text whatever the name
    EXPECT_EQ(help.run.console, Banner(s, 3) + "\n");

    Outcome to = RunChecked(s, Station::Args("G4ABC", "G4ABC", {"TO", "N0DE"}), opt);
    std::vector<Step> steps = {{s.root() + "/bulls/2/m", 'D'}};
    EXPECT_EQ(to.run.status, 1);
    EXPECT_EQ(to.run.report, Report(DeletedToText(1, "N0DE")));
    EXPECT_EQ(to.run.console, Banner(s, 3) + to.run.holding + ScanConsole(steps) + "\n");
    EXPECT_EQ(s.Read("EXTERN/" + base + ".TMP"), ListFile(steps));
    EXPECT_EQ(to.removed, Files{"bulls/2/m"});
    EXPECT_FALSE(s.Exists("EXTERN/QORVA.REP"));
    EXPECT_FALSE(s.Exists("EXTERN/QORVA.TMP"));
  }

  // Installed as a link under a name of its own and started by a path that is not
  // normalised: the names follow the link, not its target.
  Station s;
  fs::create_symlink("QORVA", s.dir() + "QL.exe");
  s.Write("EXTERN/QL.CFG", "4");
  Options opt;
  opt.base = "QL";
  opt.program = "EXTERN/../EXTERN/.//QL.exe";
  Outcome o = RunChecked(s, Station::Args("G4ABC", "G4ABC", {"TO", "N0DE"}), opt);
  EXPECT_EQ(o.run.status, 1);
  EXPECT_EQ(o.run.report, Report("\nNo Bulletins" + DeletedToText(0, "N0DE")));
  EXPECT_EQ(o.run.console, Banner(s, 4) + o.run.holding + ScanConsole({}) + "\n");
  EXPECT_EQ(s.Read("EXTERN/QL.TMP"), "");
  EXPECT_FALSE(s.Exists("EXTERN/QORVA.REP"));
}

TEST(e2e, ConfigDayLimitLine) {
  struct Case {
    std::string content;
    std::optional<int> limit;
    std::string why;  // without a limit; "@" stands for the file's path
  };
  const Case cases[] = {
      {"7\r\n# and 99 on a line of its own would be a setting\r\n", 7, ""},
      {"  +12 \r\nhold-days = 3\r\n", 12, ""},
      // A typing mistake gives no limit: these were 3, 0, 1 and 30.
      {"3O\r\n", std::nullopt, "@: '3O' is not a whole number of days"},
      {"0x1e", std::nullopt, "@: '0x1e' is not a whole number of days"},
      {"1e2", std::nullopt, "@: '1e2' is not a whole number of days"},
      {"  +12 days", std::nullopt, "@: '+12 days' is not a whole number of days"},
      {"30\x1b[2J", std::nullopt, "@: '30\\033[2J' is not a whole number of days"},
      {"\r\n\t-0\r\n", 0, ""},
      // Taken whole: these were 4464, -1 (no limit) and 4.
      {"70000", 70000, ""},
      {"65535", 65535, ""},
      {"65540", 65540, ""},
      {"2147483647", 2147483647, ""},
      {"", std::nullopt, "@ is empty"},
      {" \r\n\t", std::nullopt, "@ is empty"},
      {"seven", std::nullopt, "@ does not begin with a number"},
      {"-3", std::nullopt, "the number in @ is below 0"},
      {"-65522", std::nullopt, "the number in @ is below 0"},  // was 14
      {"-2147483648", std::nullopt, "the number in @ is below 0"},
      {"-99999999999", std::nullopt, "the number in @ is below 0"},  // was 0
      {"2147483648", std::nullopt, "the number in @ is larger than 2147483647"},
      {"999999999999", std::nullopt, "the number in @ is larger than 2147483647"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    Station s;
    s.Write("EXTERN/QORVA.CFG", c.content);
    Outcome o = RunChecked(s, Station::Args("G4ABC", "G4ABC", {"FOO"}));
    std::string why = c.why;
    if (size_t at = why.find('@'); at != std::string::npos)
      why.replace(at, 1, s.dir() + "QORVA.CFG");
    EXPECT_EQ(o.run.status, 0);
    EXPECT_EQ(o.run.report, Report(""));
    EXPECT_EQ(o.run.console, (c.limit ? Banner(s, c.limit) : BannerNone(why)) + "\n");
  }
  Station missing;
  Outcome o = RunChecked(missing, Station::Args("G4ABC", "G4ABC", {"FOO"}));
  EXPECT_EQ(o.run.console, BannerNone(missing.dir() + "QORVA.CFG does not exist") + "\n");
}

// A limit beyond every age deletes nothing, and the report shows it as written.
TEST(e2e, ConfigLargeLimitDeletesNothing) {
  for (const std::string limit : {"65540", "2147483647"}) {
    SCOPED_TRACE(limit);
    Station s;
    s.Write("EXTERN/QORVA.CFG", limit + "\r\n");
    s.Write("bulls/0/old", Bulletin("G4ABC", "N0DE", "00-Jan", "Old"));
    Outcome o = RunChecked(s, Station::Args("G4ABC", "G4ABC", {"HKEEP"}));
    EXPECT_EQ(o.run.status, 1);
    EXPECT_EQ(o.run.report, Report(DeletedOlderText(0, std::stoi(limit))));
    EXPECT_EQ(o.run.console, Banner(s, std::stoi(limit)) + o.run.holding +
                                 ScanConsole({{s.root() + "/bulls/0/old"}}) + "\n");
    EXPECT_EQ(o.removed, Files{});
  }
}

TEST(e2e, ConfigHkeepWithoutLimitTouchesNothing) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "does not exist"},
      {"none", "does not begin with a number"},
      {"-1", "is below 0"},
      {"65535000000", "is larger than 2147483647"},
  };
  for (const auto& [content, why] : cases) {
    SCOPED_TRACE(content);
    Station s;
    if (!content.empty()) s.Write("EXTERN/QORVA.CFG", content);
    s.Write("bulls/0/old", Bulletin("G4ABC", "N0DE", "01-Jan", "Old"));
    Outcome o = RunChecked(s, Station::Args("G4ABC", "G4ABC", {"HKEEP"}));
    const std::string text = "\nNo day limit is set: HKEEP deletes nothing";
    EXPECT_EQ(o.run.status, 1);
    EXPECT_EQ(o.run.report, Report(text));
    EXPECT_NE(o.run.console.find(why + ")\n"), std::string::npos) << o.run.console;
    EXPECT_EQ(o.run.console.substr(o.run.console.size() - text.size() - 1), text + "\n");
    EXPECT_EQ(o.removed, Files{});
    EXPECT_FALSE(s.Exists("EXTERN/QORVA.TMP"));
  }
}

TEST(e2e, ConfigMissingNodeName) {
  const std::vector<std::string> cases[] = {{"TO"}, {"TO", ""}, {"COPY"}, {"COPY", "", "FIX"}};
  for (const auto& words : cases) {
    SCOPED_TRACE(words[0] + std::to_string(words.size()));
    Station s;
    s.Write("EXTERN/QORVA.CFG", "7");
    s.Write("bulls/0/m", Bulletin("G4ABC", "", "01-Jan", "No recipient"));
    Outcome o = RunChecked(s, Station::Args("G4ABC", "G4ABC", words));
    const std::string text = "\nNo node name given: " + words[0] + " needs the node name after it";
    EXPECT_EQ(o.run.status, 2);
    EXPECT_EQ(o.run.report, Report(text));
    EXPECT_EQ(o.run.console, Banner(s, 7) + text + "\n");
    EXPECT_EQ(o.removed, Files{});
    EXPECT_FALSE(s.Exists("EXTERN/QORVA.TMP"));
    EXPECT_FALSE(s.Exists("EXTERN/output"));

    // A refused caller still gets the refusal.
    Outcome refused = RunChecked(s, Station::Args("G4ABC", "G4XYZ", words));
    EXPECT_EQ(refused.run.status, 1);
    EXPECT_EQ(refused.run.report, Report(Refusal("G4ABC", "G4XYZ")));
  }
}

TEST(e2e, HookRunsAfterTheBannerOrIsSkipped) {
  const std::string script =
      "#!/bin/sh\n"
      "echo ran > \"$0.ran\"\n"
      "echo 5 > \"${0%/*}/QORVA.CFG\"\n"
      "printf 'Hook says hi\\n'\n"
      "exit 3\n";
  Options opt;
  opt.also_written = {"EXTERN/bstart.com.ran", "EXTERN/QORVA.CFG"};

  Station s;
  s.Write("EXTERN/bstart.com", script);
  chmod((s.dir() + "bstart.com").c_str(), 0755);
  Outcome o = RunChecked(s, Station::Args("G4ABC", "G4ABC", {"FOO"}), opt);
  EXPECT_EQ(o.run.status, 0);  // the hook's own status plays no part
  EXPECT_EQ(s.Read("EXTERN/bstart.com.ran"), "ran\n");
  // The hook ran before the day limit was read.
  EXPECT_EQ(o.run.console, "\nTarnquist:  Hook says hi\n\nHKEEP Day Limit => 5\n");
  EXPECT_EQ(o.run.report, Report(""));

  Station plain;
  plain.Write("EXTERN/bstart.com", script);
  chmod((plain.dir() + "bstart.com").c_str(), 0644);
  o = RunChecked(plain, Station::Args("G4ABC", "G4ABC", {"FOO"}), opt);
  EXPECT_EQ(o.run.status, 0);
  EXPECT_FALSE(plain.Exists("EXTERN/bstart.com.ran"));
  EXPECT_FALSE(plain.Exists("EXTERN/QORVA.CFG"));
  EXPECT_EQ(o.run.console, Banner(plain, std::nullopt) + "\n");
}

// The program ignores SIGPIPE for itself; the hook starts with every signal at its
// default and none blocked, so that a pipeline in it ends quietly.
TEST(e2e, HookStartsWithDefaultSignals) {
  const std::string script =
      "#!/bin/sh\n"
      "PATH=/usr/bin:/bin\n"
      "grep -E '^Sig(Blk|Ign):' /proc/self/status > \"$0.sig\"\n"
      "{ yes | head -n1; } > \"$0.out\" 2>&1\n";
  Options opt;
  opt.also_written = {"EXTERN/bstart.com.sig", "EXTERN/bstart.com.out"};
  Station s;
  s.Write("EXTERN/bstart.com", script);
  chmod((s.dir() + "bstart.com").c_str(), 0755);
  Outcome o = RunChecked(s, Station::Args("G4ABC", "G4ABC", {"FOO"}), opt);
  EXPECT_EQ(o.run.status, 0);
  // Signals 1 to 31; the C library keeps the two above them for itself.
  const std::string sig = s.Read("EXTERN/bstart.com.sig");
  unsigned long long blocked = 0, ignored = 0;
  ASSERT_EQ(std::sscanf(sig.c_str(), "SigBlk:\t%llx\nSigIgn:\t%llx", &blocked, &ignored), 2) << sig;
  EXPECT_EQ(blocked & 0x7fffffffull, 0u) << sig;
  EXPECT_EQ(ignored & 0x7fffffffull, 0u) << sig;
  EXPECT_EQ(s.Read("EXTERN/bstart.com.out"), "y\n");
}

}  // namespace
}  // namespace qorva::testing
