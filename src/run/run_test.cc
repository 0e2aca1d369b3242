#include "run/run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "report/report.h"
#include "station.h"
#include "testing/fake_file_system.h"
#include "testing/string_console.h"

namespace qorva {
namespace {

using testing::Bulletin;
using testing::ReportHeader;

constexpr char kProgram[] = "/st/EXTERN/qorva";
constexpr char kConfig[] = "/st/EXTERN/qorva.CFG";
constexpr char kReport[] = "/st/EXTERN/qorva.REP";
constexpr char kList[] = "/st/EXTERN/qorva.TMP";
constexpr char kHook[] = "/st/EXTERN/bstart.com";
constexpr char kBanner[] = "\nTarnquist:  ";
constexpr char kRefusal[] =
    "\r\nStation callsign is G4ABC Your callsign is M0XYZ"
    "\r\nSorry you are not authorised to use this facility";

class FixedClock : public Clock {
 public:
  Date Today() override { return today; }
  Date today{20, 3, 2024};
};

// Remembers how much of the console had been handed on at the last Flush.
class FlushingConsole : public StringConsole {
 public:
  void Flush() override { flushed_ = text().size(); }
  std::string flushed() const { return text().substr(0, flushed_); }

 private:
  size_t flushed_ = 0;
};

// Records each hook run with the console as it stood at that moment.
class RecordingHooks : public HookRunner {
 public:
  explicit RecordingHooks(const FlushingConsole* console) : console_(console) {}
  qorva::Status Run(const std::string& path) override {
    ran.push_back(path);
    console_text = console_->text();
    console_flushed = console_->flushed();
    return {};
  }

  std::vector<std::string> ran;
  std::string console_text, console_flushed;

 private:
  const FlushingConsole* console_;
};

// A run's whole platform, faked.
struct Rig {
  Rig() : hooks(&console) {
    fs.dirs.insert("/st/bulls");
    platform.fs = &fs;
    platform.clock = &clock;
    platform.hooks = &hooks;
    platform.console = &console;
    platform.getenv = [this](const std::string& name) -> std::optional<std::string> {
      auto it = env.find(name);
      if (it == env.end()) return std::nullopt;
      return it->second;
    };
  }

  // The callsigns go to positions 2 and 4, the command words from position 5 on.
  int RunWith(const std::string& station, const std::string& caller,
              const std::vector<std::string>& words, const std::string& program = kProgram) {
    std::vector<std::string> args = {program, "1", station, "3", caller};
    args.insert(args.end(), words.begin(), words.end());
    return Run(args, platform);
  }

  bool WasCreated(const std::string& path) const {
    return std::count(fs.created.begin(), fs.created.end(), path) > 0;
  }
  bool ConsoleHas(const std::string& text) const {
    return console.text().find(text) != std::string::npos;
  }

