// End-to-end runs of the real binary on throw-away station trees: report bytes, console
// texts, exit status and exactly which files remain afterwards.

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

namespace qorva::testing {
namespace {

namespace fs = std::filesystem;

// ---- Expected texts -----------------------------------------------------------------------

const std::string kHelp =
    "\nValid Parameters for Qorva\n"
    "\n/QORVA TO NODE     Will delete ALL bulltins to NODE"
    "\n/QORVA COPY NODE   Will copy all NODE bulletins to \\extern\\output"
    "\n/QORVA HKEEP       deletes all messages older than speicified amount of days"
    "\n                   Specified in qorva.cfg (Ues with care!)"
    "\n/QORVA TEST        Used to check compatibility with your system"
    "\n/QORVA TO NODE FIX If you encounter problems try this to find the bad file"
    "\n\nqorva 1.0.0, bulletin housekeeping;"
    " PREVIEW after TO NODE, COPY NODE or HKEEP shows what it would do";

std::string Refusal(const std::string& station, const std::string& caller) {
  return "\nStation callsign is " + station + " Your callsign is " + caller +
         "\nSorry you are not authorised to use this facility";
}

// The end lines of a scan: a line break, then the count and its text.
std::string CountLine(int n, const std::string& text) {
  std::string line = "\n";
  line += std::to_string(n);
  line += text;
  return line;
}
std::string CopiedText(int n) {
  return CountLine(n, " Messages have been copied to \\quessel\\extern\\output");
}
std::string DeletedToText(int n, const std::string& node) {
  return CountLine(n, " Messages to " + node + " has been deleted");
}
std::string DeletedOlderText(int n, int limit) {
  return CountLine(n, " Messages older than " + std::to_string(limit) + " days have been deleted");
}

// The console up to the end of the day-limit line; `limit` empty means no configuration
// file.
std::string Banner(const Station& s, std::optional<int> limit, const std::string& base = "QORVA") {
  return "\nTarnquist:  \nHKEEP Day Limit => " +
         (limit ? std::to_string(*limit) : "none (" + s.dir() + base + ".CFG does not exist)");
}

// The same for a configuration file that gives no limit, saying `why`.
std::string BannerNone(const std::string& why) {
  return "\nTarnquist:  \nHKEEP Day Limit => none (" + why + ")";
}

const std::string kScanStart = "Building File List..." + std::string(21, '\b') +
                               std::string(21, ' ') + "\nSearching Bulletins ";

// ---- Running and the invariant ---------------------------------------------------------------

// Every entry below `root` (directories too, links not followed) with its kind, mode and
// content or link target.
std::map<std::string, std::string> Snapshot(const std::string& root) {
  std::map<std::string, std::string> tree;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    std::string rel = it->path().lexically_relative(root).string();
    fs::file_status st = it->symlink_status();
    std::string mode = std::to_string(static_cast<int>(st.permissions()));
    if (fs::is_symlink(st)) {
      tree[rel] = "link " + fs::read_symlink(it->path()).string();
    } else if (fs::is_directory(st)) {
      tree[rel] = "dir " + mode;
    } else if (it->file_size() > (1 << 20)) {  // the program itself: its size will do
      tree[rel] = "file " + mode + " size " + std::to_string(it->file_size());
    } else {
      std::ifstream in(it->path(), std::ios::binary);
      tree[rel] = "file " + mode + " " + std::string(std::istreambuf_iterator<char>(in), {});
    }
  }
  return tree;
}

// Programs a shell would find for the old command lines; each one leaves a trace.
void InstallTraps(const Station& s) {
  if (s.Exists("trap")) return;
  for (const char* name : {"del", "DEL", "dir", "DIR", "copy", "COPY", "cmd", "command.com", "rm",
                           "cp", "ls", "find", "sh"}) {
    std::string rel = std::string("trap/") + name;
    s.Write(rel, "#!/bin/sh\necho \"$0 $*\" >> " + s.root() + "/TRAPPED\n");
    chmod((s.root() + "/" + rel).c_str(), 0755);
  }
}

struct Options {
  std::string base = "QORVA";          // the program's base name
  std::string cwd;                     // relative to the root; "" is the root
  std::set<std::string> also_written;  // further paths the run may add or change
  std::string program;                 // the path started, when not the installed one
};

struct Outcome {
  Station::Result run;
  std::set<std::string> removed;  // paths below the root that are gone afterwards
};

// Runs the program and checks what holds for every run: nothing on standard error, no
// command interpreter used, nothing removed outside the bulletin directories, and
// nothing written but the report, the list, the lock, output/ and qorva.out.
Outcome RunChecked(const Station& s, const std::vector<std::string>& args,
                   const Options& opt = {}) {
  InstallTraps(s);
  auto before = Snapshot(s.root());
  Outcome o;
  std::string cwd = opt.cwd.empty() ? s.root() : s.root() + "/" + opt.cwd;
  o.run = s.Run(args, {{"PATH", s.root() + "/trap"}}, cwd, opt.program);
  o.run.report = s.Read("EXTERN/" + opt.base + ".REP");
  auto after = Snapshot(s.root());

  EXPECT_EQ(o.run.errors, "");
  EXPECT_FALSE(s.Exists("TRAPPED")) << s.Read("TRAPPED");
  for (const auto& [rel, what] : before) {
    if (after.count(rel)) continue;
    o.removed.insert(rel);
    bool in_bulletins = rel.size() > 8 && rel.compare(0, 6, "bulls/") == 0 && rel[6] >= '0' &&
                        rel[6] <= '9' && rel[7] == '/';
    // What UNDO puts back, and the purge, leave the holding area.
    bool held = rel.compare(0, 15, "EXTERN/deleted/") == 0;
    EXPECT_TRUE((in_bulletins && what.compare(0, 5, "file ") == 0) || held) << "removed: " << rel;
  }
  std::string prefix = "EXTERN/" + opt.base;
  std::set<std::string> allowed = {
      prefix + ".REP", prefix + ".TMP",  prefix + ".LOG",
      "EXTERN/output", "EXTERN/deleted", (opt.cwd.empty() ? "" : opt.cwd + "/") + "qorva.out"};
  allowed.insert(opt.also_written.begin(), opt.also_written.end());
  for (const auto& [rel, what] : after) {
    auto was = before.find(rel);
    if (was != before.end() && was->second == what) continue;
    EXPECT_TRUE(allowed.count(rel) || rel.compare(0, 14, "EXTERN/output/") == 0 ||
                rel.compare(0, 15, "EXTERN/deleted/") == 0)
        << (was == before.end() ? "added: " : "changed: ") << rel;
  }
  return o;
}

using Files = std::set<std::string>;

// ---- Entry, HELP and admission ------------------------------------------------------------

TEST(e2e, HelpAnyCaseAnyCallerNoMarkerAndMissingWord) {
  const std::vector<std::vector<std::string>> cases = {
      Station::Args("G4ABC", "G4XYZ", {"HELP"}),
      Station::Args("G4ABC", "G4XYZ", {"help"}),
      Station::Args("G4ABC", "G4ABC", {"HeLp", "N0DE", "FIX"}),
      Station::Args("G4ABC", "G4XYZ", {}),    // no command word
      Station::Args("G4ABC", "G4XYZ", {""}),  // an empty one
      {"1", "G4ABC"},                         // positions 4 and 5 missing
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

// --help and --version alone print their text on standard output, exit 0 and touch no
// file, inside a station or outside one.
TEST(e2e, HelpAndVersionOptionsTouchNoFile) {
  Station s;
  s.MakeDir("usr/bin");
  fs::copy_file(BinaryPath(), s.root() + "/usr/bin/qorva");
  fs::permissions(s.root() + "/usr/bin/qorva", fs::perms::owner_all);
  const std::string version =
      "qorva 1.0.0\nCopyright (c) 2026 The qorva project\n"
      "This is free software under the MIT licence: see /usr/share/doc/qorva/copyright.\n";
  for (const std::string& program : {s.program(), s.root() + "/usr/bin/qorva"}) {
    for (const std::string option : {"--help", "--version"}) {
      SCOPED_TRACE(program + " " + option);
      auto before = Snapshot(s.root());
      Station::Result r = s.Run({option}, {}, "", program);
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.errors, "");
      if (option == "--version") {
        EXPECT_EQ(r.console, version);
      } else {
        EXPECT_EQ(r.console.rfind(
                      "Usage: qorva ANY STATION ANY CALLER [COMMAND [NODE] [FIX | PREVIEW]]\n", 0),
                  0u)
            << r.console;
        EXPECT_NE(r.console.find("qorva(1)"), std::string::npos);
      }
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

// ---- TO and COPY ------------------------------------------------------------------------------

TEST(e2e, ToNestedStoreCaseInsensitiveWithDistribution) {
  Station s;
  s.Write("EXTERN/QORVA.CFG", "7");
  const std::string r = s.root() + "/bulls/";
  s.Write("bulls/0/b", Bulletin("G4ABC", "n0de", "01-Jan", "Lower case"));
  s.Write("bulls/0/a", Bulletin("G4ABC", "OTHER", "01-Jan", "Not for us"));
  s.Write("bulls/0/sub/c", Bulletin("G4ABC", "N0DE@#ESS.GBR.EU", "02-Feb 1200", "Distribution"));
  s.Write("bulls/0/sub/deeper/d", Bulletin("G4ABC", "N0DEX", "01-Jan", "Longer name"));
  s.Write("bulls/0/sub/deeper/e", Bulletin("G4ABC", "N0De @ WW", "01-Jan", "Blank then at"));
  s.Write("bulls/0/sub/b2", Bulletin("G4ABC", "@N0DE", "01-Jan", "At first"));
  s.Write("bulls/0/zz/f", Bulletin("G4ABC", "XN0DE", "01-Jan", "Suffix"));
  s.Write("bulls/3/g", Bulletin("G4ABC", "N0DE", "01-Jan", "Three"));
  s.Write("bulls/9/x/y/z/h", Bulletin("G4ABC", "N0DE@ALL", "01-Jan", "Deep"));
  s.MakeDir("bulls/5/empty");
  Outcome o = RunChecked(s, Station::Args("G4ABC", "G4ABC", {"to", "N0de"}));

  // Own files first in byte order, then subdirectories in byte order, directories 0 to 9.
  const std::vector<Step> steps = {
      {r + "0/a"},          {r + "0/b", 'D'},       {r + "0/sub/b2"},
      {r + "0/sub/c", 'D'}, {r + "0/sub/deeper/d"}, {r + "0/sub/deeper/e", 'D'},
      {r + "0/zz/f"},       {r + "3/g", 'D'},       {r + "9/x/y/z/h", 'D'},
  };
  EXPECT_EQ(o.run.status, 1);
  EXPECT_EQ(o.run.report, Report(DeletedToText(5, "N0de")));
  EXPECT_EQ(o.run.console, Banner(s, 7) + o.run.holding + ScanConsole(steps) + "\n");
  EXPECT_EQ(s.Read("EXTERN/QORVA.TMP"), ListFile(steps));
  EXPECT_EQ(o.removed, (Files{"bulls/0/b", "bulls/0/sub/c", "bulls/0/sub/deeper/e", "bulls/3/g",
                              "bulls/9/x/y/z/h"}));
  EXPECT_TRUE(s.Exists("bulls/9/x/y/z"));  // directories stay
}

TEST(e2e, CopyTwiceCopiesAgainAndLeavesBulletins) {
  Station s;
  s.Write("EXTERN/QORVA.CFG", "7");
  const std::string r = s.root() + "/bulls/";
  // Copies are byte for byte: CR, lone CR and Ctrl-Z stay as they are.
  const std::string m1 = Bulletin("G4ABC", "N0DE", "01-Jan", "One", "a\rb\r\n\x1Atail\n");
  const std::string m2 = Bulletin("G4ABC", "n0de@WW", "01-Jan", "Two", "");
  s.Write("bulls/1/m1", m1);
  s.Write("bulls/1/other", Bulletin("G4ABC", "OTHER", "01-Jan", "Other"));
  s.Write("bulls/5/deep/m2", m2);
  s.MakeDir("work");
  Options opt;
  opt.cwd = "work";
  const std::vector<Step> steps = {{r + "1/m1", 'C'}, {r + "1/other"}, {r + "5/deep/m2", 'C'}};
  const std::string log = "Copied " + r + "5/deep/m2 to " + s.dir() + "output/m2\r\n";

  ASSERT_FALSE(s.Exists("EXTERN/output"));
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    if (run == 1) s.Write("EXTERN/output/m1", "an earlier copy");
    Outcome o = RunChecked(s, Station::Args("G4ABC", "G4ABC", {"COPY", "N0DE"}), opt);
    EXPECT_EQ(o.run.status, 1);
    EXPECT_EQ(o.run.report, Report(CopiedText(2)));
    EXPECT_EQ(o.run.console, Banner(s, 7) + o.run.holding + ScanConsole(steps) + "\n");
    EXPECT_EQ(o.removed, Files{});
    EXPECT_EQ(s.Read("EXTERN/output/m1"), m1);
    EXPECT_EQ(s.Read("EXTERN/output/m2"), m2);
    EXPECT_EQ(s.Read("work/qorva.out"), log);
    EXPECT_FALSE(s.Exists("qorva.out"));
    std::set<std::string> copies;
    for (const auto& entry : fs::directory_iterator(s.dir() + "output"))
      copies.insert(entry.path().filename().string());
    EXPECT_EQ(copies, (Files{"m1", "m2"}));  // no temporary left behind
  }
}

// Bulletins of one file name in different directories each keep their copy; a copy an
// earlier run left is replaced.
TEST(e2e, CopySameNameFromTwoDirectoriesKeepsBoth) {
  Station s;
  s.Write("EXTERN/QORVA.CFG", "7");
  const std::string r = s.root() + "/bulls/";
  const std::string one = Bulletin("G4ABC", "N0DE", "01-Jan", "One");
  const std::string two = Bulletin("G4ABC", "N0DE", "02-Jan", "Two");
  const std::string three = Bulletin("G4ABC", "N0DE", "03-Jan", "Three");
  s.Write("bulls/1/1001", one);
  s.Write("bulls/2/1001", two);
  s.Write("bulls/2/deep/1001", three);
  s.Write("EXTERN/output/1001", "an earlier run's copy");
  s.Write("EXTERN/output/1001.3", "an earlier run's copy");
  Outcome o = RunChecked(s, Station::Args("G4ABC", "G4ABC", {"COPY", "N0DE"}));
  EXPECT_EQ(o.run.status, 1);
  EXPECT_EQ(o.run.report, Report(CopiedText(3)));
  EXPECT_EQ(o.run.console,
            Banner(s, 7) +
                ScanConsole({{r + "1/1001", 'C'}, {r + "2/1001", 'C'}, {r + "2/deep/1001", 'C'}}) +
                "\n");
  EXPECT_EQ(s.Read("EXTERN/output/1001"), one);
  EXPECT_EQ(s.Read("EXTERN/output/1001.2"), two);
  EXPECT_EQ(s.Read("EXTERN/output/1001.3"), three);
  EXPECT_EQ(s.Read("qorva.out"), "Copied " + r + "2/deep/1001 to " + s.dir() + "output/1001.3\r\n");
}

// The longest names have no room for ".2": the second copy's name is cut short for it,
// on every run, and the copy log names it.
TEST(e2e, CopyOfTheLongestNamesTakesASuffixAllTheSame) {
  for (size_t length : {254u, 255u}) {
    SCOPED_TRACE(length);
    Station s;
    s.Write("EXTERN/QORVA.CFG", "7");
    const std::string name(length, 'n');
    const std::string one = Bulletin("G4ABC", "N0DE", "01-Jan", "One");
    const std::string two = Bulletin("G4ABC", "N0DE", "02-Jan", "Two");
    s.Write("bulls/1/" + name, one);
    s.Write("bulls/2/" + name, two);
    for (int run = 0; run < 2; ++run) {
      Outcome o = RunChecked(s, Station::Args("G4ABC", "G4ABC", {"COPY", "N0DE"}));
      EXPECT_EQ(o.run.status, 1);
      EXPECT_EQ(o.run.report, Report(CopiedText(2)));
      EXPECT_EQ(s.Read("EXTERN/output/" + name), one);
      EXPECT_EQ(s.Read("EXTERN/output/" + std::string(253, 'n') + ".2"), two);
      EXPECT_EQ(s.Read("qorva.out"), "Copied " + s.root() + "/bulls/2/" + name + " to " + s.dir() +
                                         "output/" + std::string(253, 'n') + ".2\r\n");
    }
  }
}

// A bulletin named like a temporary copy keeps its copy: the next COPY does not take it
// for what an interrupted copy left.
TEST(e2e, CopyOfABulletinNamedLikeATemporaryOneIsKept) {
  Station s;
  s.Write("EXTERN/QORVA.CFG", "7");
  const std::string one = Bulletin("G4ABC", "N0DE", "01-Jan", "One");
  s.Write("bulls/1/.qorva-copy-123", one);
  for (int run = 0; run < 2; ++run) {
    Outcome o = RunChecked(s, Station::Args("G4ABC", "G4ABC", {"COPY", "N0DE"}));
    EXPECT_EQ(o.run.status, 1);
    EXPECT_EQ(o.run.report, Report(CopiedText(1)));
    EXPECT_EQ(o.run.console.find("interrupted"), std::string::npos) << o.run.console;
    EXPECT_EQ(s.Read("EXTERN/output/.qorva-copy-123"), one);
  }
}

// A copy that fails is told after the end text.
TEST(e2e, CopyFailuresAreCountedInTheReport) {
  Station s;
  s.Write("EXTERN/QORVA.CFG", "7");
  s.Write("EXTERN/output", "a file where the directory belongs");
  s.Write("bulls/1/a", Bulletin("G4ABC", "N0DE", "01-Jan", "One"));
  s.Write("bulls/1/b", Bulletin("G4ABC", "N0DE", "01-Jan", "Two"));
  Outcome o = RunChecked(s, Station::Args("G4ABC", "G4ABC", {"COPY", "N0DE"}));
  EXPECT_EQ(o.run.status, 1);
  EXPECT_EQ(o.run.report, Report(CopiedText(0) + "\n2 Messages could not be copied"));
  EXPECT_EQ(s.Read("EXTERN/output"), "a file where the directory belongs");
  EXPECT_FALSE(s.Exists("qorva.out"));
}

// `text` with every `root` in it written ROOT, for runs in two stations to compare.
std::string Rooted(std::string text, const std::string& root) {
  for (size_t at = text.find(root); at != std::string::npos; at = text.find(root, at))
    text.replace(at, root.size(), "ROOT");
  return text;
}

// Many copies at once, as the read-ahead paths make them, tell and name everything as one
// copy after another does: bulletins of one name in several directories (their ".2",
// ".3" names), an output name another run's file holds (replaced) and one a directory
// holds (every copy to it fails, in the middle of the others, and leaves it as it was).
// Each run is compared with the same station copied on QORVA_IO=sequential, on a
// terminal and in plain lines.
TEST(e2e, ManyCopiesAtOnceAreToldAndNamedAsOneAfterAnother) {
  struct Told {
    std::string console, errors, report, copy_log, run_log;
    std::map<std::string, std::string> output;  // name: bytes
    int status = -1;
  };
  auto run = [](bool sequential, bool terminal) {
    Station s;
    s.Write("EXTERN/QORVA.CFG", "7");
    for (int i = 0; i < 1200; ++i) {
      // Names repeat across the directories; a fifth of the bulletins are not for the node.
      const std::string dir = "bulls/" + std::to_string(i % 10) + (i % 7 == 0 ? "/sub/" : "/");
      std::string name = "m";
      name.append(std::to_string(i % 97));
      if (i % 5 != 4) name.append("-").append(std::to_string(i));  // most are unique
      std::string body = "copy ";
      body.append(std::to_string(i));
      s.Write(dir + name, Bulletin("G4ABC", i % 9 == 8 ? "OTHER" : "N0DE", "01-Jan", body));
    }
    // One after another in the list, so that each is named while the one before is copied.
    for (const char* dir : {"a/", "b/", "c/", "d/"}) {
      s.Write("bulls/1/" + std::string(dir) + "dup", Bulletin("G4ABC", "N0DE", "01-Jan", dir));
      s.Write("bulls/2/" + std::string(dir) + "taken", Bulletin("G4ABC", "N0DE", "01-Jan", dir));
    }
    s.Write("EXTERN/output/dup", "an earlier run's copy");
    s.MakeDir("EXTERN/output/taken/kept");
    std::map<std::string, std::string> env;
    if (sequential) env["QORVA_IO"] = "sequential";
    Station::Result r =
        s.Run(Station::Args("G4ABC", "G4ABC", {"COPY", "N0DE"}), env, "", "", terminal);
    Told t;
    t.status = r.status;
    // The closing line and the end of the run log tell how long the run took.
    const std::regex seconds("[0-9]+\\.[0-9]+ seconds|seconds=[0-9.]+");
    t.console = std::regex_replace(Rooted(r.console, s.root()), seconds, "SECONDS");
    t.errors = Rooted(r.errors, s.root());
    t.report = r.report.empty() ? s.Read("EXTERN/QORVA.REP") : r.report;
    t.copy_log = Rooted(s.Read("qorva.out"), s.root());
    std::istringstream log(s.Read("EXTERN/QORVA.LOG"));
    for (std::string line; std::getline(log, line);) {
      const size_t event = line.find(" event=");
      if (event != std::string::npos)
        t.run_log +=
            std::regex_replace(Rooted(line.substr(event), s.root()), seconds, "SECONDS") + "\n";
    }
    for (const auto& entry : fs::directory_iterator(s.dir() + "output")) {
      const std::string name = entry.path().filename().string();
      t.output[name] = entry.is_directory() ? "(a directory)" : s.Read("EXTERN/output/" + name);
    }
    EXPECT_TRUE(s.Exists("EXTERN/output/taken/kept"));
    return t;
  };
  for (bool terminal : {true, false}) {
    SCOPED_TRACE(terminal ? "terminal" : "plain");
    const Told at_once = run(false, terminal);
    const Told one_by_one = run(true, terminal);
    EXPECT_EQ(at_once.status, 1);
    EXPECT_EQ(at_once.status, one_by_one.status);
    EXPECT_EQ(at_once.console, one_by_one.console);
    EXPECT_EQ(at_once.errors, one_by_one.errors);
    EXPECT_EQ(at_once.report, one_by_one.report);
    EXPECT_EQ(at_once.copy_log, one_by_one.copy_log);
    EXPECT_EQ(at_once.run_log, one_by_one.run_log);
    EXPECT_EQ(at_once.output, one_by_one.output);
    // What the sequential path does, as it always did: the suffixes, the earlier run's
    // copy replaced, and the name a directory holds refused to every copy meant for it.
    EXPECT_NE(at_once.output.at("dup").find("a/"), std::string::npos);
    EXPECT_NE(at_once.output.at("dup.2").find("b/"), std::string::npos);
    EXPECT_NE(at_once.output.at("dup.3").find("c/"), std::string::npos);
    EXPECT_NE(at_once.output.at("dup.4").find("d/"), std::string::npos);
    EXPECT_EQ(at_once.output.at("taken"), "(a directory)");
    EXPECT_EQ(at_once.output.count("taken.2"), 0u);
    const std::string& told = at_once.console;
    size_t failures = 0;
    for (size_t at = told.find("Copy failed: ROOT/EXTERN/output/taken: Is a directory");
         at != std::string::npos; at = told.find("Copy failed: ROOT/EXTERN/output/taken", at + 1))
      ++failures;
    EXPECT_EQ(failures, 4u) << told;
    EXPECT_NE(at_once.report.find("\n4 Messages could not be copied"), std::string::npos);
  }
}

// Runs `run` with every file the program writes limited to `bytes` (none with 0), and
// SIGXFSZ ignored, so that a write past the limit fails with EFBIG; the program started
// inherits both.
template <typename Run>
auto WithFileSizeLimit(rlim_t bytes, Run run) {
  if (bytes == 0) return run();
  struct sigaction ignore = {}, was_handled = {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGXFSZ, &ignore, &was_handled);
  rlimit was, limit;
  ::getrlimit(RLIMIT_FSIZE, &was);
  limit = was;
  limit.rlim_cur = bytes;
  ::setrlimit(RLIMIT_FSIZE, &limit);
  auto result = run();
  ::setrlimit(RLIMIT_FSIZE, &was);
  ::sigaction(SIGXFSZ, &was_handled, nullptr);
  return result;
}

// A list long enough (over 256 KiB) to be read while it is still written (on a machine of
// 12 cores or more; with fewer both sides write it first). Whatever is
// asked, and whichever file fails, the caller and the operator are told what they are
// told when the list is written whole first (QORVA_IO=sequential), and the store ends the
// same; a list that fails part way deletes nothing.
TEST(e2e, ALongListReadAsItIsWrittenIsToldAsIfWrittenFirst) {
  constexpr int kBulletins = 9000;
  struct Told {
    int status = -1;
    std::string console, errors, report;
    Files store;
    size_t list_bytes = 0, report_bytes = 0;
  };
  auto run = [](const std::vector<std::string>& words, bool sequential, bool terminal,
                rlim_t file_limit) {
    Station s;
    s.Write("EXTERN/QORVA.CFG", "7");
    // An earlier run's long list: only after one does the walk run beside the scan.
    s.Write("EXTERN/QORVA.TMP", std::string(300 * 1024, 'x'));
    for (int i = 0; i < kBulletins; ++i) {
      const std::string dir = "bulls/" + std::to_string(i % 10) + (i % 4 == 0 ? "/sub/" : "/");
      const std::string name = "bulletin-" + std::to_string(i);
      if (i % 2 == 0) {  // type Y: a listing line in the report, longer than the entry
        s.Write(dir + name, "Y 12 ALL G4ABC " + std::string(200, 'T') + "\r\nBody\r\n");
      } else {
        s.Write(dir + name, Bulletin("G4ABC", i % 7 == 1 ? "N0DE" : "OTHER", "01-Jan", "t"));
      }
    }
    std::map<std::string, std::string> env;
    if (sequential) env["QORVA_IO"] = "sequential";
    Station::Result r = WithFileSizeLimit(file_limit, [&] {
      return s.Run(Station::Args("G4ABC", "G4ABC", words), env, "", "", terminal);
    });
    Told t;
    t.status = r.status;
    const std::regex seconds("[0-9]+\\.[0-9]+ seconds");
    t.console = std::regex_replace(Rooted(r.console, s.root()), seconds, "SECONDS");
    t.errors = Rooted(r.errors, s.root());
    t.report = Rooted(r.report, s.root());
    t.report_bytes = r.report.size();
    t.list_bytes = s.Read("EXTERN/QORVA.TMP").size();
    for (const std::string& f : s.Files())
      if (f.rfind("bulls/", 0) == 0) t.store.insert(f);
    return t;
  };

  // The sizes the limits fall between.
  const Told whole = run({"TO", "NOMATCH"}, true, false, 0);
  ASSERT_EQ(whole.status, 1);
  ASSERT_GT(whole.list_bytes, 320u * 1024);
  ASSERT_GT(whole.report_bytes, whole.list_bytes + 64 * 1024);
  ASSERT_EQ(whole.store.size(), static_cast<size_t>(kBulletins));
  const rlim_t list_fails = 300 * 1024;                      // past the first 256 KiB read
  const rlim_t report_fails = whole.list_bytes + 32 * 1024;  // the list fits

  struct Case {
    const char* name;
    std::vector<std::string> words;
    bool terminal;
    rlim_t file_limit;
  };
  const Case cases[] = {
      {"deletes, on a terminal", {"TO", "N0DE"}, true, 0},
      {"deletes, in plain lines", {"TO", "N0DE"}, false, 0},
      {"nothing found, on a terminal", {"TO", "NOMATCH"}, true, 0},
      {"every entry echoed, past what is held", {"TO", "NOMATCH", "FIX"}, false, 0},
      {"a preview", {"HKEEP", "PREVIEW"}, false, 0},
      {"the list failing, with deletes to make", {"TO", "N0DE"}, false, list_fails},
      {"the list failing, on a terminal", {"TO", "NOMATCH"}, true, list_fails},
      {"the report failing", {"TO", "NOMATCH"}, false, report_fails},
      {"the report failing, with deletes to make", {"TO", "N0DE"}, true, report_fails},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Told read_as_written = run(c.words, false, c.terminal, c.file_limit);
    const Told written_first = run(c.words, true, c.terminal, c.file_limit);
    EXPECT_EQ(read_as_written.status, written_first.status);
    EXPECT_EQ(read_as_written.console, written_first.console);
    EXPECT_EQ(read_as_written.errors, written_first.errors);
    EXPECT_EQ(read_as_written.report, written_first.report);
    EXPECT_EQ(read_as_written.store, written_first.store);
    if (c.file_limit == list_fails) {
      EXPECT_EQ(read_as_written.status, 2);
      EXPECT_EQ(read_as_written.store, whole.store);
      EXPECT_NE((read_as_written.console + read_as_written.errors)
                    .find("Cannot write the bulletin list ROOT/EXTERN/QORVA.TMP"),
                std::string::npos)
          << read_as_written.console << read_as_written.errors;
    }
  }
}

// ---- PREVIEW -----------------------------------------------------------------------------------

// The bulletins named in a report's "Would delete" or "Would copy" lines.
Files PreviewedPaths(const std::string& report, const std::string& root) {
  Files paths;
  for (const char* prefix : {"\r\nWould delete ", "\r\nWould copy "}) {
    for (size_t at = report.find(prefix); at != std::string::npos;
         at = report.find(prefix, at + 1)) {
      size_t start = at + std::strlen(prefix), end = report.find(" (To ", start);
      paths.insert(report.substr(start + root.size() + 1, end - start - root.size() - 1));
    }
  }
  return paths;
}

// PREVIEW changes nothing, and the real command that follows deletes or copies the very
// bulletins it named, as many as it counted.
TEST(e2e, PreviewThenTheRealCommand) {
  struct Case {
    std::vector<std::string> preview, real;
    std::string would_end, done_end;
  };
  const Case cases[] = {
      {{"TO", "N0DE", "PREVIEW"},
       {"TO", "N0DE"},
       "\n3 Messages to N0DE would be deleted",
       DeletedToText(3, "N0DE")},
      {{"copy", "n0de", "Preview"},
       {"COPY", "n0de"},
       "\n3 Messages would be copied",
       CopiedText(3)},
      {{"HKEEP", "preview"},
       {"HKEEP"},
       "\n4 Messages older than 0 days would be deleted",
       DeletedOlderText(4, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.preview[0]);
    Station s;
    s.Write("EXTERN/QORVA.CFG", "0");
    const std::string r = s.root() + "/bulls/";
    // Whatever today is, with a limit of 0: day numbers below 01-Jan (32) are older, those
    // past 31-Dec (396) are not.
    s.Write("bulls/0/a", Bulletin("G4ABC", "N0DE", "00-Jan", "For the node, old"));
    s.Write("bulls/0/b", Bulletin("G4ABC", "OTHER", "-5-Jan", "Other, old"));
    s.Write("bulls/0/c", "Y 1 ALL G4ABC A listing\r\n");
    s.Write("bulls/3/sub/a", Bulletin("G4ABC", "n0de@WW", "99-Dec", "For the node, ahead"));
    s.Write("bulls/5/d", Bulletin("G4ABC", "N0DE", "00-Jan 1200", "For the node, old"));
    s.Write("bulls/6/e", Bulletin("G4ABC", "OTHER", "-9-Jan", "Other, old"));
    s.Write("bulls/6/f", Bulletin("G4ABC", "OTHER", "50-Dec", "Other, ahead"));

    s.Write("EXTERN/output/a", "an earlier run's copy");
    s.Write("qorva.out", "an earlier run's log\r\n");

    const auto bulls = Snapshot(s.root() + "/bulls"), output = Snapshot(s.dir() + "output");
    Outcome p = RunChecked(s, Station::Args("G4ABC", "G4ABC", c.preview));
    EXPECT_EQ(p.run.status, 1);
    EXPECT_EQ(Snapshot(s.root() + "/bulls"), bulls);
    EXPECT_EQ(Snapshot(s.dir() + "output"), output);
    EXPECT_EQ(s.Read("qorva.out"), "an earlier run's log\r\n");
    EXPECT_EQ(p.removed, Files{});
    const std::string listing = "\n3 ALL @G4ABC" + std::string(30, '-') + " A listing";
    const bool copy = c.real[0] == "COPY";
    auto line = [&](const std::string& rel, const std::string& to, const std::string& date) {
      return std::string(copy ? "\nWould copy " : "\nWould delete ") + r + rel + " (To " + to +
             ", Date " + date + ")";
    };
    std::string lines;
    if (c.real[0] == "HKEEP") {
      lines = line("0/a", "N0DE", "00-Jan") + line("0/b", "OTHER", "-5-Jan") + listing +
              line("5/d", "N0DE", "00-Jan") + line("6/e", "OTHER", "-9-Jan");
    } else {
      lines = line("0/a", "N0DE", "00-Jan") + listing + line("3/sub/a", "n0de", "99-Dec") +
              line("5/d", "N0DE", "00-Jan");
    }
    EXPECT_EQ(p.run.report, Report(lines + c.would_end));
    // The usual console, without the notices of deletes and copies.
    std::vector<Step> steps;
    for (const char* rel : {"0/a", "0/b", "0/c", "3/sub/a", "5/d", "6/e", "6/f"})
      steps.push_back({r + rel});
    EXPECT_EQ(p.run.console.substr(0, (Banner(s, 0) + p.run.holding + ScanConsole(steps)).size()),
              Banner(s, 0) + p.run.holding + ScanConsole(steps));

    Outcome real = RunChecked(s, Station::Args("G4ABC", "G4ABC", c.real));
    EXPECT_EQ(real.run.status, 1);
    EXPECT_EQ(real.run.report, Report(listing + c.done_end));
    Files named = PreviewedPaths(p.run.report, s.root());
    if (copy) {
      std::set<std::string> in_output;
      for (const auto& entry : fs::directory_iterator(s.dir() + "output"))
        in_output.insert(entry.path().filename().string());
      EXPECT_EQ(named, (Files{"bulls/0/a", "bulls/3/sub/a", "bulls/5/d"}));
      EXPECT_EQ(in_output, (Files{"a", "a.2", "d"}));
      EXPECT_EQ(s.Read("EXTERN/output/a"), s.Read("bulls/0/a"));  // the earlier copy replaced
      EXPECT_EQ(s.Read("EXTERN/output/a.2"), s.Read("bulls/3/sub/a"));
      EXPECT_EQ(s.Read("EXTERN/output/d"), s.Read("bulls/5/d"));
    } else {
      EXPECT_EQ(real.removed, named);
    }
  }
}

// ---- HKEEP -------------------------------------------------------------------------------------

struct Dated {
  std::string name, date;
  std::optional<int> day_number;  // by the program's own rule
};

// Bulletins dated 0 to 45 days before today in both month forms, a dozen fixed dates
// across the year, and dates that give no day number.
std::vector<Dated> DatedBulletins(const Date& today) {
  static const char* const kMonth[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::chrono::sys_days base{std::chrono::year{today.year} /
                                   static_cast<unsigned>(today.month) /
                                   static_cast<unsigned>(today.day)};
  std::vector<Dated> out;
  for (int k = 0; k <= 45; ++k) {
    std::chrono::year_month_day d{base - std::chrono::days{k}};
    int day = static_cast<int>(static_cast<unsigned>(d.day()));
    int month = static_cast<int>(static_cast<unsigned>(d.month()));
    char dd[3];
    std::snprintf(dd, sizeof dd, "%02d", day);
    std::string date = std::string(dd) + "-" +
                       (k % 2 ? std::to_string(month) : std::string(kMonth[month - 1])) +
                       (k % 3 ? " 0930" : "");
    char name[8];
    std::snprintf(name, sizeof name, "k%02d", k);
    // The header's date is its first word.
    out.push_back({name, date, calcdays(date.substr(0, date.find(' ')))});
  }
  for (int m = 1; m <= 12; ++m) {
    char name[8];
    std::snprintf(name, sizeof name, "m%02d", m);
    const std::string date = std::string("15-") + kMonth[m - 1];
    out.push_back({name, date, calcdays(date)});
  }
  // 1, 7 and 8 day numbers ahead of today.
  for (int k : {1, 7, 8}) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d-%s", today.day + k, kMonth[today.month - 1]);
    out.push_back({"n" + std::to_string(k), text, calcdays(text)});
  }
  out.push_back({"u1", "15-04", std::nullopt});  // month part 04
  out.push_back({"u2", "5-Jan", std::nullopt});  // month part "an"
  out.push_back({"u3", "", std::nullopt});
  out.push_back({"u4", "Monday", std::nullopt});
  return out;
}

// HKEEP's console notice of the bulletins it kept without an age to go by.
std::string UnagedNotice(int type_y, int undated) {
  return "\nHKEEP kept bulletins it cannot age: " + std::to_string(type_y) + " of type Y, " +
         std::to_string(undated) + " with a date that gives no day number\n";
}

TEST(e2e, HkeepAroundTheThreshold) {
  const Date today = LocalToday();
  const int dayval = TodayDayNumber(today);
  const std::vector<Dated> dated = DatedBulletins(today);
  // A limit exactly the age of the bulletin ten days old.
  const int exact = static_cast<int>(AgeInDays(*dated[10].day_number, dayval));

  for (int limit : {0, 1, 7, exact, 30, 400}) {
    SCOPED_TRACE(limit);
    Station s;
    s.Write("EXTERN/QORVA.CFG", std::to_string(limit) + "\r\n");
    std::vector<Step> steps;
    Files deleted;
    for (const Dated& d : dated) {
      std::string rel = "bulls/6/" + d.name;
      s.Write(rel, Bulletin("G4ABC", "N0DE", d.date, "Dated " + d.date));
      bool old = d.day_number && AgeInDays(*d.day_number, dayval) > limit;
      // An empty date line gives the next line's first word for the date.
      steps.push_back({s.root() + "/" + rel,
                       old            ? 'D'
                       : d.day_number ? '\0'
                                      : 'U',
                       d.date.empty() ? "Msg" : d.date});
      if (old) deleted.insert(rel);
    }
    Outcome o = RunChecked(s, Station::Args("G4ABC", "G4ABC", {"hKeep"}));
    const Date now = LocalToday();
    if (now.day != today.day || now.month != today.month)
      GTEST_SKIP() << "the date changed during the run";
    EXPECT_EQ(o.run.status, 1);
    EXPECT_EQ(o.run.report, Report(DeletedOlderText(static_cast<int>(deleted.size()), limit)));
    EXPECT_EQ(o.run.console,
              Banner(s, limit) + o.run.holding + ScanConsole(steps) + UnagedNotice(0, 4));
    EXPECT_EQ(o.removed, deleted);
  }
}

// ---- TEST ---------------------------------------------------------------------------------------

TEST(e2e, TestLabelledLayoutDump) {
  Station s;
  s.Write("EXTERN/QORVA.CFG", "7");
  s.Write("bulls/2/a", Bulletin("G4ABC", "N0DE@WW", "12-Mar 1200", "Hello",
                                "Line one\r\nLine\rtwo\r\n\r\nlast\x1A not this\r\nnor this\r\n"));
  s.Write("bulls/2/b", Bulletin("G4ABC", "N0DE", "01-Jan", "Second"));
  Outcome o = RunChecked(s, Station::Args("G4ABC", "G4ABC", {"test"}));
  const std::string path = s.root() + "/bulls/2/a";
  EXPECT_EQ(o.run.status, 1);
  EXPECT_EQ(o.run.report, Report("\nLine one\nLinetwo\n\nlast"
                                 "\nTo        = N0DE\nDate      = 12-Mar\nFile Path = " +
                                 path));
  EXPECT_EQ(o.run.console, Banner(s, 7) + o.run.holding + kScanStart + "1" + "\n");
  EXPECT_EQ(o.removed, Files{});
}

TEST(e2e, TestTypeYLayoutListingThenDump) {
  Station s;
  s.Write("EXTERN/QORVA.CFG", "7");
  s.Write("bulls/0/y", "Y 12 ALL G4ABC Weekly net\r\nBody\r\n\x1A");
  s.Write("bulls/0/z", Bulletin("G4ABC", "N0DE", "01-Jan", "Second"));
  Outcome o = RunChecked(s, Station::Args("G4ABC", "G4ABC", {"TEST"}));
  EXPECT_EQ(o.run.status, 1);
  EXPECT_EQ(o.run.report,
            Report("\n1 ALL @G4ABC" + std::string(30, '-') + " Weekly net" + "\nBody\n" +
                   "\nTo        = \nDate      = \nFile Path = " + s.root() + "/bulls/0/y"));
  EXPECT_EQ(o.run.console, Banner(s, 7) + o.run.holding + kScanStart + "1" + "\n");
  EXPECT_EQ(o.removed, Files{});
}

TEST(e2e, EmptyNoBulletins) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"TO", "N0DE"}, "\nNo Bulletins" + DeletedToText(0, "N0DE")},
      {{"TEST"}, "\nNo Bulletins"},
      {{"COPY", "n0de"}, "\nNo Bulletins" + CopiedText(0)},
      {{"HKEEP"}, "\nNo Bulletins" + DeletedOlderText(0, 7)},
  };
  for (bool with_dirs : {false, true}) {
    for (const auto& [words, text] : cases) {
      SCOPED_TRACE(words[0] + (with_dirs ? " with empty directories" : ""));
      Station s;
      s.Write("EXTERN/QORVA.CFG", "7");
      if (with_dirs)
        for (int n = 0; n <= 9; ++n) s.MakeDir("bulls/" + std::to_string(n) + "/sub");
      Outcome o = RunChecked(s, Station::Args("G4ABC", "G4ABC", words));
      EXPECT_EQ(o.run.status, 1);
      EXPECT_EQ(o.run.report, Report(text));
      EXPECT_EQ(o.run.console, Banner(s, 7) + o.run.holding + kScanStart + "\n");  // no counter
      EXPECT_EQ(s.Read("EXTERN/QORVA.TMP"), "");
      EXPECT_TRUE(s.Exists("EXTERN/QORVA.TMP"));
    }
  }
}

// ---- Awkward entries -----------------------------------------------------------------------

TEST(e2e, AwkwardEmptyShortAndTypeYAfterAMatchAreNotTouched) {
  // Each of these follows a bulletin that the command acts on; none of them may inherit
  // its recipient or its date.
  const std::string y = "Y 12 N0DE G4ABC Weekly net\r\nBody\r\n";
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
    s.Write("bulls/4/a2", "");
    s.Write("bulls/4/a3", "From: G4ABC\r\nTo  :");
    s.Write("bulls/4/a4", y);
    s.Write("bulls/4/a5", "F");
    Outcome o = RunChecked(s, Station::Args("G4ABC", "G4ABC", c.words));
    // HKEEP names each bulletin it keeps for want of a date.
    const char kept = c.words[0] == "HKEEP" ? 'U' : '\0';
    const std::vector<Step> steps = {
        {r + "a1", c.act}, {r + "a2", kept}, {r + "a3", kept}, {r + "a4"}, {r + "a5", kept}};
    EXPECT_EQ(o.run.status, 1);
    EXPECT_EQ(o.run.report,
              Report("\n4 N0DE @G4ABC" + std::string(29, '-') + " Weekly net" + c.end));
    // HKEEP tells of the type-Y file and the three without a date it could read.
    EXPECT_EQ(o.run.console, Banner(s, 0) + o.run.holding + ScanConsole(steps) +
                                 (c.words[0] == "HKEEP" ? UnagedNotice(1, 3) : "\n"));
    EXPECT_EQ(o.removed, c.act == 'D' ? Files{"bulls/4/a1"} : Files{});
    if (c.act == 'C') {
      EXPECT_EQ(s.Read("EXTERN/output/a1"), s.Read("bulls/4/a1"));
    }
    EXPECT_EQ(s.Read("bulls/4/a4"), y);
  }
}

