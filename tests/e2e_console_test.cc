// End-to-end runs of the real binary. The console: a terminal or a pipe, the closing lines, and failures on standard error.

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