  FakeFileSystem fs;
  FixedClock clock;
  FlushingConsole console;
  RecordingHooks hooks;
  std::map<std::string, std::string> env;
  Platform platform;
};

// The report a HELP run leaves: the header and the help texts, nothing else.
std::string HelpReport() {
  FakeFileSystem scratch;
  std::unique_ptr<Report> report;
  EXPECT_TRUE(Report::Create(&scratch, "/r", &report).ok());
  report->Help();
  EXPECT_TRUE(report->Close().ok());
  return scratch.files["/r"];
}

TEST(RunTest, BannerAndDayLimitLines) {
  struct Case {
    std::optional<std::string> config;
    std::string shown;
  };
  const Case cases[] = {
      {"7\r\n99\r\n", "7"},
      {"70000", "70000"},
      {std::nullopt, "none (/st/EXTERN/qorva.CFG does not exist)"},
      {"", "none (/st/EXTERN/qorva.CFG is empty)"},
      {"x7", "none (/st/EXTERN/qorva.CFG does not begin with a number)"},
      {"-5", "none (the number in /st/EXTERN/qorva.CFG is below 0)"},
      {"999999999999", "none (the number in /st/EXTERN/qorva.CFG is larger than 2147483647)"},
  };
  for (const Case& c : cases) {
    Rig r;
    if (c.config) r.fs.files[kConfig] = *c.config;
    EXPECT_EQ(r.RunWith("G4ABC", "G4ABC", {"HELP"}), 1);
    EXPECT_EQ(r.console.text(), std::string(kBanner) + "\nHKEEP Day Limit => " + c.shown + "\n");
  }
}

// The console ends on a line of its own, and a notice that ends its line gets no blank
// line after it.
TEST(RunTest, ConsoleEndsWithOneLineBreak) {
  struct Case {
    std::vector<std::string> words;
    bool busy;
    std::string last;
  };
  const Case cases[] = {
      {{"HELP"}, false, "\nHKEEP Day Limit => 7\n"},
      {{"FOO"}, false, "\nHKEEP Day Limit => 7\n"},
      {{"TO"}, false, " needs the node name after it\n"},
      {{"TO", "N0DE"}, false, "\b\b\n"},  // the counter erased, then the break
      {{"TO", "N0DE"}, true, "qorva.LCK\n"},
  };
  for (const Case& c : cases) {
    Rig r;
    r.fs.files[kConfig] = "7";
    r.fs.files["/st/bulls/0/1"] = Bulletin("G4ABC", "N0DE", "01-Jan", "t");
    r.fs.busy = c.busy;
    r.RunWith("G4ABC", "G4ABC", c.words);
    const std::string& text = r.console.text();
    ASSERT_GE(text.size(), c.last.size());
    EXPECT_EQ(text.substr(text.size() - c.last.size()), c.last) << ::testing::PrintToString(text);
    EXPECT_NE(text.substr(text.size() - 2), "\n\n") << ::testing::PrintToString(text);
  }
}

// The banner reaches the terminal before the run waits for the lock; when the lock is not
// free at once, the console says that the run waits, and that too before the wait.
class WatchedLockFileSystem : public FakeFileSystem {
 public:
  explicit WatchedLockFileSystem(const FlushingConsole* console) : console_(console) {}
  Status Lock(const std::string& path, int wait_seconds, std::shared_ptr<void>* held) override {
    shown_at_lock.push_back(console_->flushed());
    return FakeFileSystem::Lock(path, wait_seconds, held);
  }
  std::vector<std::string> shown_at_lock;