TEST(e2e, AwkwardLinksPointingOutsideAndShellCharacters) {
  Station s;
  s.Write("EXTERN/QORVA.CFG", "7");
  const std::string r = s.root() + "/bulls/";
  const std::string secret = Bulletin("G4ABC", "N0DE", "01-Jan", "Outside the store");
  s.Write("outside/secret", secret);
  s.Write("outside/dir/inner", secret);
  s.MakeDir("bulls/4");
  fs::create_symlink(s.root() + "/outside/secret", r + "4/0file-link");
  fs::create_symlink("../../outside/dir", r + "4/0dir-link");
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
  for (const char* name :
       {"$(touch PWNED2)", "`touch PWNED3`", "a name with blanks", "b > c & d", "x;touch PWNED"}) {
    steps.push_back({r + "4/" + name, 'D'});
    removed.insert(std::string("bulls/4/") + name);
  }
  EXPECT_EQ(to.run.status, 1);
  EXPECT_EQ(to.run.report, Report(DeletedToText(5, "N0DE")));
  EXPECT_EQ(to.run.console, Banner(s, 7) + to.run.holding + ScanConsole(steps) + "\n");
  EXPECT_EQ(s.Read("EXTERN/QORVA.TMP"), ListFile(steps));
  EXPECT_EQ(to.removed, removed);
  EXPECT_EQ(s.Read("outside/secret"), secret);
  EXPECT_EQ(s.Read("outside/dir/inner"), secret);
  EXPECT_TRUE(fs::is_symlink(r + "4/0file-link"));
  EXPECT_TRUE(fs::is_symlink(r + "4/0dir-link"));
  for (const char* trace : {"PWNED", "PWNED2", "PWNED3", "EXTERN/PWNED", "bulls/4/c"})
    EXPECT_FALSE(s.Exists(trace)) << trace;
}

