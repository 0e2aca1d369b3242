// The run from the command word on: admission, the command checks, failures of the report, the lock
// and the configuration, and the option words.
#include "run/run.h"
#include "run/run_test.h"

namespace qorva {
namespace {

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
      {{"hkeep", "fix", "Preview"},
       would + "\r\n1 Messages older than 7 days would be deleted",
       false},
      {{"HKEEP", "PREVIEW", "FIX"},
       would + "\r\n1 Messages older than 7 days would be deleted",
       false},
      // Anywhere else it is no option word.
      {{"TO", "PREVIEW"}, "\r\n0 Messages to PREVIEW has been deleted", false},
      {{"TO", "N0DE", "FIX", "PREVIEW"}, "\r\n1 Messages to N0DE has been deleted", true},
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

// A word where FIX or PREVIEW may stand that is neither refuses the run: a misspelt
// PREVIEW never deletes. The host's words after position 7 are not looked at.
TEST(RunTest, UnknownOptionWordRefusesTheRun) {
  struct Case {
    std::vector<std::string> words;
    std::string text;  // the report after its header, and the console's last line
  };
  const Case cases[] = {
      {{"HKEEP", "PREVEIW"},
       "Not understood: PREVEIW; after HKEEP only FIX or PREVIEW may stand. Nothing was done"},
      {{"HKEEP", "-", "PREVIEW"},
       "Not understood: -; after HKEEP only FIX or PREVIEW may stand. Nothing was done"},
      {{"hkeep", "fix", "x"},
       "Not understood: x; after hkeep fix only FIX or PREVIEW may stand. Nothing was done"},
      {{"TO", "N0DE", "PREVEIW"},
       "Not understood: PREVEIW; after TO N0DE only FIX or PREVIEW may stand. Nothing was done"},
      {{"COPY", "N0DE", "PREVIEWS"},
       "Not understood: PREVIEWS; after COPY N0DE only FIX or PREVIEW may stand. Nothing was "
       "done"},
      {{"UNDO", "PERVIEW"},
       "Not understood: PERVIEW; after UNDO only FIX or PREVIEW may stand. Nothing was done"},
      // A control byte from the caller is shown, not obeyed, in the report too.
      {{"HKEEP", "PRE\x1b[2JVIEW"},
       "Not understood: PRE\\033[2JVIEW; after HKEEP only FIX or PREVIEW may stand. Nothing "
       "was done"},
  };
  for (const Case& c : cases) {
    Rig r;
    r.fs.files[kConfig] = "7";
    r.fs.files["/st/bulls/0/m"] = Bulletin("G4ABC", "N0DE", "01-Jan", "t");
    EXPECT_EQ(r.RunWith("G4ABC", "G4ABC", c.words), 2) << ::testing::PrintToString(c.words);
    EXPECT_EQ(r.fs.files[kReport], ReportHeader() + "\r\n" + c.text)
        << ::testing::PrintToString(c.words);
    EXPECT_TRUE(r.ConsoleHas("\n" + c.text + "\n")) << r.console.text();
    EXPECT_FALSE(r.ConsoleHas("Building File List")) << r.console.text();
    EXPECT_TRUE(r.fs.removed.empty());
    EXPECT_TRUE(r.fs.copied.empty());
  }
  // Past position 7 the words are the host's.
  Rig r;
  r.fs.files[kConfig] = "7";
  r.fs.files["/st/bulls/0/m"] = Bulletin("G4ABC", "N0DE", "01-Jan", "t");
  EXPECT_EQ(r.RunWith("G4ABC", "G4ABC", {"TO", "N0DE", "PREVIEW", "X"}), 1);
  EXPECT_TRUE(r.fs.removed.empty());
}

}  // namespace
}  // namespace qorva