 private:
  const FlushingConsole* console_;
};

TEST(RunTest, BannerIsShownBeforeTheLockAndAWaitIsAnnounced) {
  const std::string waiting =
      "\nAnother run holds the store: waiting up to 60 seconds for it to finish";
  struct Case {
    int busy_tries;  // Lock calls that find the store busy
    std::vector<int> waits;
    std::vector<std::string> shown;  // the console flushed at each Lock call
    int status;
  };
  const Case cases[] = {
      {0, {0}, {kBanner}, 1},
      {1, {0, 60}, {kBanner, kBanner + waiting}, 1},
      {2, {0, 60}, {kBanner, kBanner + waiting}, 2},
  };
  for (const Case& c : cases) {
    Rig r;
    WatchedLockFileSystem fs(&r.console);
    fs.dirs.insert("/st/bulls");
    fs.files[kConfig] = "7";
    fs.busy_tries = c.busy_tries;
    r.platform.fs = &fs;
    EXPECT_EQ(r.RunWith("G4ABC", "G4ABC", {"HELP"}), c.status) << c.busy_tries;
    EXPECT_EQ(fs.lock_waits, c.waits) << c.busy_tries;
    EXPECT_EQ(fs.shown_at_lock, c.shown) << c.busy_tries;
    const std::string after_lock =
        c.status == 1 ? "\nHKEEP Day Limit => 7\n"
                      : "\nThe store is busy: another run still holds /st/EXTERN/qorva.LCK\n";
    const std::string expected =
        kBanner + std::string(c.busy_tries > 0 ? waiting : "") + after_lock;
    EXPECT_EQ(r.console.text(), expected) << c.busy_tries;
  }
}

// --help and --version, as the only argument, answer on the console and touch nothing,
// inside a station or not. Anything more is a host call.
TEST(RunTest, HelpAndVersionOptionsPrintAndTouchNothing) {
  struct Case {
    std::vector<std::string> args;
    std::string shown_begins;  // "" for a host call
    int status;
  };
  const Case cases[] = {
      {{"/usr/bin/qorva", "--help"}, "Usage: qorva ANY STATION ANY CALLER", 0},
      {{kProgram, "--help"}, "Usage: qorva ANY STATION ANY CALLER", 0},
      {{"/usr/bin/qorva", "--version"}, "qorva 1.0.0\nCopyright (c) 2026 The qorva project\n", 0},
      {{kProgram, "--version"}, "qorva 1.0.0\n", 0},
      {{kProgram, "--help", "G4ABC"}, "", 1},                        // no command: HELP
      {{kProgram, "--HELP"}, "", 1},                                 // likewise
      {{kProgram, "1", "G4ABC", "3", "G4ABC", "--version"}, "", 0},  // an unknown word
  };
  for (const Case& c : cases) {
    Rig r;
    const std::string shown = ::testing::PrintToString(c.args);
    EXPECT_EQ(qorva::Run(c.args, r.platform), c.status) << shown;
    if (c.shown_begins.empty()) {
      EXPECT_EQ(r.console.text().substr(0, sizeof kBanner - 1), kBanner) << shown;
      continue;
    }
    EXPECT_EQ(r.console.text().substr(0, c.shown_begins.size()), c.shown_begins) << shown;
    EXPECT_EQ(r.console.text().back(), '\n') << shown;
    EXPECT_TRUE(r.fs.created.empty()) << shown;
    EXPECT_TRUE(r.fs.lock_waits.empty()) << shown;
    EXPECT_TRUE(r.hooks.ran.empty()) << shown;
  }
}

// Outside a station nothing is created, for every command word: one console line says
// where the program looked and how the host must call it.
TEST(RunTest, WithoutBullsDirectoryNothingIsCreated) {
  const std::string line =
      "No bulletin store: /usr/bulls is not a directory. The host must call qorva by its "
      "path inside the station, such as /station/EXTERN/QORVA; see qorva(1).\n";
  const std::vector<std::vector<std::string>> calls = {
      {"HELP"}, {}, {"TO", "N0DE"}, {"COPY", "N0DE"}, {"HKEEP"}, {"TEST"}, {"FOO"}};
  for (const auto& words : calls) {
    for (bool bulls_is_a_file : {false, true}) {
      Rig r;
      r.fs.files["/usr/bin/qorva.CFG"] = "7";
      r.fs.files["/usr/bin/bstart.com"] = "";
      r.fs.executables.insert("/usr/bin/bstart.com");
      if (bulls_is_a_file) r.fs.files["/usr/bulls"] = "";
      const std::string shown = ::testing::PrintToString(words);
      EXPECT_EQ(r.RunWith("G4ABC", "G4ABC", words, "/usr/bin/qorva"), 2) << shown;
      EXPECT_EQ(r.console.text(), line) << shown;
      EXPECT_TRUE(r.fs.created.empty()) << shown;
      EXPECT_TRUE(r.fs.lock_waits.empty()) << shown;
      EXPECT_TRUE(r.hooks.ran.empty()) << shown;
    }
  }
}

TEST(RunTest, BullsDirectoryOfTheRootStoreIsLookedForInTheRoot) {
  Rig r;
  r.fs.dirs.insert("/bulls");
  EXPECT_EQ(r.RunWith("G4ABC", "G4ABC", {"HELP"}, "/EXTERN/qorva"), 1);
  EXPECT_EQ(r.fs.created, std::vector<std::string>{"/EXTERN/qorva.REP"});
}

TEST(RunTest, ExecutableHookRunsAfterTheBannerIsFlushed) {
  Rig r;
  r.fs.files[kHook] = "";
  r.fs.executables.insert(kHook);
  r.fs.files[kConfig] = "7";
  r.RunWith("G4ABC", "G4ABC", {"HELP"});
  EXPECT_EQ(r.hooks.ran, std::vector<std::string>{kHook});
  EXPECT_EQ(r.hooks.console_flushed, kBanner);
  EXPECT_EQ(r.hooks.console_text, kBanner);  // the day limit follows the hook
}

TEST(RunTest, MissingOrNonExecutableHookIsSkippedQuietly) {
  Rig r;
  r.RunWith("G4ABC", "G4ABC", {"HELP"});
  r.fs.files[kHook] = "";  // present, not executable
  r.RunWith("G4ABC", "G4ABC", {"HELP"});
  EXPECT_TRUE(r.hooks.ran.empty());
}

TEST(RunTest, HelpInAnyCaseWithoutAdmissionOrWithoutCommandWord) {
  const std::vector<std::vector<std::string>> calls = {
      {"1", "G4ABC", "3", "M0XYZ", "HELP"},
      {"1", "G4ABC", "3", "M0XYZ", "help"},
      {"1", "G4ABC", "3", "M0XYZ", "hElP", "N0DE"},
      {"1", "G4ABC", "3", "M0XYZ", ""},
      {"1", "G4ABC", "3", "M0XYZ"},
      {"1", "G4ABC"},
      {},
  };
  const std::string help = HelpReport();
  EXPECT_EQ(help.substr(0, ReportHeader().size()), ReportHeader());
  for (const auto& call : calls) {
    Rig r;
    std::vector<std::string> args = {kProgram};
    args.insert(args.end(), call.begin(), call.end());
    EXPECT_EQ(qorva::Run(args, r.platform), 1) << args.size();
    EXPECT_EQ(r.fs.files[kReport], help) << args.size();
    EXPECT_EQ(r.fs.created, std::vector<std::string>{kReport});
  }
}

TEST(RunTest, RefusedCallerGetsTheRefusalLines) {
  for (const std::string word : {"TO", "HKEEP", "TEST", "FOO"}) {
    Rig r;
    r.fs.files[kConfig] = "7";
    EXPECT_EQ(r.RunWith("G4ABC", "M0XYZ", {word, "N0DE"}), 1) << word;
    EXPECT_EQ(r.fs.files[kReport], ReportHeader() + kRefusal) << word;
    EXPECT_FALSE(r.WasCreated(kList)) << word;
  }
}

TEST(RunTest, UnrecognisedWordFromAdmittedCallerLeavesOnlyTheHeader) {
  Rig r;
  EXPECT_EQ(r.RunWith("G4ABC", "g4abc", {"FOO"}), 0);
  EXPECT_EQ(r.fs.files[kReport], ReportHeader());
  EXPECT_EQ(r.fs.created, std::vector<std::string>{kReport});
}

TEST(RunTest, OpenAccessMarkerAdmitsThroughTheDriveMap) {
  struct Case {
    std::string marker;
    std::optional<std::string> drive_c;
    bool admitted;
  };
  const Case cases[] = {
      {"/dos/qorva.asc", std::nullopt, true},
      {"/DOS/QORVA.ASC", std::nullopt, true},
      {"/st/drive_c/dos/qorva.asc", "/st/drive_c", true},
      {"/st/drive_c/Dos/Qorva.Asc", "/st/drive_c", true},
      {"/dos/qorva.asc", "/st/drive_c", false},  // drive C lies elsewhere
      {"/dos/qorva.txt", std::nullopt, false},
  };
  for (const Case& c : cases) {
    Rig r;
    r.fs.files[c.marker] = "";
    if (c.drive_c) r.env["QORVA_DRIVE_C"] = *c.drive_c;
    EXPECT_EQ(r.RunWith("G4ABC", "M0XYZ", {"FOO"}), c.admitted ? 0 : 1) << c.marker;
    EXPECT_EQ(r.fs.files[kReport], ReportHeader() + (c.admitted ? "" : kRefusal)) << c.marker;
    EXPECT_EQ(r.fs.files[c.marker], "");  // only ever looked at
    EXPECT_FALSE(r.WasCreated(c.marker));
  }
}

TEST(RunTest, UnreadableMarkerDoesNotAdmit) {
  Rig r;
  r.fs.files["/dos/qorva.asc"] = "";
  r.fs.open_errors["/dos/qorva.asc"] = EACCES;
  EXPECT_EQ(r.RunWith("G4ABC", "M0XYZ", {"FOO"}), 1);
  EXPECT_EQ(r.fs.files[kReport], ReportHeader() + kRefusal);
}

TEST(RunTest, MissingNodeNameIsNotedAndNothingIsListed) {
  for (const std::string word : {"TO", "COPY"}) {
    for (const std::vector<std::string>& words :
         {std::vector<std::string>{word}, std::vector<std::string>{word, ""}}) {
      Rig r;
      r.fs.files["/st/bulls/0/1"] = Bulletin("G4ABC", "N0DE", "01-Jan", "t");
      const std::string line = "No node name given: " + word + " needs the node name after it";
      EXPECT_EQ(r.RunWith("G4ABC", "G4ABC", words), 2) << word;
      EXPECT_EQ(r.fs.files[kReport], ReportHeader() + "\r\n" + line) << word;
      EXPECT_TRUE(r.ConsoleHas("\n" + line)) << r.console.text();
      EXPECT_FALSE(r.WasCreated(kList)) << word;
      EXPECT_TRUE(r.fs.removed.empty() && r.fs.copied.empty()) << word;
    }
  }
}

TEST(RunTest, MissingNodeNameFromRefusedCallerIsRefused) {
  Rig r;
  EXPECT_EQ(r.RunWith("G4ABC", "M0XYZ", {"TO"}), 1);
  EXPECT_EQ(r.fs.files[kReport], ReportHeader() + kRefusal);
}

TEST(RunTest, HkeepWithoutDayLimitDeletesNothing) {
  const std::string line = "No day limit is set: HKEEP deletes nothing";
  for (const std::optional<std::string>& config :
       {std::optional<std::string>(), std::optional<std::string>("-5"),
        std::optional<std::string>("x7")}) {
    Rig r;
    r.fs.files["/st/bulls/0/1"] = Bulletin("G4ABC", "N0DE", "01-Jan", "t");
    if (config) r.fs.files[kConfig] = *config;
    EXPECT_EQ(r.RunWith("G4ABC", "G4ABC", {"hkeep"}), 1);
    EXPECT_EQ(r.fs.files[kReport], ReportHeader() + "\r\n" + line);
    EXPECT_TRUE(r.ConsoleHas("\n" + line)) << r.console.text();
    EXPECT_FALSE(r.WasCreated(kList));
    EXPECT_TRUE(r.fs.removed.empty());
  }
}

TEST(RunTest, ReportThatCannotBeCreatedFailsTheRun) {
  Rig r;
  r.fs.create_errors[kReport] = EACCES;
  EXPECT_EQ(r.RunWith("G4ABC", "G4ABC", {"TO", "N0DE"}), 2);
  EXPECT_TRUE(r.ConsoleHas(kReport)) << r.console.text();
  EXPECT_FALSE(r.WasCreated(kList));
}

// However late the report fails, the console names it once.
TEST(RunTest, ReportWriteFailureFailsTheRunAndIsToldOnce) {
  struct Case {
    std::vector<std::string> words;
    size_t fail_after;  // bytes the report takes before it fails
  };
  for (const Case& c : std::vector<Case>{{{"HELP"}, 10},
                                         {{"FOO"}, 10},
                                         {{"TO", "N0DE"}, 0},
                                         {{"TO", "N0DE"}, 100},
                                         {{"TEST"}, 100}}) {
    Rig r;
    for (int i = 0; i < 2000; ++i)
      r.fs.files["/st/bulls/0/" + std::to_string(10000 + i)] = "Y 1 ALL G0XYZ A listed title\r\n";
    r.fs.write_errors[kReport] = {c.fail_after, ENOSPC};
    const std::string shown = c.words[0] + " after " + std::to_string(c.fail_after);
    EXPECT_EQ(r.RunWith("G4ABC", "G4ABC", c.words), 2) << shown;
    const std::string& console = r.console.text();
    size_t first = console.find(kReport);
    EXPECT_NE(first, std::string::npos) << shown << console;
    EXPECT_EQ(console.find(kReport, first + 1), std::string::npos) << shown << console;
    EXPECT_TRUE(r.fs.removed.empty()) << shown;
  }
}

// A report that cannot take even its header must stop the run before the store is touched.
TEST(RunTest, ReportWriteFailureTouchesNothing) {
  Rig r;
  r.fs.write_errors[kReport] = {0, ENOSPC};
  r.fs.files["/st/bulls/0/1"] = Bulletin("G4ABC", "N0DE", "01-Jan", "t");
  EXPECT_EQ(r.RunWith("G4ABC", "G4ABC", {"TO", "N0DE"}), 2);
  EXPECT_TRUE(r.ConsoleHas(kReport)) << r.console.text();
  EXPECT_TRUE(r.fs.removed.empty());
  EXPECT_FALSE(r.WasCreated(kList));
}

TEST(RunTest, BusyStoreFailsBeforeTheReport) {
  Rig r;
  r.fs.busy = true;
  r.fs.files[kReport] = "earlier report";
  EXPECT_EQ(r.RunWith("G4ABC", "G4ABC", {"TO", "N0DE"}), 2);
  EXPECT_TRUE(r.ConsoleHas("The store is busy")) << r.console.text();
  EXPECT_TRUE(r.fs.created.empty());
  EXPECT_EQ(r.fs.files[kReport], "earlier report");
}

// A configuration file that is not a regular file (a FIFO, a device) stops the run
// before the report; one that is merely missing or unreadable means no day limit.
TEST(RunTest, ConfigurationThatIsNotARegularFileFailsTheRun) {
  Rig r;
  r.fs.files[kConfig] = "7";
  r.fs.open_errors[kConfig] = EINVAL;  // what a FIFO or a device in its place gives
  r.fs.files["/st/bulls/0/1"] = Bulletin("G4ABC", "N0DE", "01-Jan", "t");
  EXPECT_EQ(r.RunWith("G4ABC", "G4ABC", {"TO", "N0DE"}), 2);
  EXPECT_EQ(r.console.text(), std::string(kBanner) + "\nCannot read the configuration " + kConfig +
                                  ": " + std::strerror(EINVAL) + "\n");
  EXPECT_TRUE(r.fs.created.empty());
  EXPECT_TRUE(r.fs.removed.empty());
}

// COPY holds the store lock: what an interrupted copy left in the output directory is
// stale and goes before the first copy, each with a notice. Other commands, and a
// PREVIEW of COPY, leave it.
TEST(RunTest, CopyFirstRemovesWhatInterruptedCopiesLeft) {
  const std::vector<std::string> commands[] = {
      {"COPY", "N0DE"}, {"TO", "N0DE"}, {"COPY", "N0DE", "PREVIEW"}};
  for (const std::vector<std::string>& words : commands) {
    Rig r;
    r.fs.files["/st/EXTERN/output/.qorva-copy-12345"] = "half a copy";
    r.fs.files["/st/EXTERN/output/.qorva-copy-7"] = "another half";
    r.fs.files["/st/EXTERN/output/kept"] = "a complete copy";
    r.fs.files["/st/bulls/0/1"] = Bulletin("G4ABC", "N0DE", "01-Jan", "t");
    EXPECT_EQ(r.RunWith("G4ABC", "G4ABC", words), 1);
    const bool copy = words.size() == 2 && words[0] == "COPY";
    EXPECT_EQ(r.ConsoleHas("\nRemoved an interrupted copy: /st/EXTERN/output/.qorva-copy-12345\n"
                           "\nRemoved an interrupted copy: /st/EXTERN/output/.qorva-copy-7\n"
                           "Building File List..."),
              copy)
        << r.console.text();
    EXPECT_EQ(r.fs.Has("/st/EXTERN/output/.qorva-copy-12345"), !copy);
    EXPECT_EQ(r.fs.Has("/st/EXTERN/output/.qorva-copy-7"), !copy);
    EXPECT_EQ(r.fs.files["/st/EXTERN/output/kept"], "a complete copy");
  }
}

TEST(RunTest, RenamedProgramRenamesItsFiles) {
  Rig r;
  r.fs.files[kConfig] = "7";
  r.fs.files["/st/EXTERN/hk.CFG"] = "12";
  EXPECT_EQ(r.RunWith("G4ABC", "G4ABC", {"TO", "N0DE"}, "/st/EXTERN/hk.exe"), 1);
  EXPECT_TRUE(r.ConsoleHas("\nHKEEP Day Limit => 12")) << r.console.text();
  EXPECT_TRUE(r.WasCreated("/st/EXTERN/hk.TMP"));
  EXPECT_FALSE(r.WasCreated(kReport));
  EXPECT_FALSE(r.WasCreated(kList));
  EXPECT_EQ(r.fs.files["/st/EXTERN/hk.REP"],
            ReportHeader() + "\r\nNo Bulletins\r\n0 Messages to N0DE has been deleted");
}

// Around the turn of the year HKEEP goes by the age across it: on 10 January with a limit
// of 14 a bulletin of 20 December (21 days) goes, one of 27 December (14 days) stays.
TEST(RunTest, HkeepOnTenJanuary) {
  Rig r;
  r.clock.today = {10, 1, 2025};
  r.fs.files[kConfig] = "14";
  r.fs.files["/st/bulls/0/a"] = Bulletin("G4ABC", "ALL", "20-Dec", "Old");
  r.fs.files["/st/bulls/0/b"] = Bulletin("G4ABC", "ALL", "27-Dec", "At the limit");
  r.fs.files["/st/bulls/0/c"] = Bulletin("G4ABC", "ALL", "01-Jan", "New");
  r.fs.files["/st/bulls/0/d"] = Bulletin("G4ABC", "ALL", "17-Jan", "A week ahead");
  r.fs.files["/st/bulls/0/e"] = Bulletin("G4ABC", "ALL", "18-Jan", "Last year's");
  EXPECT_EQ(r.RunWith("G4ABC", "G4ABC", {"HKEEP"}), 1);
  EXPECT_EQ(r.fs.removed, (std::vector<std::string>{"/st/bulls/0/a", "/st/bulls/0/e"}));
  EXPECT_EQ(r.fs.files[kReport],
            ReportHeader() + "\r\n2 Messages older than 14 days have been deleted");
}

// PREVIEW stands where FIX does, after the node name; after HKEEP also straight after it.
TEST(RunTest, PreviewWordPositions) {
  struct Case {
    std::vector<std::string> words;
    std::string end;  // the report after its header
    bool deleted;
  };
  const std::string would = "\r\nWould delete /st/bulls/0/m (To N0DE, Date 01-Jan)";
  const Case cases[] = {
      {{"TO", "N0DE", "PREVIEW"}, would + "\r\n1 Messages to N0DE would be deleted", false},
      {{"to", "n0de", "preview"}, would + "\r\n1 Messages to n0de would be deleted", false},
      {{"COPY", "N0DE", "PreView"},
       "\r\nWould copy /st/bulls/0/m (To N0DE, Date 01-Jan)\r\n1 Messages would be copied",
       false},
      {{"HKEEP", "PREVIEW"}, would + "\r\n1 Messages older than 7 days would be deleted", false},
      {{"hkeep", "-", "Preview"},
       would + "\r\n1 Messages older than 7 days would be deleted",
       false},
      {{"HKEEP", "PREVIEW", "FIX"},
       would + "\r\n1 Messages older than 7 days would be deleted",
       false},
      // Anywhere else it is no option word.
      {{"TO", "PREVIEW"}, "\r\n0 Messages to PREVIEW has been deleted", false},
      {{"TO", "N0DE", "FIX", "PREVIEW"}, "\r\n1 Messages to N0DE has been deleted", true},
      {{"TO", "N0DE", "PREVIEWS"}, "\r\n1 Messages to N0DE has been deleted", true},
      {{"HKEEP", "FIX", "x"}, "\r\n1 Messages older than 7 days have been deleted", true},
  };
  for (const Case& c : cases) {
    Rig r;
    r.fs.files[kConfig] = "7";
    r.fs.files["/st/bulls/0/m"] = Bulletin("G4ABC", "N0DE", "01-Jan", "t");
    EXPECT_EQ(r.RunWith("G4ABC", "G4ABC", c.words), 1) << ::testing::PrintToString(c.words);
    EXPECT_EQ(r.fs.files[kReport], ReportHeader() + c.end) << ::testing::PrintToString(c.words);
    EXPECT_EQ(r.fs.removed.size(), c.deleted ? 1u : 0u) << ::testing::PrintToString(c.words);
    EXPECT_TRUE(r.fs.copied.empty());
    EXPECT_EQ(r.ConsoleHas("\n/st/bulls/0/m 1"), c.words.size() > 2 && c.words[2] == "FIX")
        << r.console.text();
  }
}

}  // namespace
}  // namespace qorva