TEST(e2e, AwkwardLinkedBulletinDirectoryIsWalked) {
  // The operator may keep a whole bulletin directory elsewhere.
  Station s;
  s.Write("EXTERN/QORVA.CFG", "7");
  s.Write("disk2/m", Bulletin("G4ABC", "N0DE", "01-Jan", "Elsewhere"));
  s.MakeDir("bulls");
  fs::create_symlink("../disk2", s.root() + "/bulls/7");
  Outcome o = RunChecked(s, Station::Args("G4ABC", "G4ABC", {"COPY", "N0DE"}));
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
  std::vector<Step> first, second;
  for (int i = 0; i < 12; ++i) {
    char name[8];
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

  for (int run = 0; run < 2; ++run) {
    Outcome again = RunChecked(s, args);
    EXPECT_EQ(again.run.status, 1);
    EXPECT_EQ(again.run.report, Report(DeletedToText(0, "N0DE")));
    EXPECT_EQ(again.run.console, Banner(s, 7) + again.run.holding + ScanConsole(second) + "\n");
    EXPECT_EQ(s.Read("EXTERN/QORVA.TMP"), ListFile(second));
    EXPECT_EQ(again.removed, Files{});
  }
  EXPECT_TRUE(s.Exists("outside/secret"));
}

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
  Station s;
  s.Write("EXTERN/QORVA.CFG", "7");
  s.Write("bulls/0/a", "Y 1 ALL G4ABC Listed\r\n");
  s.Write("bulls/0/b", Bulletin("G4ABC", "N0DE", "01-Jan", "Two"));
  // Enough entries that the echoed paths fill the console's buffer while the report is open.
  std::vector<Step> steps = {{s.root() + "/bulls/0/a"}, {s.root() + "/bulls/0/b"}};
  for (int i = 1000; i < 1400; ++i) {
    s.Write("bulls/1/" + std::to_string(i), Bulletin("G4ABC", "OTHER", "01-Jan", "Other"));
    steps.push_back({s.root() + "/bulls/1/" + std::to_string(i)});
  }
  std::vector<std::string> args = Station::Args("G4ABC", "G4ABC", {"TO", "N0DE", "FIX"});
  args.insert(args.begin(), s.program());
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::string drive = "QORVA_DRIVE_C=" + s.root() + "/drive_c";
  char* envp[] = {drive.data(), nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd = 0; fd <= 2; ++fd) posix_spawn_file_actions_addclose(&actions, fd);
  posix_spawn_file_actions_addchdir_np(&actions, s.root().c_str());
  pid_t pid;
  ASSERT_EQ(::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp), 0);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);

  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  EXPECT_EQ(
      s.Read("EXTERN/QORVA.REP"),
      Report("\n1 ALL @G4ABC------------------------------ Listed" + DeletedToText(1, "N0DE")));
  EXPECT_FALSE(s.Exists("EXTERN/QORVA.LCK"));  // the lock is on bulls/ itself
  EXPECT_EQ(s.Read("EXTERN/QORVA.TMP"), ListFile(steps));
  EXPECT_FALSE(s.Exists("bulls/0/b"));
}

