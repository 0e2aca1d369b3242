#include "report/report.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>

#include "testing/fake_file_system.h"

namespace qorva {
namespace {

// Spelled with CR LF although Create() writes "\n", so every comparison also checks the line break
// translation.
const std::string kHeader = "-1\r\nTarnquist: V1.2 \r\n" + std::string(32, '\xCD');
constexpr char kPath[] = "/st/EXTERN/qorva.REP";

// The bytes of a report whose writers `write` called after the header.
std::string Written(const std::function<void(Report&)>& write) {
  // A fresh file system for each call, so no case sees another's bytes.
  FakeFileSystem fs;
  std::unique_ptr<Report> report;
  EXPECT_TRUE(Report::Create(&fs, kPath, &report).ok());
  write(*report);
  // The bytes are read only after Close(), because text may still be queued in the writer until
  // then.
  EXPECT_TRUE(report->Close().ok());
  return fs.files[kPath];
}

TEST(ReportTest, HeaderAloneHasNoTrailingLineBreak) {
  EXPECT_EQ(Written([](Report&) {}), kHeader);
}

// The old content is longer than the header, so a report that overwrote without truncating would
// leave a tail behind and fail here.
TEST(ReportTest, CreateTruncatesAnEarlierReport) {
  FakeFileSystem fs;
  fs.files[kPath] = "old report that is longer than the header";
  std::unique_ptr<Report> report;
  ASSERT_TRUE(Report::Create(&fs, kPath, &report).ok());
  ASSERT_TRUE(report->Close().ok());
  EXPECT_EQ(fs.files[kPath], kHeader);
}

TEST(ReportTest, Help) {
  const std::string want =
      kHeader +
      "\r\nValid Parameters for Qorva\r\n"
      "\r\n/QORVA TO NODE     Will delete ALL bulltins to NODE"
      "\r\n/QORVA COPY NODE   Will copy all NODE bulletins to \\extern\\output"
      "\r\n/QORVA HKEEP       deletes all messages older than speicified amount of days"
      "\r\n                   Specified in qorva.cfg (Ues with care!)"
      "\r\n/QORVA TEST        Used to check compatibility with your system"
      "\r\n/QORVA TO NODE FIX If you encounter problems try this to find the bad file"
      "\r\n\r\n";
  std::string got = Written([](Report& r) { r.Help(); });
  ASSERT_EQ(got.substr(0, want.size()), want);
  // Then one credit line naming the program, its version and PREVIEW, and nothing after it.
  EXPECT_EQ(got.substr(want.size()),
            "qorva " QORVA_VERSION
            ", bulletin housekeeping; PREVIEW after TO NODE, COPY NODE or HKEEP shows what it "
            "would do");
}

// One row for each text or variant. Counts such as 70000 and 3000000000 would come out wrong if
// narrowed to 16 or to 32 signed bits. Empty arguments show that labels and separators stay. The
// Raw() row passes an explicit length because its text holds a NUL: 7 bytes go in and 8 come out,
// the line feed having become two.
TEST(ReportTest, Texts) {
  struct Case {
    std::function<void(Report&)> write;
    std::string want;
  };
  const Case cases[] = {
      {[](Report& r) { r.Refusal("G4ABC", "m0xyz"); },
       "\r\nStation callsign is G4ABC Your callsign is m0xyz"
       "\r\nSorry you are not authorised to use this facility"},
      {[](Report& r) { r.Listing(7, "ALL", "GB7ABC----", "Net news"); },
       "\r\n7 ALL @GB7ABC---- Net news"},
      {[](Report& r) { r.Listing(123456, "", "", ""); }, "\r\n123456  @ "},
      {[](Report& r) { r.Raw(std::string("a\nb\xCD\0c\t", 7)); },
       std::string("a\r\nb\xCD\0c\t", 8)},
      {[](Report& r) { r.TestLines("N0DE", "12-Jan", "/st/bulls/1/m 1"); },
       "\r\nTo        = N0DE\r\nDate      = 12-Jan\r\nFile Path = /st/bulls/1/m 1"},
      {[](Report& r) { r.TestLines("", "", "/st/bulls/0/x"); },
       "\r\nTo        = \r\nDate      = \r\nFile Path = /st/bulls/0/x"},
      {[](Report& r) { r.NoBulletins(); }, "\r\nNo Bulletins"},
      {[](Report& r) { r.DeletedTo(0, "n0de"); }, "\r\n0 Messages to n0de has been deleted"},
      {[](Report& r) { r.DeletedTo(70000, "N0DE"); },
       "\r\n70000 Messages to N0DE has been deleted"},
      {[](Report& r) { r.DeletedOlder(40000, 4464); },
       "\r\n40000 Messages older than 4464 days have been deleted"},
      {[](Report& r) { r.DeletedOlder(0, 0); },
       "\r\n0 Messages older than 0 days have been deleted"},
      {[](Report& r) { r.Copied(3000000000LL); },
       "\r\n3000000000 Messages have been copied to \\quessel\\extern\\output"},
      {[](Report& r) { r.Note("\nNo day limit is set"); }, "\r\nNo day limit is set"},
      {[](Report& r) { r.WouldAct(false, "/st/bulls/3/a b", "GB7XYZ", "01-Dec"); },
       "\r\nWould delete /st/bulls/3/a b (To GB7XYZ, Date 01-Dec)"},
      {[](Report& r) { r.WouldAct(true, "/st/bulls/0/m", "n0de", ""); },
       "\r\nWould copy /st/bulls/0/m (To n0de, Date )"},
      {[](Report& r) { r.WouldDeleteTo(2, "GB7xyz"); },
       "\r\n2 Messages to GB7xyz would be deleted"},
      {[](Report& r) { r.WouldDeleteOlder(0, 2147483647); },
       "\r\n0 Messages older than 2147483647 days would be deleted"},
      {[](Report& r) { r.WouldCopy(5); }, "\r\n5 Messages would be copied"},
      {[](Report& r) { r.NotDone(5, false); }, "\r\n5 Messages could not be deleted"},
      {[](Report& r) { r.NotDone(1, true); }, "\r\n1 Messages could not be copied"},
  };
  for (const Case& c : cases) EXPECT_EQ(Written(c.write), kHeader + c.want);
}

// Two texts in a row: each brings its own leading break, so they land on neighbouring lines with
// no blank line between.
TEST(ReportTest, EmptyToRun) {
  EXPECT_EQ(Written([](Report& r) {
              r.NoBulletins();
              r.DeletedTo(0, "GB7XYZ");
            }),
            kHeader + "\r\nNo Bulletins\r\n0 Messages to GB7XYZ has been deleted");
}

// The errno must come through as the Status code, the message must name the path, and the pointer
// must stay null because no file was opened.
TEST(ReportTest, CreateFailureIsReturned) {
  FakeFileSystem fs;
  fs.create_errors[kPath] = EACCES;
  std::unique_ptr<Report> report;
  Status s = Report::Create(&fs, kPath, &report);
  EXPECT_EQ(s.code(), EACCES);
  EXPECT_NE(s.message().find(kPath), std::string::npos) << s.message();
  EXPECT_EQ(report, nullptr);
}

TEST(ReportTest, WriteFailureNamesTheReport) {
  FakeFileSystem fs;
  fs.write_errors[kPath] = {5, ENOSPC};
  std::unique_ptr<Report> report;
  // The result is ignored on purpose: whether or not the header's flush already fails, the report
  // object exists and can be used further.
  Report::Create(&fs, kPath, &report);
  ASSERT_NE(report, nullptr);
  // Writing after a failure must be harmless, and Close() must still give the write error rather
  // than success.
  report->Help();
  Status s = report->Close();
  EXPECT_EQ(s.code(), ENOSPC);
  EXPECT_NE(s.message().find(kPath), std::string::npos) << s.message();
}

}  // namespace
}  // namespace qorva
