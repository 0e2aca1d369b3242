#include "run/run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/fake_file_system.h"
#include "report/report.h"
#include "station.h"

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
  Date Today() override { return Date{20, 3, 2024}; }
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
      {"70000", "4464"},
      {std::nullopt, "none (no number in /st/EXTERN/qorva.CFG)"},
      {"", "none (no number in /st/EXTERN/qorva.CFG)"},
  };
  for (const Case& c : cases) {
    Rig r;
    if (c.config) r.fs.files[kConfig] = *c.config;
    EXPECT_EQ(r.RunWith("G4ABC", "G4ABC", {"HELP"}), 1);
    EXPECT_EQ(r.console.text(), std::string(kBanner) + "\nHKEEP Day Limit => " + c.shown);
  }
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

TEST(RunTest, ReportWriteFailureFailsTheRun) {
  for (const std::string word : {"HELP", "FOO"}) {
    Rig r;
    r.fs.write_errors[kReport] = {10, ENOSPC};
    EXPECT_EQ(r.RunWith("G4ABC", "G4ABC", {word}), 2) << word;
    EXPECT_TRUE(r.ConsoleHas(kReport)) << r.console.text();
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
// stale and goes before the first copy, each with a notice. Other commands leave it.
TEST(RunTest, CopyFirstRemovesWhatInterruptedCopiesLeft) {
  for (const char* word : {"COPY", "TO"}) {
    Rig r;
    r.fs.files["/st/EXTERN/output/.qorva-copy-12345"] = "half a copy";
    r.fs.files["/st/EXTERN/output/.qorva-copy-7"] = "another half";
    r.fs.files["/st/EXTERN/output/kept"] = "a complete copy";
    r.fs.files["/st/bulls/0/1"] = Bulletin("G4ABC", "N0DE", "01-Jan", "t");
    EXPECT_EQ(r.RunWith("G4ABC", "G4ABC", {word, "N0DE"}), 1);
    const bool copy = std::string(word) == "COPY";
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

}  // namespace
}  // namespace qorva