// ---- Holding and UNDO ------------------------------------------------------------------------

// Every entry of the bulletin directories with its kind, mode and content, and each
// file's modification time.
std::map<std::string, std::string> BulletinState(const Station& s) {
  std::map<std::string, std::string> state;
  for (const auto& [rel, what] : Snapshot(s.root())) {
    if (rel.rfind("bulls/", 0) != 0 || what.rfind("file ", 0) != 0) continue;
    struct stat st;
    ::lstat((s.root() + "/" + rel).c_str(), &st);
    state[rel] = what + " mtime " + std::to_string(st.st_mtim.tv_sec) + "." +
                 std::to_string(st.st_mtim.tv_nsec);
  }
  return state;
}

// The run directories of the holding area, oldest first.
std::vector<std::string> Runs(const Station& s) {
  std::vector<std::string> runs;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(s.root() + "/EXTERN/deleted", ec))
    runs.push_back(e.path().filename().string());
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
    const bool mine = i % 2 == 0;
    s.Write(rel, Bulletin("G4ABC", mine ? "N0DE" : "OTHER", i < 3 ? DateAged(100, 200) : DateAged(-3, 10), rel));
    const std::string path = s.root() + "/" + rel;
    ::chmod(path.c_str(), i % 2 ? 0600 : 0640);
    const timespec times[2] = {{1600000000 + i, 0}, {1500000000 + i, 123456789}};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
    ++i;
  }
}

