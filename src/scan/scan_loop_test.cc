/*
 * Runs whole scans through the fixture's Scan() against a fake file system and compares the exact
 * list, console and report text, and which files were removed or copied. A test first puts its
 * files in the store, then scans, then reads report_, which each Scan() call overwrites. The fake
 * files and the console text outlive a scan, so a test that scans more than once replaces the
 * console before each scan, and the file system too where every case must begin with an empty
 * store.
 */
#include "scan/scan_loop.h"

#include "scan/scan_loop_test.h"

namespace qorva {
namespace {

TEST_F(ScanLoopTest, ListOrderAndBytesRewrittenEveryRun) {
  for (const char* path :
       {"/st/bulls/9/z", "/st/bulls/0/m/k/x", "/st/bulls/0/zz", "/st/bulls/0/m/z", "/st/bulls/0/B",
        "/st/bulls/0/m/a", "/st/bulls/0/a b", "/st/bulls/3/only",
        // not below a bulletin directory
        "/st/bulls/stray", "/st/bulls/10/f", "/st/other/f", "/st/EXTERN/QORVA.CFG"})
    Put(path);
  // A directory's own files come before its subdirectories, so zz precedes m/a and m/z precedes
  // m/k/x. Names sort by byte value, which puts B before "a b".
  const std::vector<std::string> order = {
      "/st/bulls/0/B",   "/st/bulls/0/a b",   "/st/bulls/0/zz",   "/st/bulls/0/m/a",
      "/st/bulls/0/m/z", "/st/bulls/0/m/k/x", "/st/bulls/3/only", "/st/bulls/9/z"};
  std::string list, console = kStart;
  for (size_t i = 0; i < order.size(); ++i) {
    list += order[i] + "\r\n";
    // FIX echoes each entry and a blank, which the counter's wipe leaves standing.
    console += "\n" + order[i] + " " + Counter(static_cast<int>(i + 1));
  }
  // An entry for a file that is not in the store: it would show up in the list and on the console
  // if the old list were read or added to.
  Put(store_.list, "/st/bulls/0/left-over\r\n");

  // The empty files name no recipient, so nothing is deleted and the second run must give the same
  // bytes as the first.
  for (int run = 0; run < 2; ++run) {
    console_ = StringConsole();
    EXPECT_EQ(Scan(MakeJob(Command::kTo, "GB7ABC"), /*fix=*/true), 1);
    EXPECT_EQ(List(), list) << "run " << run;
    EXPECT_EQ(console_.text(), console) << "run " << run;
    EXPECT_EQ(report_, "\r\n0 Messages to GB7ABC has been deleted");
  }
}

TEST_F(ScanLoopTest, NamesWithLineBreaksOrCtrlZAreLeftOut) {
  // The third name is split after \x1A because a hex escape takes in every hex digit that follows,
  // and f is one.
  for (const char* path : {"/st/bulls/0/a\nb", "/st/bulls/0/c\rd",
                           "/st/bulls/0/e\x1A"
                           "f",
                           "/st/bulls/0/ok"})
    Put(path, kWanted);
  EXPECT_EQ(Scan(MakeJob(Command::kTo, "GB7ABC")), 1);
  EXPECT_EQ(List(), "/st/bulls/0/ok\r\n");
  // The notices show control bytes as three octal digits: line feed is 10, so \012, and Ctrl-Z is
  // 26, so \032.
  for (const char* shown :
       {"/st/bulls/0/a\\012b\n", "/st/bulls/0/c\\015d\n", "/st/bulls/0/e\\032f\n"})
    EXPECT_TRUE(Contains(console_.text(), shown)) << shown;
  EXPECT_EQ(fs_.removed, std::vector<std::string>{"/st/bulls/0/ok"});
  // All four files match the node, so these three survive only because a name that is not listed
  // is never handled.
  EXPECT_TRUE(fs_.Has("/st/bulls/0/a\nb") && fs_.Has("/st/bulls/0/c\rd") &&
              fs_.Has("/st/bulls/0/e\x1A"
                      "f"));
  EXPECT_EQ(report_, "\r\n1 Messages to GB7ABC has been deleted");
}

// The counter is erased with as many backspaces as it has digits, past 99999 too.
TEST_F(ScanLoopTest, CounterBackspacesFollowItsDigits) {
  struct Case {
    int entries;
    std::string tail;
  } cases[] = {
      {1, "1\b"},
      {10, "9\b10\b\b"},
      {100, "99\b\b100\b\b\b"},
      {100000, "99999" + Backspaces(5) + "100000" + Backspaces(6)},
  };
  for (const Case& c : cases) {
    // Files of the case before would be listed too and push the counter past this case's entries.
    fs_ = FakeFileSystem();
    console_ = StringConsole();
    std::string console = kStart;
    for (int i = 1; i <= c.entries; ++i) {
      Put("/st/bulls/" + std::to_string(i % 10) + "/" + std::to_string(1000000 + i));
      console += Counter(i);
    }
    EXPECT_EQ(Scan(MakeJob(Command::kTo, "GB7ABC")), 1);
    const std::string& shown = console_.text();
    // At 100000 entries the counter text alone is 977790 characters; EXPECT_TRUE keeps a mismatch
    // from printing both strings.
    EXPECT_TRUE(shown == console) << c.entries << " entries";
    // The min() makes a text shorter than the tail start at 0; a plain subtraction would wrap and
    // substr() would throw.
    EXPECT_EQ(shown.substr(shown.size() - std::min(shown.size(), c.tail.size())), c.tail);
  }
}

TEST_F(ScanLoopTest, ToDeletesMatchesWithExactConsole) {
  Put("/st/bulls/0/a b; $(touch x) `y` >z", kWanted);
  Put("/st/bulls/0/b", kOther);
  Put("/st/bulls/1/c", Bulletin("G0XYZ", "gb7abc", "01-Jan", "Lower case"));
  EXPECT_EQ(Scan(MakeJob(Command::kTo, "Gb7Abc")), 1);
  // The delete's text appears and wipes itself between the counter's digit and its backspace, so
  // Counter() fits only entry 2, which is not deleted.
  EXPECT_EQ(console_.text(), kStart + "1" + kDeleting + "\b" + Counter(2) + "3" + kDeleting + "\b");
  EXPECT_EQ(fs_.removed,
            (std::vector<std::string>{"/st/bulls/0/a b; $(touch x) `y` >z", "/st/bulls/1/c"}));
  EXPECT_TRUE(fs_.Has("/st/bulls/0/b"));
  EXPECT_EQ(report_, "\r\n2 Messages to Gb7Abc has been deleted");
}

TEST_F(ScanLoopTest, CopyTwiceCopiesAgain) {
  // The length is given because the text starts with a NUL, where a plain C string would end.
  Put("/st/bulls/2/a", kWanted + std::string("\0tail\x1A", 6));
  Put("/st/bulls/2/b", kOther);
  for (int run = 1; run <= 2; ++run) {
    console_ = StringConsole();
    EXPECT_EQ(Scan(MakeJob(Command::kCopy, "GB7ABC")), 1);
    EXPECT_EQ(console_.text(), kStart + "1" + kCopying + "\b" + Counter(2));
    EXPECT_EQ(fs_.copied.size(), static_cast<size_t>(run));
    // Names taken are remembered within one scan only, so the second run writes to the name a
    // again.
    EXPECT_EQ(fs_.files["/st/EXTERN/output/a"], fs_.files["/st/bulls/2/a"]);
    // One line is expected after both runs: the second run's copy log replaces the first's.
    EXPECT_EQ(fs_.files["qorva.out"], "Copied /st/bulls/2/a to /st/EXTERN/output/a\r\n");
    EXPECT_TRUE(fs_.removed.empty());
    EXPECT_EQ(report_, "\r\n1 Messages have been copied to \\quessel\\extern\\output");
  }
}

TEST_F(ScanLoopTest, HkeepDeletesBelowTheThresholdAndListsTypeY) {
  // With today at 135 and a limit of 14 the threshold is 121. This date is day 120 and goes, while
  // 31-Mar is 121 and stays.
  Put("/st/bulls/0/a", Bulletin("G0XYZ", "ALL", "30-Mar", "Old"));
  Put("/st/bulls/0/b", "Y 1 ALL G0XYZ Listed title\r\n");
  Put("/st/bulls/0/c", Bulletin("G0XYZ", "ALL", "31-Mar", "At the threshold"));
  Put("/st/bulls/0/d", Bulletin("G0XYZ", "ALL", "15-Xyz", "No day number"));
  EXPECT_EQ(Scan(MakeJob(Command::kHkeep)), 1);
  EXPECT_EQ(fs_.removed, std::vector<std::string>{"/st/bulls/0/a"});
  EXPECT_EQ(report_, "\r\n2 ALL @G0XYZ" + std::string(30, '-') +
                         " Listed title\r\n1 Messages older than 14 days have been deleted");
}

TEST_F(ScanLoopTest, EndTextsAndNoBulletins) {
  struct Case {
    Command command;
    bool unopenable_entry;
    const char* report;
  } cases[] = {
      {Command::kTo, false, "\r\nNo Bulletins\r\n0 Messages to GB7ABC has been deleted"},
      {Command::kHkeep, false,
       "\r\nNo Bulletins\r\n0 Messages older than 14 days have been deleted"},
      {Command::kCopy, false,
       "\r\nNo Bulletins\r\n0 Messages have been copied to \\quessel\\extern\\output"},
      {Command::kTest, false, "\r\nNo Bulletins"},
      // An entry that cannot be opened still counts as handled.
      {Command::kTo, true, "\r\n0 Messages to GB7ABC has been deleted"},
      {Command::kHkeep, true, "\r\n0 Messages older than 14 days have been deleted"},
  };
  for (const Case& c : cases) {
    // "No Bulletins" depends on no entry having been handled, so each case needs a store without
    // earlier files.
    fs_ = FakeFileSystem();
    console_ = StringConsole();
    if (c.unopenable_entry) {
      Put("/st/bulls/5/x", kWanted);
      fs_.open_errors["/st/bulls/5/x"] = EACCES;
    }
    EXPECT_EQ(Scan(MakeJob(c.command, "GB7ABC")), 1);
    EXPECT_EQ(report_, c.report);
    if (!c.unopenable_entry) {
      EXPECT_EQ(console_.text(), kStart) << "the counter is never shown";
    }
    EXPECT_TRUE(fs_.removed.empty());
  }
}

// 16-bit counters would report 40000 as a negative number.
TEST_F(ScanLoopTest, WideCounters) {
  // 40000 is past 32767 and would wrap to 40000 - 65536 = -25536.
  for (int i = 0; i < 40000; ++i)
    Put("/st/bulls/" + std::to_string(i % 10) + "/" + std::to_string(i), kWanted);
  EXPECT_EQ(Scan(MakeJob(Command::kTo, "GB7ABC")), 1);
  EXPECT_EQ(fs_.removed.size(), 40000u);
  EXPECT_EQ(report_, "\r\n40000 Messages to GB7ABC has been deleted");
}

// A file that cannot be opened, or whose read fails after its recipient line, is
// skipped with a notice and not touched; the scan goes on.
TEST_F(ScanLoopTest, UnreadableEntriesAreSkipped) {
  Put("/st/bulls/0/a", kWanted);
  Put("/st/bulls/0/b", kWanted);
  Put("/st/bulls/0/c", kWanted);
  fs_.open_errors["/st/bulls/0/a"] = EACCES;
  // The recipient is already known to match when the read fails, so this checks that the read
  // status is looked at before the bulletin is acted on.
  fs_.read_errors["/st/bulls/0/b"] = {30, EIO};  // after "From: ..." and "To  : ..."
  EXPECT_EQ(Scan(MakeJob(Command::kTo, "GB7ABC")), 1);
  EXPECT_EQ(fs_.removed, std::vector<std::string>{"/st/bulls/0/c"});
  EXPECT_TRUE(Contains(console_.text(), "/st/bulls/0/a: " + Reason(EACCES) + "\n"));
  EXPECT_TRUE(Contains(console_.text(), "/st/bulls/0/b: " + Reason(EIO) + "\n"));
  // Skipped entries do not enter the count of failed deletes, so no further line follows the
  // total.
  EXPECT_EQ(report_, "\r\n1 Messages to GB7ABC has been deleted");
}

}  // namespace
}  // namespace qorva
