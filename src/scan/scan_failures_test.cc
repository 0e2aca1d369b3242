// The scan loop when things go wrong, and its previews, notices and the TEST dump.
#include <map>
#include <set>

#include "scan/scan_loop.h"
#include "scan/scan_loop_test.h"

namespace qorva {
namespace {

// A fake whose listed files vanish right after the listing.
class VanishingFileSystem : public FakeFileSystem {
 public:
  std::vector<std::string> vanish;
  Status Walk(const std::string& dir, WalkVisitor* visitor) override {
    Status s = FakeFileSystem::Walk(dir, visitor);
    for (const std::string& path : vanish) files.erase(path);
    return s;
  }
};

// The shared fixture, under a suite name of this file's own.
class ScanFailuresTest : public ScanLoopTest {};

TEST_F(ScanFailuresTest, FileVanishedSinceTheListing) {
  VanishingFileSystem fs;
  fs.files["/st/bulls/0/gone"] = kWanted;
  fs.vanish = {"/st/bulls/0/gone"};
  std::unique_ptr<Report> report;
  ASSERT_TRUE(Report::Create(&fs, kReport, &report).ok());
  EXPECT_EQ(ScanStore(MakeJob(Command::kTo, "GB7ABC"), false, store_, &fs, &console_, report.get()),
            1);
  ASSERT_TRUE(report->Close().ok());
  EXPECT_EQ(fs.files[store_.list], "/st/bulls/0/gone\r\n");
  EXPECT_TRUE(Contains(console_.text(), "/st/bulls/0/gone: " + Reason(ENOENT) + "\n"));
  EXPECT_TRUE(fs.removed.empty());
  // It still counts as handled: no "No Bulletins".
  EXPECT_EQ(fs.files[kReport],
            testing::ReportHeader() + "\r\n0 Messages to GB7ABC has been deleted");
}

TEST_F(ScanFailuresTest, FileVanishedBeforeItsDeleteIsNotCounted) {
  Put("/st/bulls/0/a", kWanted);
  Put("/st/bulls/0/b", kWanted);
  fs_.remove_errors["/st/bulls/0/a"] = ENOENT;
  EXPECT_EQ(Scan(MakeJob(Command::kTo, "GB7ABC")), 1);
  EXPECT_TRUE(Contains(console_.text(), "/st/bulls/0/a: " + Reason(ENOENT) + "\n"));
  EXPECT_EQ(fs_.removed, std::vector<std::string>{"/st/bulls/0/b"});
  EXPECT_EQ(report_,
            "\r\n1 Messages to GB7ABC has been deleted\r\n1 Messages could not be deleted");
}

TEST_F(ScanFailuresTest, WalkFailingPartWayLeavesTheRestScanned) {
  Put("/st/bulls/0/a", kWanted);
  Put("/st/bulls/0/b", kWanted);
  Put("/st/bulls/1/c", kWanted);
  fs_.walk_errors["/st/bulls/0"] = {1, EIO};
  EXPECT_EQ(Scan(MakeJob(Command::kTo, "GB7ABC")), 1);
  EXPECT_EQ(List(), "/st/bulls/0/a\r\n/st/bulls/1/c\r\n");
  EXPECT_TRUE(Contains(console_.text(), "/st/bulls/0: " + Reason(EIO) + "\n"));
  EXPECT_EQ(fs_.removed, (std::vector<std::string>{"/st/bulls/0/a", "/st/bulls/1/c"}));
  EXPECT_TRUE(fs_.Has("/st/bulls/0/b"));
  EXPECT_EQ(report_, "\r\n2 Messages to GB7ABC has been deleted");
}

TEST_F(ScanFailuresTest, OutputThatIsAFileIsNotCopiedInto) {
  Put("/st/bulls/0/a", kWanted);
  Put("/st/EXTERN/output", "not a directory");
  EXPECT_EQ(Scan(MakeJob(Command::kCopy, "GB7ABC")), 1);
  EXPECT_TRUE(Contains(console_.text(), "/st/EXTERN/output: " + Reason(ENOTDIR) + "\n"));
  EXPECT_EQ(fs_.files["/st/EXTERN/output"], "not a directory");
  EXPECT_TRUE(fs_.copied.empty());
  EXPECT_FALSE(fs_.Has("qorva.out"));
  EXPECT_EQ(report_,
            "\r\n0 Messages have been copied to \\quessel\\extern\\output"
            "\r\n1 Messages could not be copied");
}

TEST_F(ScanFailuresTest, CopyFailingMidWayLeavesNoFileAndNoCount) {
  Put("/st/bulls/0/a", kWanted);
  Put("/st/bulls/0/b", kWanted);
  fs_.copy_errors["/st/bulls/0/a"] = {10, ENOSPC};
  EXPECT_EQ(Scan(MakeJob(Command::kCopy, "GB7ABC")), 1);
  EXPECT_TRUE(Contains(console_.text(), Reason(ENOSPC) + "\n"));
  EXPECT_FALSE(fs_.Has("/st/EXTERN/output/a"));
  EXPECT_EQ(fs_.copied, std::vector<std::string>{"/st/EXTERN/output/b"});
  EXPECT_EQ(fs_.files["qorva.out"], "Copied /st/bulls/0/b to /st/EXTERN/output/b\r\n");
  EXPECT_EQ(report_,
            "\r\n1 Messages have been copied to \\quessel\\extern\\output"
            "\r\n1 Messages could not be copied");
}

// Deletes and copies that fail are told after the end text; a run without a failure
// keeps its report as it was.
TEST_F(ScanFailuresTest, FailuresAreCountedAfterTheEndText) {
  struct Case {
    Command command;
    int failing;  // of the three wanted bulletins
    const char* report;
  } cases[] = {
      {Command::kTo, 2,
       "\r\n1 Messages to GB7ABC has been deleted\r\n2 Messages could not be deleted"},
      {Command::kTo, 3,
       "\r\n0 Messages to GB7ABC has been deleted\r\n3 Messages could not be deleted"},
      {Command::kTo, 0, "\r\n3 Messages to GB7ABC has been deleted"},
      {Command::kHkeep, 1,
       "\r\n2 Messages older than 14 days have been deleted\r\n1 Messages could not be deleted"},
      {Command::kCopy, 2,
       "\r\n1 Messages have been copied to \\quessel\\extern\\output"
       "\r\n2 Messages could not be copied"},
      {Command::kCopy, 0, "\r\n3 Messages have been copied to \\quessel\\extern\\output"},
  };
  for (const Case& c : cases) {
    fs_ = FakeFileSystem();
    console_ = StringConsole();
    for (int i = 0; i < 3; ++i) {
      std::string path = "/st/bulls/" + std::to_string(i) + "/m";
      Put(path, kWanted);
      if (i < c.failing) {
        fs_.remove_errors[path] = EACCES;
        fs_.copy_errors[path] = {0, ENOSPC};
      }
    }
    EXPECT_EQ(Scan(MakeJob(c.command, "GB7ABC")), 1);
    EXPECT_EQ(report_, c.report);
  }
}

// Two bulletins of one file name from different directories both keep their copy.
TEST_F(ScanFailuresTest, CopyNeverReplacesACopyOfTheSameRun) {
  Put("/st/EXTERN/output/1001", "an earlier run's copy");
  Put("/st/bulls/0/1001", kWanted + "zero");
  Put("/st/bulls/1/1001", kWanted + "one");
  Put("/st/bulls/2/1001", kWanted + "two, whose copy fails");
  Put("/st/bulls/3/sub/1001", kWanted + "three");
  Put("/st/bulls/4/1001.2", kWanted + "a name of its own");
  Put("/st/bulls/5/other", kWanted + "other");
  fs_.copy_errors["/st/bulls/2/1001"] = {0, ENOSPC};
  EXPECT_EQ(Scan(MakeJob(Command::kCopy, "GB7ABC")), 1);
  const std::string out = "/st/EXTERN/output/";
  EXPECT_EQ(fs_.copied, (std::vector<std::string>{out + "1001", out + "1001.2", out + "1001.3",
                                                  out + "1001.2.2", out + "other"}));
  EXPECT_EQ(fs_.files[out + "1001"], kWanted + "zero");  // the earlier run's copy is replaced
  EXPECT_EQ(fs_.files[out + "1001.2"], kWanted + "one");
  EXPECT_EQ(fs_.files[out + "1001.3"], kWanted + "three");
  EXPECT_EQ(fs_.files[out + "1001.2.2"], kWanted + "a name of its own");
  EXPECT_EQ(fs_.files["qorva.out"], "Copied /st/bulls/5/other to /st/EXTERN/output/other\r\n");
  EXPECT_EQ(report_,
            "\r\n5 Messages have been copied to \\quessel\\extern\\output"
            "\r\n1 Messages could not be copied");

  // The next run starts afresh: its first copy of the name replaces this run's.
  fs_.copy_errors.clear();
  fs_.copied.clear();
  EXPECT_EQ(Scan(MakeJob(Command::kCopy, "GB7ABC")), 1);
  EXPECT_EQ(fs_.copied[0], out + "1001");
  EXPECT_EQ(fs_.copied[2], out + "1001.3");
  EXPECT_EQ(fs_.files[out + "1001.3"], kWanted + "two, whose copy fails");
}

// Copies still running when the next bulletins come, and ending newest first, change
// nothing that is told or stored: each name waits for the outcome of a copy running to it
// (a failure leaves it free), and each outcome is told where a copy made at once tells it.
TEST_F(ScanFailuresTest, CopiesInFlightAreNamedAndToldAsCopiesMadeAtOnce) {
  struct Told {
    std::string console, report;
    std::map<std::string, std::string> files;
    std::multiset<std::string> copied;
  };
  auto run = [this](size_t held) {
    fs_ = FakeFileSystem();
    console_ = StringConsole();
    fs_.copies_held = held;
    Put("/st/EXTERN/output/1001", "an earlier run's copy");
    for (const char* dir : {"0/", "0/a/", "0/b/", "1/", "1/a/", "2/", "3/sub/"}) {
      const std::string path = "/st/bulls/" + std::string(dir) + "1001";
      Put(path, kWanted + dir);
      Put("/st/bulls/" + std::string(dir) + "1001.2", kWanted + "a name of its own");
      Put("/st/bulls/" + std::string(dir) + "x", kOther);
    }
    // Failures in the middle of the others: the name stays free for the next.
    fs_.copy_errors["/st/bulls/0/a/1001"] = {0, ENOSPC};
    fs_.copy_errors["/st/bulls/1/1001.2"] = {0, EIO};
    EXPECT_EQ(Scan(MakeJob(Command::kCopy, "GB7ABC")), 1);
    return Told{console_.text(), report_, fs_.files,
                std::multiset<std::string>(fs_.copied.begin(), fs_.copied.end())};
  };
  const Told at_once = run(0);
  EXPECT_EQ(at_once.files.at("/st/EXTERN/output/1001"), kWanted + "0/");
  EXPECT_EQ(at_once.files.at("/st/EXTERN/output/1001.2"), kWanted + "a name of its own");
  EXPECT_EQ(at_once.files.at("/st/EXTERN/output/1001.3"), kWanted + "0/b/");
  EXPECT_NE(at_once.console.find("Copy failed: /st/EXTERN/output/1001.3"), std::string::npos);
  EXPECT_EQ(at_once.copied.size(), 12u);
  for (size_t held : {1, 2, 5, 64}) {
    SCOPED_TRACE(held);
    const Told in_flight = run(held);
    EXPECT_EQ(in_flight.console, at_once.console);
    EXPECT_EQ(in_flight.report, at_once.report);
    EXPECT_EQ(in_flight.files, at_once.files);  // the copies and the copy log
    EXPECT_EQ(in_flight.copied, at_once.copied);
  }
}

// PREVIEW names, among the listing lines, what the command would delete or copy, with
// the recipient and date its header gave, and changes nothing.
TEST_F(ScanFailuresTest, PreviewReportsAndChangesNothing) {
  struct Case {
    Command command;
    const char* lines;
    const char* end;
  } cases[] = {
      {Command::kTo,
       "\r\nWould delete /st/bulls/0/a (To GB7ABC, Date 30-Mar)"
       "\r\n2 ALL @G0XYZ------------------------------ Listed"
       "\r\nWould delete /st/bulls/1/d (To gb7abc, Date 15-Apr)",
       "\r\n2 Messages to GB7ABC would be deleted"},
      {Command::kCopy,
       "\r\nWould copy /st/bulls/0/a (To GB7ABC, Date 30-Mar)"
       "\r\n2 ALL @G0XYZ------------------------------ Listed"
       "\r\nWould copy /st/bulls/1/d (To gb7abc, Date 15-Apr)",
       "\r\n2 Messages would be copied"},
      {Command::kHkeep,
       "\r\nWould delete /st/bulls/0/a (To GB7ABC, Date 30-Mar)"
       "\r\n2 ALL @G0XYZ------------------------------ Listed"
       "\r\nWould delete /st/bulls/0/c (To GB7DEF, Date 20-Dec)",
       "\r\n2 Messages older than 14 days would be deleted"},
  };
  for (const Case& c : cases) {
    fs_ = FakeFileSystem();
    console_ = StringConsole();
    Put("/st/bulls/0/a", kWanted);
    Put("/st/bulls/0/b", "Y 1 ALL G0XYZ Listed\r\n");
    Put("/st/bulls/0/c", Bulletin("G0XYZ", "GB7DEF", "20-Dec", "Last year"));
    Put("/st/bulls/1/d", Bulletin("G0XYZ", "gb7abc", "15-Apr", "Today"));
    const auto before = fs_.files;
    Job job = MakeJob(c.command, "GB7ABC");
    job.preview = true;
    EXPECT_EQ(Scan(job), 1);
    EXPECT_EQ(report_, std::string(c.lines) + c.end);
    EXPECT_EQ(console_.text(), kStart + Counter(1) + Counter(2) + Counter(3) + Counter(4) +
                                   (c.command == Command::kHkeep
                                        ? "\nHKEEP kept bulletins it cannot age: 1 of type Y, 0 "
                                          "with a date that gives no day number\n"
                                        : ""));
    EXPECT_TRUE(fs_.removed.empty());
    EXPECT_TRUE(fs_.copied.empty());
    auto after = fs_.files;
    after.erase(kReport);
    after.erase(store_.list);
    EXPECT_EQ(after, before);  // no qorva.out, nothing in output
    EXPECT_FALSE(fs_.dirs.count(kOutput));
  }
}

// HKEEP tells the console how many bulletins it kept because it cannot age them.
TEST_F(ScanFailuresTest, HkeepTellsOfBulletinsItCannotAge) {
  struct Case {
    Command command;
    std::vector<std::string> bulletins;
    std::string notice;
  } cases[] = {
      {Command::kHkeep,
       {"Y 1 ALL G0XYZ One\r\n", "Y 2 ALL G0XYZ Two\r\n",
        Bulletin("G0XYZ", "ALL", "15-Xyz", "No month"), Bulletin("G0XYZ", "ALL", "5-Apr", "Short"),
        "From: G0XYZ\r\nTo: ALL\r\n", kWanted, kOther},
       "\nHKEEP kept bulletins it cannot age: 2 of type Y, 3 with a date that gives no day "
       "number\n"},
      {Command::kHkeep, {kWanted, kOther, Bulletin("G0XYZ", "ALL", "99-Dec", "Far ahead")}, ""},
      {Command::kTo, {"Y 1 ALL G0XYZ One\r\n", Bulletin("G0XYZ", "ALL", "15-Xyz", "x")}, ""},
  };
  for (const Case& c : cases) {
    fs_ = FakeFileSystem();
    console_ = StringConsole();
    for (size_t i = 0; i < c.bulletins.size(); ++i)
      Put("/st/bulls/0/" + std::to_string(10 + i), c.bulletins[i]);
    EXPECT_EQ(Scan(MakeJob(c.command, "GB7ABC")), 1);
    const std::string& shown = console_.text();
    const std::string tail = shown.substr(shown.rfind('\b') + 1);
    EXPECT_EQ(tail, c.notice);
  }
}

// Another file renamed over a wanted bulletin after its header was read and it was closed,
// at the last moment before the delete: that file was never read and survives, uncounted.
TEST_F(ScanFailuresTest, DeleteSparesAFileThatTookTheNameAfterTheRead) {
  for (Command command : {Command::kTo, Command::kHkeep}) {
    fs_ = FakeFileSystem();
    console_ = StringConsole();
    Put("/st/bulls/0/a", kWanted);
    Put("/st/bulls/0/b", kWanted);
    Put("/st/bulls/0/c", kWanted);
    const std::string newcomer = Bulletin("G0XYZ", "GB7DEF", "15-Apr", "Never read");
    fs_.before_remove = [&](const std::string& path) {
      if (path == "/st/bulls/0/b") fs_.Put(path, newcomer);
    };
    EXPECT_EQ(Scan(MakeJob(command, "GB7ABC")), 1);
    EXPECT_EQ(fs_.removed, (std::vector<std::string>{"/st/bulls/0/a", "/st/bulls/0/c"}));
    EXPECT_EQ(fs_.files["/st/bulls/0/b"], newcomer);
    EXPECT_TRUE(Contains(
        console_.text(),
        "\nDelete failed: /st/bulls/0/b (replaced since it was read): " + Reason(ESTALE) + "\n"));
    EXPECT_TRUE(Contains(report_, command == Command::kTo
                                      ? "\r\n2 Messages to GB7ABC has been deleted"
                                      : "\r\n2 Messages older than 14 days have been deleted"));
  }
}

// A copy log that cannot be written (a link in its place, say) does not stop the copies
// nor their count; the console says why once, not once per copy.
TEST_F(ScanFailuresTest, CopyLogFailureIsToldOnceAndTheCopiesCount) {
  Put("/st/bulls/0/a", kWanted);
  Put("/st/bulls/0/b", kWanted);
  Put("/st/bulls/0/c", kWanted);
  fs_.create_errors["qorva.out"] = ELOOP;
  EXPECT_EQ(Scan(MakeJob(Command::kCopy, "GB7ABC")), 1);
  EXPECT_EQ(fs_.copied.size(), 3u);
  const std::string notice = "\nCannot write the copy log qorva.out: " + Reason(ELOOP) + "\n";
  EXPECT_EQ(console_.text(),
            kStart + "1" + kCopying + notice + "\b2" + kCopying + "\b3" + kCopying + "\b");
  EXPECT_EQ(report_, "\r\n3 Messages have been copied to \\quessel\\extern\\output");
}

// The report fails once its listing lines fill the write buffer: the run stops there.
TEST_F(ScanFailuresTest, ReportWriteFailingStopsTheRun) {
  for (int i = 0; i < 2000; ++i)
    Put("/st/bulls/0/" + std::to_string(10000 + i),
        "Y 1 ALL G0XYZ A listed title of some length\r\n");
  Put("/st/bulls/1/wanted", kWanted);
  fs_.write_errors[kReport] = {100, ENOSPC};
  EXPECT_EQ(Scan(MakeJob(Command::kTo, "GB7ABC")), 2);
  EXPECT_FALSE(Contains(console_.text(), kReport)) << "closing the report tells it";
  EXPECT_FALSE(Contains(console_.text(), "2000"));
  EXPECT_TRUE(fs_.removed.empty());
  EXPECT_TRUE(fs_.Has("/st/bulls/1/wanted"));
}

TEST_F(ScanFailuresTest, ListThatCannotBeWrittenTouchesNothing) {
  for (int fault = 0; fault < 2; ++fault) {
    fs_ = FakeFileSystem();
    console_ = StringConsole();
    Put("/st/bulls/0/a", kWanted);
    if (fault == 0) fs_.create_errors[store_.list] = EACCES;
    if (fault == 1) fs_.write_errors[store_.list] = {0, ENOSPC};
    EXPECT_EQ(Scan(MakeJob(Command::kTo, "GB7ABC")), 2) << "fault " << fault;
    EXPECT_TRUE(Contains(console_.text(),
                         store_.list + ": " + Reason(fault == 0 ? EACCES : ENOSPC) + "\n"));
    EXPECT_FALSE(Contains(console_.text(), "Searching"));
    EXPECT_TRUE(fs_.removed.empty());
    EXPECT_EQ(report_, "");
  }
}

// TEST looks at the first entry only; when it cannot be opened the three lines follow
// with empty fields.
TEST_F(ScanFailuresTest, TestOnAnUnopenableFirstEntry) {
  Put("/st/bulls/0/a", kWanted);
  Put("/st/bulls/0/b", kWanted);
  fs_.open_errors["/st/bulls/0/a"] = EACCES;
  EXPECT_EQ(Scan(MakeJob(Command::kTest)), 1);
  EXPECT_EQ(report_, "\r\nTo        = \r\nDate      = \r\nFile Path = /st/bulls/0/a");
  EXPECT_FALSE(Contains(console_.text(), "2"));
  EXPECT_TRUE(fs_.removed.empty());
}

TEST_F(ScanFailuresTest, TestDumpsTheFirstEntry) {
  Put("/st/bulls/0/a",
      Bulletin("G0XYZ", "GB7ABC@GBR", "30-Mar 1200", "Title", "one\r\ntwo\x1Anot"));
  Put("/st/bulls/0/b", kWanted);
  EXPECT_EQ(Scan(MakeJob(Command::kTest)), 1);
  EXPECT_EQ(
      report_,
      "\r\none\r\ntwo\r\nTo        = GB7ABC\r\nDate      = 30-Mar\r\nFile Path = /st/bulls/0/a");
  EXPECT_EQ(console_.text(), kStart + "1");
}

}  // namespace
}  // namespace qorva