TEST(e2e, HoldingDeletesThenUndoGivesTheStoreBackByteForByte) {
  for (const std::vector<std::string>& words :
       std::vector<std::vector<std::string>>{{"TO", "N0DE"}, {"HKEEP"}}) {
    SCOPED_TRACE(words[0]);
    Station s;
    HoldingStore(s);
    const auto before = BulletinState(s);
    Outcome del = RunChecked(s, Station::Args("G4ABC", "G4ABC", words));
    ASSERT_EQ(del.run.status, 1);
    ASSERT_FALSE(del.removed.empty());
    // The report is what it was before bulletins were held.
    EXPECT_EQ(
        del.run.report,
        Report(words[0] == "TO" ? DeletedToText(static_cast<int>(del.removed.size()), "N0DE")
                                : DeletedOlderText(static_cast<int>(del.removed.size()), 30)));
    const std::vector<std::string> runs = Runs(s);
    ASSERT_EQ(runs.size(), 1u);
    for (const std::string& rel : del.removed) {
      const std::string held = "EXTERN/deleted/" + runs[0] + "/" + rel;
      EXPECT_EQ(s.Read(held),
                before.at(rel).substr(before.at(rel).find(' ', 5) + 1, s.Read(held).size()))
          << held;
    }
    const std::string log = s.Read("EXTERN/QORVA.LOG");
    EXPECT_NE(log.find(" event=run command=" + words[0] + " "), std::string::npos) << log;
    EXPECT_NE(log.find("run=" + runs[0] + " event=held path=" + s.root() + "/"), std::string::npos);

    Outcome preview = RunChecked(s, Station::Args("G4ABC", "G4ABC", {"UNDO", "PREVIEW"}));
    EXPECT_EQ(preview.run.status, 1);
    EXPECT_TRUE(preview.removed.empty());
    Options back;  // what UNDO puts back
    back.also_written = del.removed;
    Outcome undo = RunChecked(s, Station::Args("G4ABC", "G4ABC", {"UNDO"}), back);
    EXPECT_EQ(undo.run.status, 1);
    std::string restored, would;
    for (const std::string& rel : del.removed) {
      restored += "\nRestored " + s.root() + "/" + rel;
      would += "\nWould restore " + s.root() + "/" + rel;
    }
    const std::string n = std::to_string(del.removed.size());
    EXPECT_EQ(preview.run.report, Report(would + "\n" + n + " Messages would be restored"));
    EXPECT_EQ(undo.run.report, Report(restored + "\n" + n + " Messages have been restored"));
    EXPECT_EQ(BulletinState(s), before);
    EXPECT_NE(s.Read("EXTERN/QORVA.LOG").find(" event=restored path="), std::string::npos);

    // The run is undone: a second UNDO finds nothing more.
    Outcome again = RunChecked(s, Station::Args("G4ABC", "G4ABC", {"UNDO"}));
    EXPECT_EQ(again.run.report, Report("\nNothing is held: there is no deletion to undo"));
    EXPECT_EQ(BulletinState(s), before);
  }
}

