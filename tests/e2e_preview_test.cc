// End-to-end runs of the real binary. PREVIEW names what the command would do and changes nothing; the real command then does exactly that.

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

// ---- PREVIEW -----------------------------------------------------------------------------------

// The bulletins named in a report's "Would delete" or "Would copy" lines.
Files PreviewedPaths(const std::string& report, const std::string& root) {
  Files paths;
  // Report lines end in CRLF, so the prefix includes the line break and matches only at the start
  // of a line.
  for (const char* prefix : {"\r\nWould delete ", "\r\nWould copy "}) {
    for (size_t at = report.find(prefix); at != std::string::npos;
         at = report.find(prefix, at + 1)) {
      // The path runs from the prefix to " (To ", so no bulletin name in these tests may contain
      // that text.
      size_t start = at + std::strlen(prefix), end = report.find(" (To ", start);
      // Cuts off the root and its slash. With root /r, "/r/bulls/0/a" loses 3 characters and
      // leaves the 9 of "bulls/0/a", the form Outcome::removed uses.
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
  // Lower and mixed case in the words show that case does not matter. For the node there are three
  // bulletins (0/a, 3/sub/a, 5/d); below the day limit there are four (0/a, 0/b, 5/d, 6/e).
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
    // Shares its file name with 0/a, so COPY has to give the second one a suffix, and its
    // recipient matches the node without the part from the @ on.
    s.Write("bulls/3/sub/a", Bulletin("G4ABC", "n0de@WW", "99-Dec", "For the node, ahead"));
    s.Write("bulls/5/d", Bulletin("G4ABC", "N0DE", "00-Jan 1200", "For the node, old"));
    s.Write("bulls/6/e", Bulletin("G4ABC", "OTHER", "-9-Jan", "Other, old"));
    s.Write("bulls/6/f", Bulletin("G4ABC", "OTHER", "50-Dec", "Other, ahead"));

    // Leftovers that the preview must not touch; the real COPY later replaces this one.
    s.Write("EXTERN/output/a", "an earlier run's copy");
    s.Write("qorva.out", "an earlier run's log\r\n");

    // Only these two trees are compared whole, since a preview still writes its report and list in
    // EXTERN.
    const auto bulls = Snapshot(s.root() + "/bulls"), output = Snapshot(s.dir() + "output");
    Outcome p = RunChecked(s, Station::Args("G4ABC", "G4ABC", c.preview));
    EXPECT_EQ(p.run.status, 1);
    EXPECT_EQ(Snapshot(s.root() + "/bulls"), bulls);
    EXPECT_EQ(Snapshot(s.dir() + "output"), output);
    EXPECT_EQ(s.Read("qorva.out"), "an earlier run's log\r\n");
    EXPECT_EQ(p.removed, Files{});
    // The type Y bulletin is listed by previews and real commands alike, whoever it is for. The 3
    // is its place in the scan, after 0/a and 0/b.
    const std::string listing = "\n3 ALL @G4ABC" + std::string(30, '-') + " A listing";
    const bool copy = c.real[0] == "COPY";
    // The expected line shows the recipient without its @ part and the date without its time, so
    // "00-Jan 1200" appears as 00-Jan.
    auto line = [&](const std::string& rel, const std::string& to, const std::string& date) {
      return std::string(copy ? "\nWould copy " : "\nWould delete ") + r + rel + " (To " + to +
             ", Date " + date + ")";
    };
    std::string lines;
    if (c.real[0] == "HKEEP") {
      // Lines come in scan order, which puts the listing between 0/b and 5/d. The bulletins dated
      // 99-Dec and 50-Dec are ahead of today and must not appear.
      lines = line("0/a", "N0DE", "00-Jan") + line("0/b", "OTHER", "-5-Jan") + listing +
              line("5/d", "N0DE", "00-Jan") + line("6/e", "OTHER", "-9-Jan");
    } else {
      lines = line("0/a", "N0DE", "00-Jan") + listing + line("3/sub/a", "n0de", "99-Dec") +
              line("5/d", "N0DE", "00-Jan");
    }
    EXPECT_EQ(p.run.report, Report(lines + c.would_end));
    // The usual console, without the notices of deletes and copies.
    std::vector<Step> steps;
    // All seven bulletins are scanned whatever the command. The steps carry no action, so a delete
    // or copy notice in the console would break the match.
    for (const char* rel : {"0/a", "0/b", "0/c", "3/sub/a", "5/d", "6/e", "6/f"})
      steps.push_back({r + rel});
    // Compares only as much of the console as the expected text is long; whatever follows it is
    // not checked here.
    EXPECT_EQ(p.run.console.substr(0, (Banner(s, 0) + p.run.holding + ScanConsole(steps)).size()),
              Banner(s, 0) + p.run.holding + ScanConsole(steps));

    // Runs on the same station, straight after the preview, so the two reports speak of the same
    // store.
    Outcome real = RunChecked(s, Station::Args("G4ABC", "G4ABC", c.real));
    EXPECT_EQ(real.run.status, 1);
    // The real command reports the listing and the count only, without a line for each bulletin.
    EXPECT_EQ(real.run.report, Report(listing + c.done_end));
    Files named = PreviewedPaths(p.run.report, s.root());
    // COPY removes nothing from the store, so its result is read from the output directory instead
    // of from the removed paths.
    if (copy) {
      std::set<std::string> in_output;
      for (const auto& entry : fs::directory_iterator(s.dir() + "output"))
        in_output.insert(entry.path().filename().string());
      EXPECT_EQ(named, (Files{"bulls/0/a", "bulls/3/sub/a", "bulls/5/d"}));
      // The whole set is compared, so a temporary file left behind would fail too. The first "a"
      // in scan order keeps its name and the second becomes a.2.
      EXPECT_EQ(in_output, (Files{"a", "a.2", "d"}));
      EXPECT_EQ(s.Read("EXTERN/output/a"), s.Read("bulls/0/a"));  // the earlier copy replaced
      EXPECT_EQ(s.Read("EXTERN/output/a.2"), s.Read("bulls/3/sub/a"));
      EXPECT_EQ(s.Read("EXTERN/output/d"), s.Read("bulls/5/d"));
    } else {
      EXPECT_EQ(real.removed, named);
    }
  }
}

}  // namespace
}  // namespace qorva::testing
