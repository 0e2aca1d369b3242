/*
 * Tests the holding area's run names, purge, console line and undo against a fake file system.
 * HoldRun() fills the area by removing bulletins while deletes are held under a run name made from
 * a chosen time, so ages and order follow from kNow and kDay. The tests compare whole console and
 * report texts, so a changed word or byte count fails them. Within a test the file system carries
 * its state from one call to the next, so the order of the calls matters.
 */
#include "actions/holding.h"

#include <gtest/gtest.h>

#include "station.h"
#include "testing/fake_file_system.h"
#include "testing/string_console.h"

namespace qorva {
namespace {

constexpr int64_t kDay = int64_t{86400} * 1000000;
constexpr char kArea[] = "/st/EXTERN/deleted";
// 2024-03-20 12:00:00.000042 UTC
const Instant kNow{int64_t{1710936000} * 1000000 + 42, 3600};

TEST(RunIdTest, SortsAsTheRunsWereMadeAndReadsBack) {
  const std::string id = RunId(kNow, 4321);
  // The 3600 in kNow does not shift the name: noon UTC stays 12. The 42 microseconds are padded to
  // six digits, so text order is time order.
  EXPECT_EQ(id, "20240320T120000.000042Z-4321");
  EXPECT_EQ(RunStarted(id), kNow.unix_micros);
  // A microsecond later sorts after, whatever the process ids.
  EXPECT_LT(id, RunId(Instant{kNow.unix_micros + 1, 0}, 7));
  // Near misses that must give nothing: an empty and a non-numeric process id, month 13, and an x
  // in the place of the T.
  for (const char* other : {"", "bulls", "20240320T120000.000042Z-", "20240320T120000.000042Z-x",
                            "20241320T120000.000042Z-1", "20240320x120000.000042Z-1"})
    EXPECT_FALSE(RunStarted(other)) << other;
}

// Holds `paths` (below /st/) as the run made at `when`.
void HoldRun(FakeFileSystem* fs, const Instant& when, const std::vector<std::string>& paths) {
  // The process id is fixed at 1, so two runs in one test must differ in time.
  fs->HoldDeletes(Holding{"/st/", kArea, RunId(when, 1)});
  for (const std::string& p : paths) {
    // The text sets the byte counts expected below: "held " and "bulls/0/old1" make 5 + 12 = 17.
    fs->files["/st/" + p] = "held " + p;
    std::unique_ptr<Bulletin> b;
    // substr(8) takes off "bulls/0/", so each path given must start with it.
    ASSERT_TRUE(fs->OpenBulletin("/st/bulls/0", p.substr(8), &b).ok());
    ASSERT_TRUE(b->Remove().ok());
  }
  fs->holding.reset();
}

TEST(HoldingAreaTest, PurgeTakesTheRunsOlderThanTheHoldingDays) {
  for (int hold_days : {0, 7}) {
    for (bool preview : {false, true}) {
      FakeFileSystem fs;
      // Ages of 8 and 6 days lie on either side of the 7-day limit: with 7 only this run goes, 2 *
      // 17 = 34 bytes; with 0 both go, 34 + 16 = 50.
      HoldRun(&fs, Instant{kNow.unix_micros - 8 * kDay, 0}, {"bulls/0/old1", "bulls/0/old2"});
      HoldRun(&fs, Instant{kNow.unix_micros - 6 * kDay, 0}, {"bulls/0/new"});
      fs.files[std::string(kArea) + "/notes.txt"] = "the operator's own";
      StringConsole console;
      PurgeHeld(&fs, &console, kArea, hold_days, kNow, preview);
      // A preview removes nothing, yet it must report the same numbers as the real purge.
      const int64_t gone = preview ? 0 : hold_days == 0 ? 3 : 2;
      TreeSize left;
      ASSERT_TRUE(fs.SweepHeld(kArea, "", false, &left).ok());
      EXPECT_EQ(left.files, 4 - gone);  // the operator's file stays
      const std::string said = hold_days == 0
                                   ? "2 runs, 3 bulletins, 50 bytes (holding is off)"
                                   : "1 run, 2 bulletins, 34 bytes (held more than 7 days)";
      EXPECT_EQ(console.text(), std::string("\n") + (preview ? "Would purge" : "Purged") +
                                    " from the holding area " + kArea + ": " + said + "\n");
    }
  }
}

TEST(HoldingAreaTest, ShowHeldNamesTheAreaEvenWhenEmpty) {
  FakeFileSystem fs;
  StringConsole console;
  ShowHeld(&fs, &console, kArea, 7);
  HoldRun(&fs, kNow, {"bulls/0/a"});
  ShowHeld(&fs, &console, kArea, 0);
  EXPECT_EQ(console.text(), std::string("\nHolding area ") + kArea +
                                ": 0 runs, 0 bulletins, 0 bytes; deletes are held 7 days\n" +
                                "\nHolding area " + kArea +
                                ": 1 run, 1 bulletin, 14 bytes; deletes are not held "
                                "(hold-days = 0)\n");
}

// The report of an UNDO after its header.
std::string UndoReport(FakeFileSystem* fs, bool preview, int* status) {
  std::unique_ptr<Report> report;
  EXPECT_TRUE(Report::Create(fs, "/r.REP", &report).ok());
  StringConsole console;
  RunCounts counts;
  *status = Undo(fs, &console, report.get(), kArea, "/st/", preview, nullptr, &counts);
  EXPECT_TRUE(report->Close().ok());
  return fs->files["/r.REP"].substr(testing::ReportHeader().size());
}

TEST(HoldingAreaTest, UndoTakesTheNewestRunThenTheOneBefore) {
  FakeFileSystem fs;
  HoldRun(&fs, Instant{kNow.unix_micros - kDay, 0}, {"bulls/0/first"});
  HoldRun(&fs, kNow, {"bulls/0/a", "bulls/0/b"});
  fs.files["/st/bulls/0/b"] = "a new b";  // its name is taken again
  int status = 0;
  EXPECT_EQ(UndoReport(&fs, true, &status),
            "\r\nWould restore /st/bulls/0/a\r\nStill held /st/bulls/0/b: its name is taken "
            "again\r\n1 Messages would be restored\r\n1 Messages could not be restored");
  EXPECT_FALSE(fs.Has("/st/bulls/0/a"));
  // The preview left the run as it was, so the same undo can now be done for real.
  EXPECT_EQ(UndoReport(&fs, false, &status),
            "\r\nRestored /st/bulls/0/a\r\nStill held /st/bulls/0/b: its name is taken "
            "again\r\n1 Messages have been restored\r\n1 Messages could not be restored");
  EXPECT_EQ(status, 1);
  EXPECT_EQ(fs.files["/st/bulls/0/a"], "held bulls/0/a");
  EXPECT_EQ(fs.files["/st/bulls/0/b"], "a new b");
  // The newest run counts as undone although its b is still held, so this call moves on to the
  // older run.
  EXPECT_EQ(UndoReport(&fs, false, &status),
            "\r\nRestored /st/bulls/0/first\r\n1 Messages have been restored");
  EXPECT_EQ(UndoReport(&fs, false, &status), "\r\nNothing is held: there is no deletion to undo");
  EXPECT_EQ(status, 1);
}

}  // namespace
}  // namespace qorva