TEST(e2e, HoldingOldRunsArePurgedAndHoldingCanBeTurnedOff) {
  struct Case {
    std::string config;
    std::vector<std::string> words;
    bool purged, held;
    std::string purge_line, size_line;
  };
  const std::string old_run = "20200101T000000.000000Z-1";
  const std::string fresh_run =
      RunId(Instant{(static_cast<int64_t>(::time(nullptr)) - 60) * 1000000, 0}, 2);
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
    auto named = [&](std::string text) { return text.replace(text.find('@'), 1, area); };
    EXPECT_NE(o.run.console.find("\n" + named(c.purge_line) + "\n\n" + named(c.size_line) + "\n" +
                                 kScanStart),
              std::string::npos)
        << o.run.console;
    EXPECT_EQ(s.Exists("EXTERN/deleted/" + old_run), !c.purged);
    const std::vector<std::string> runs = Runs(s);
    const bool held = std::any_of(runs.begin(), runs.end(), [&](const std::string& run) {
      return s.Exists("EXTERN/deleted/" + run + "/bulls/1/m");
    });
    EXPECT_EQ(held, c.held);
    EXPECT_EQ(s.Exists("bulls/1/m"), c.words.back() == "PREVIEW");
  }
}

TEST(e2e, HoldingABulletinThatCannotBeHeldIsNotDeleted) {
  Station s;
  s.Write("EXTERN/QORVA.CFG", "7\n");
  s.Write("EXTERN/deleted", "a file where the holding area should be");
  s.Write("bulls/0/a", Bulletin("G4ABC", "N0DE", "01-Jan", "Mine"));
  s.Write("bulls/0/b", Bulletin("G4ABC", "N0DE", "01-Jan", "Mine too"));
  Outcome o = RunChecked(s, Station::Args("G4ABC", "G4ABC", {"TO", "N0DE"}));
  EXPECT_EQ(o.run.status, 1);
  EXPECT_EQ(o.run.report, Report(DeletedToText(0, "N0DE") + "\n2 Messages could not be deleted"));
  EXPECT_TRUE(o.removed.empty());
  EXPECT_NE(o.run.console.find("\nDelete failed: " + s.root() + "/bulls/0/a (cannot be held"),
            std::string::npos)
      << o.run.console;
  EXPECT_NE(s.Read("EXTERN/QORVA.LOG")
                .find(" event=failed path=" + s.root() + "/bulls/0/a action=hold why="),
            std::string::npos);
}

