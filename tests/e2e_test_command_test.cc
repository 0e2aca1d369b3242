// End-to-end runs of the real binary. TEST and empty stores.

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

// ---- TEST ---------------------------------------------------------------------------------------

TEST(e2e, TestLabelledLayoutDump) {
  Station s;
  // The number in this file is the day limit: the 7 comes back in the console banner below, and in
  // the HKEEP report of the empty-store test.
  s.Write("EXTERN/QORVA.CFG", "7");
  // Each odd byte tests one rule of the dump: CRLF becomes a line break, a lone CR is dropped
  // ("Line\rtwo" gives "Linetwo"), and Ctrl-Z ends the text after "last". The header fields are
  // cut too: "N0DE@WW" is reported as N0DE and "12-Mar 1200" as 12-Mar.
  s.Write("bulls/2/a", Bulletin("G4ABC", "N0DE@WW", "12-Mar 1200", "Hello",
                                "Line one\r\nLine\rtwo\r\n\r\nlast\x1A not this\r\nnor this\r\n"));
  // Later in walk order than "a", so it must not appear: TEST dumps one bulletin and the console
  // counter stops at 1.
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
  // This layout carries its title on the first line and has no To or Date line, so the report
  // gains a listing line before the body and leaves both of those values blank.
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
  // TO repeats the node in its report, COPY does not, and TEST adds no count line.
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
      // One empty subdirectory in each of 0 to 9 gives the walk somewhere to descend without
      // finding a file; the results must match the pass without them.
      if (with_dirs)
        for (int n = 0; n <= 9; ++n) s.MakeDir("bulls/" + std::to_string(n) + "/sub");
      Outcome o = RunChecked(s, Station::Args("G4ABC", "G4ABC", words));
      // Finding nothing is not an error: the status equals that of a run that dumped a bulletin.
      EXPECT_EQ(o.run.status, 1);
      EXPECT_EQ(o.run.report, Report(text));
      EXPECT_EQ(o.run.console, Banner(s, 7) + o.run.holding + kScanStart + "\n");  // no counter
      // The list is created even when there is nothing to put in it.
      EXPECT_EQ(s.Read("EXTERN/QORVA.TMP"), "");
      EXPECT_TRUE(s.Exists("EXTERN/QORVA.TMP"));
    }
  }
}

}  // namespace
}  // namespace qorva::testing
