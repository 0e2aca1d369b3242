#include "run/run.h"

#include "run/run_test.h"
#include "testing/string_system_log.h"

namespace qorva {
namespace {

TEST(RunTest, BannerAndDayLimitLines) {
  struct Case {
    std::optional<std::string> config;
    std::string shown;
  };
  const Case cases[] = {
      {"7\r\n# a comment\r\n", "7"},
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
    // The day limit and the settings come from one reading of the file.
    EXPECT_EQ(r.fs.read_opens[kConfig], 1) << c.shown;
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
      {{"TO", "N0DE"}, true, "/st/bulls\n"},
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
    const std::string after_lock = c.status == 1
                                       ? "\nHKEEP Day Limit => 7\n"
                                       : "\nThe store is busy: another run still holds /st/bulls\n";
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
      {{"/usr/bin/qorva", "--help"},
       "Usage: qorva ANY STATION ANY CALLER [COMMAND [NODE] [FIX | PREVIEW]]\n",
       0},
      {{kProgram, "--help"}, "Usage: qorva ANY STATION ANY CALLER", 0},
      {{"/usr/bin/qorva", "--version"},
       "qorva 1.0.0\nCopyright (c) 2026 The qorva project\n"
       "This is free software under the MIT licence: see /usr/share/doc/qorva/copyright.\n",
       0},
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

// Run as root in a station of another user, the program refuses before it creates,
// locks or runs anything, and names the user and the command to run it with. Root's own
// station, and any station for anyone else, runs as ever.
TEST(RunTest, RootInAnotherUsersStationIsRefusedAtOnce) {
  struct Case {
    bool as_root;
    uint32_t owner;
    int status;
  };
  for (const Case& c : {Case{true, 1000, 2}, Case{true, 0, 1}, Case{false, 1000, 1}}) {
    Rig r;
    r.platform.as_root = c.as_root;
    r.fs.owners["/st/EXTERN/"] = FileOwner{c.owner, c.owner ? "bbs" : "root"};
    r.fs.files[kConfig] = "7";
    r.fs.files[kHook] = "";
    r.fs.executables.insert(kHook);
    EXPECT_EQ(r.RunWith("G4ABC", "G4ABC", {"HKEEP"}), c.status);
    if (c.status != 2) continue;
    EXPECT_EQ(r.console.text(),
              "Not run as root: the program directory /st/EXTERN/ belongs to bbs, whose runs the "
              "files of root would stop. Run it as bbs: runuser -u bbs -- /st/EXTERN/qorva 1 "
              "G4ABC 3 G4ABC HKEEP\n");
    EXPECT_TRUE(r.fs.created.empty());
    EXPECT_TRUE(r.fs.lock_waits.empty());
    EXPECT_TRUE(r.hooks.ran.empty());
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

// The system log gets the run's line after the work is done; a logger that does not take
// it costs the run nothing but a notice.
TEST(RunTest, ASystemLogThatTakesNothingGetsANotice) {
  for (bool refuses : {false, true}) {
    Rig r;
    StringSystemLog system_log;
    if (refuses) system_log.refusal = Status::Error(EAGAIN, "/dev/log");
    r.platform.system_log = &system_log;
    r.fs.files["/st/bulls/0/1"] = Bulletin("G4ABC", "N0DE", "01-Jan", "t");
    EXPECT_EQ(r.RunWith("G4ABC", "G4ABC", {"TO", "N0DE"}), 1);
    ASSERT_EQ(system_log.lines().size(), 1u);
    EXPECT_EQ(r.fs.files.count("/st/bulls/0/1"), 0u);
    EXPECT_EQ(r.ConsoleHas("\nThe system log did not take this run's line /dev/log: "), refuses)
        << r.console.text();
  }
}

}  // namespace
}  // namespace qorva