TEST(e2e, HoldingKilledMidRunLosesNothingAndHoldsNothingTwice) {
  constexpr int kBulletins = 3000;
  std::mt19937 rng(7);
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    Station s;
    s.Write("EXTERN/QORVA.CFG", "7\n");
    std::map<std::string, std::string> bytes;
    for (int i = 0; i < kBulletins; ++i) {
      const std::string rel =
          "bulls/" + std::to_string(i % 10) + (i % 3 ? "/" : "/sub/") + "m" + std::to_string(i);
      bytes[rel] = Bulletin("G4ABC", "N0DE", "01-Jan", rel);
      s.Write(rel, bytes[rel]);
    }
    std::vector<std::string> args = {s.program(), "1", "G4ABC", "3", "G4ABC", "TO", "N0DE"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, s.root().c_str());
    pid_t pid;
    ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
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
      EXPECT_EQ(places, 1) << rel;
    }
    std::printf("round %d: %zu of %d held when the run was killed\n", round, held, kBulletins);
  }
}

TEST(e2e, HoldingTheRunLogEscapesNamesAndRefusesALink) {
  Station s;
  s.Write("EXTERN/QORVA.CFG", "7\n");
  s.Write("bulls/0/bad\x01name \"q\"", Bulletin("G4ABC", "N0DE", "01-Jan", "Mine"));
  Outcome o = RunChecked(s, Station::Args("G4ABC", "G4ABC", {"TO", "N0DE"}));
  EXPECT_EQ(o.run.status, 1);
  const std::string log = s.Read("EXTERN/QORVA.LOG");
  EXPECT_NE(log.find("path=\"" + s.root() + "/bulls/0/bad\\001name \\\"q\\\"\""), std::string::npos)
      << log;
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 3);  // run, held, end

  // A link in the log's place is not followed: the run goes on without its log.
  s.Write("outside", "not the log");
  fs::remove(s.root() + "/EXTERN/QORVA.LOG");
  fs::create_symlink(s.root() + "/outside", s.root() + "/EXTERN/QORVA.LOG");
  s.Write("bulls/0/again", Bulletin("G4ABC", "N0DE", "01-Jan", "Mine"));
  Outcome linked = RunChecked(s, Station::Args("G4ABC", "G4ABC", {"TO", "N0DE"}));
  EXPECT_EQ(linked.run.report, Report(DeletedToText(1, "N0DE")));
  EXPECT_NE(linked.run.console.find("\nCannot write the run log " + s.dir() + "QORVA.LOG"),
            std::string::npos)
      << linked.run.console;
  EXPECT_EQ(s.Read("outside"), "not the log");
}

// ---- The console for logs ----------------------------------------------------------------------

// `console` with its closing line's time, the last line, checked and taken off.
std::string WithoutTime(const std::string& console) {
  static const std::regex kClosing(R"(, [0-9]+\.[0-9]{3} seconds\n$)");
  EXPECT_TRUE(std::regex_search(console, kClosing)) << console;
  return std::regex_replace(console, kClosing, ", T seconds\n");
}

// One station and one HKEEP, to a terminal and through a pipe: the terminal gets the
// counter display, byte for byte as ever; the pipe gets lines, a closing line, and no
// progress. QORVA_CONSOLE chooses either way round.
TEST(e2e, PlainConsoleThroughAPipeTerminalConsoleOnATerminal) {
  for (const char* setting : {"", "terminal", "plain", "PLAIN"}) {
    for (bool terminal : {true, false}) {
      SCOPED_TRACE(std::string(setting) + (terminal ? " on a terminal" : " through a pipe"));
      Station s;
      s.Write("EXTERN/QORVA.CFG", "30\r\n");
      s.Write("bulls/0/a", Bulletin("G4ABC", "ALL", DateAged(40, 300), "Old"));
      s.Write("bulls/0/b", Bulletin("G4ABC", "ALL", "Monday", "Undated"));
      s.Write("bulls/0/c", "Y 12 ALL G4ABC Listed\r\n");
      const std::vector<std::string> args = Station::Args("G4ABC", "G4ABC", {"HKEEP"});
      const std::string area = s.dir() + "deleted";
      std::map<std::string, std::string> env;
      if (*setting) env["QORVA_CONSOLE"] = setting;
      Station::Result r = s.Run(args, env, "", "", terminal);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.errors, "");
      EXPECT_EQ(r.report, Report("\n3 ALL @G4ABC" + std::string(30, '-') + " Listed" +
                                 DeletedOlderText(1, 30)));
      const std::string root = s.root() + "/bulls/0/";
      const bool plain = *setting ? setting[0] == 'p' || setting[0] == 'P' : !terminal;
      if (!plain) {
        EXPECT_EQ(r.console,
                  Banner(s, 30) + r.holding +
                      ScanConsole({{root + "a", 'D'}, {root + "b", 'U', "Monday"}, {root + "c"}}) +
                      "\nHKEEP kept bulletins it cannot age: 1 of type Y, 1 with a "
                      "date that gives no day number\n");
        continue;
      }
      EXPECT_EQ(WithoutTime(r.console),
                "Tarnquist:\n"
                "HKEEP Day Limit => 30\n"
                "Purged from the holding area " +
                    area +
                    ": 0 runs, 0 bulletins, 0 bytes (held more than 7 days)\n"
                    "Holding area " +
                    area +
                    ": 0 runs, 0 bulletins, 0 bytes; deletes are held 7 days\n"
                    "Building File List...\n"
                    "Searching Bulletins\n"
                    "Kept " +
                    root +
                    "b: its date Monday gives no day number\n"
                    "HKEEP kept bulletins it cannot age: 1 of type Y, 1 with a date that gives "
                    "no day number\n"
                    "HKEEP: 3 read, 1 deleted, 0 failed, 2 kept, T seconds\n");
    }
  }
}

// The closing line of each command, under PREVIEW too; FIX echoes each path on its line.
TEST(e2e, PlainConsoleClosingLines) {
  struct Case {
    std::vector<std::string> words;
    std::string closing;
  };
  const Case cases[] = {
      {{"TO", "N0DE"}, "TO N0DE: 2 read, 1 deleted, 0 failed, 0 kept, T seconds\n"},
      {{"to", "n0de", "preview"},
       "to n0de preview: 2 read, 1 would be deleted, 0 failed, 0 kept, T seconds\n"},
      {{"COPY", "N0DE", "FIX"}, "COPY N0DE FIX: 2 read, 1 copied, 0 failed, 0 kept, T seconds\n"},
      {{"UNDO"}, "UNDO: 0 read, 0 restored, 0 failed, 0 kept, T seconds\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    Station s;
    s.Write("EXTERN/QORVA.CFG", "30\r\n");
    s.Write("bulls/0/a", Bulletin("G4ABC", "N0DE", "01-Jan", "For the node"));
    s.Write("bulls/0/b", Bulletin("G4ABC", "ALL", "01-Jan", "For all"));
    Station::Result r = s.Run(Station::Args("G4ABC", "G4ABC", c.words), {}, "", "", false);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.errors, "");
    const std::string console = WithoutTime(r.console);
    // COPY shows no holding area: its list is begun on a line of its own all the same.
    EXPECT_EQ(console.rfind("Tarnquist:\nHKEEP Day Limit => 30\n", 0), 0u) << console;
    if (c.words[0] != "UNDO") {
      EXPECT_NE(console.find("\nBuilding File List...\nSearching Bulletins\n"), std::string::npos);
    }
    EXPECT_EQ(console.substr(console.rfind('\n', console.size() - 2) + 1), c.closing);
    EXPECT_EQ(console.find('\b'), std::string::npos);
    EXPECT_EQ(console.find("\n\n"), std::string::npos);
    if (c.words.back() == "FIX") {
      EXPECT_NE(console.find("\n" + s.root() + "/bulls/0/a\n" + s.root() + "/bulls/0/b\n"),
                std::string::npos);
    }
  }
}

// A setting not understood is named, and the console chosen as without it.
TEST(e2e, ConsoleSettingNotUnderstoodIsNamed) {
  for (bool terminal : {true, false}) {
    Station s;
    s.Write("EXTERN/QORVA.CFG", "30\r\n");
    Station::Result r = s.Run(Station::Args("G4ABC", "G4ABC", {"HELP"}),
                              {{"QORVA_CONSOLE", "fancy"}}, "", "", terminal);
    EXPECT_EQ(r.status, 1);
    const std::string notice = "QORVA_CONSOLE=fancy is not understood: it takes terminal or plain";
    EXPECT_EQ(r.console, terminal ? "\n" + notice + "\n" + Banner(s, 30) + "\n"
                                  : notice + "\nTarnquist:\nHKEEP Day Limit => 30\n");
  }
}

// What ends a run with exit status 2 is on standard error through a pipe, so that a cron
// job's `>/dev/null` keeps it; on a terminal it stays where it always stood.
TEST(e2e, PlainConsoleFailuresGoToStandardError) {
  for (bool terminal : {true, false}) {
    SCOPED_TRACE(terminal ? "on a terminal" : "through a pipe");
    // No bulletin store (a disk not mounted).
    Station s;
    fs::remove_all(s.root() + "/bulls");
    Station::Result r = s.Run(Station::Args("G4ABC", "G4ABC", {"HKEEP"}), {}, "", "", terminal);
    EXPECT_EQ(r.status, 2);
    const std::string missing = "No bulletin store: " + s.root() +
                                "/bulls is not a directory. The host must call qorva by its "
                                "path inside the station, such as /station/EXTERN/QORVA; see "
                                "qorva(1).\n";
    EXPECT_EQ(terminal ? r.console : r.errors, missing);
    EXPECT_EQ(terminal ? r.errors : r.console, "");

    // A misspelt PREVIEW: the banner and the day limit on standard output, the refusal
    // where the failure goes.
    Station t;
    t.Write("EXTERN/QORVA.CFG", "30\r\n");
    t.Write("bulls/0/a", Bulletin("G4ABC", "ALL", "00-Jan", "Old"));
    r = t.Run(Station::Args("G4ABC", "G4ABC", {"HKEEP", "PREVEIW"}), {}, "", "", terminal);
    EXPECT_EQ(r.status, 2);
    const std::string refusal =
        "Not understood: PREVEIW; after HKEEP only FIX or PREVIEW may stand. Nothing was done";
    EXPECT_EQ(r.report, Report("\n" + refusal));
    if (terminal) {
      EXPECT_EQ(r.console, Banner(t, 30) + "\n" + refusal + "\n");
      EXPECT_EQ(r.errors, "");
    } else {
      EXPECT_EQ(r.console, "Tarnquist:\nHKEEP Day Limit => 30\n");
      EXPECT_EQ(r.errors, refusal + "\n");
    }
    EXPECT_TRUE(t.Exists("bulls/0/a"));
  }
}

}  // namespace
}  // namespace qorva::testing
