/*
 * Runs the two readers of the configuration, ReadDayLimit and ReadSettings, on texts placed in a
 * FakeFileSystem, and checks the wording DescribeDayLimit gives the first one's result. Both
 * readers open the same file by themselves and share no state, so some tests run them on one text
 * to show that they agree on which line belongs to whom. Most checks are tables of a file's text
 * and the exact result; failures to open or read are planted in the fake. Expected notices are
 * built by BadDays and At.
 */
#include "run/config.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/console.h"
#include "testing/fake_file_system.h"

namespace qorva {
namespace {

// Serves as the key of the fake's files and planted errors and as the name expected in messages.
const std::string kPath = "/station/extern/QORVA.CFG";
using Source = DayLimit::Source;

// Each outcome other than kNumber must come with no days, so that a bad file can never yield a
// limit. The order of the checks shows where a text has two faults: "99999999999x" is kNotWhole
// before it is too large, and "-99999999999" is kNegative before it is too large.
TEST(ReadDayLimitTest, FileContents) {
  struct Case {
    std::string text;
    Source source;
    std::optional<int> days;
  };
  // The value stops growing once it passes 2147483647, so a long run of digits cannot overflow:
  // 99999999999 stops at 9999999999, its first ten digits. Leading zeros keep it at 0 and cost
  // nothing. The literal with Ctrl-Z before a 7 is split in two because the hex escape would
  // otherwise take in the 7 as a digit.
  const Case cases[] = {
      {"7\n99", Source::kNumber, 7},
      {"7\r\n99\r\n", Source::kNumber, 7},
      {"14", Source::kNumber, 14},
      {"0", Source::kNumber, 0},
      {"-0", Source::kNumber, 0},
      {"  \r\n\t 14\n", Source::kNumber, 14},
      {"+14", Source::kNumber, 14},
      {"14 \t\n", Source::kNumber, 14},
      {"1\r4", Source::kNumber, 14},  // carriage returns are dropped wherever they stand
      {"7\x1A", Source::kNumber, 7},
      {"32767", Source::kNumber, 32767},
      // Never cut to 16 bits: these were 4464, 14, 4, -1 and -31073.
      {"70000", Source::kNumber, 70000},
      {"65550", Source::kNumber, 65550},
      {"65540", Source::kNumber, 65540},
      {"65535", Source::kNumber, 65535},
      {"99999", Source::kNumber, 99999},
      {"2147483647", Source::kNumber, 2147483647},
      {"0000000000000000000030", Source::kNumber, 30},
      {"2147483648", Source::kTooLarge, std::nullopt},
      {"99999999999", Source::kTooLarge, std::nullopt},
      {"4294967310", Source::kTooLarge, std::nullopt},  // 14 in its low 32 bits
      {"+99999999999999999999999999", Source::kTooLarge, std::nullopt},
      // Any negative number, however large; these were 14 and 0.
      {"-3", Source::kNegative, std::nullopt},
      {"-65522", Source::kNegative, std::nullopt},
      {"-2147483648", Source::kNegative, std::nullopt},
      {"-99999999999", Source::kNegative, std::nullopt},
      {"", Source::kEmpty, std::nullopt},
      {"\n  \n", Source::kEmpty, std::nullopt},
      {"\x1A"
       "7",
       Source::kEmpty, std::nullopt},
      {"abc", Source::kNoNumber, std::nullopt},
      {"days: 7", Source::kNoNumber, std::nullopt},
      {"-", Source::kNoNumber, std::nullopt},
      {"+ 7", Source::kNoNumber, std::nullopt},
      {"--7", Source::kNoNumber, std::nullopt},
      // Typing mistakes on the number's line: these were 3, 0, 1, 30, 30 and 30.
      {"3O", Source::kNotWhole, std::nullopt},
      {"0x1e", Source::kNotWhole, std::nullopt},
      {"1e2", Source::kNotWhole, std::nullopt},
      {"30.5", Source::kNotWhole, std::nullopt},
      {"30 days\n", Source::kNotWhole, std::nullopt},
      {"30 # days\n", Source::kNotWhole, std::nullopt},
      {"-3O", Source::kNotWhole, std::nullopt},
      {"99999999999x", Source::kNotWhole, std::nullopt},
  };
  for (const Case& c : cases) {
    FakeFileSystem fs;
    fs.files[kPath] = c.text;
    DayLimit got = ReadDayLimit(&fs, kPath);
    EXPECT_EQ(got.source, c.source) << '"' << c.text << '"';
    EXPECT_EQ(got.days, c.days) << '"' << c.text << '"';
  }
}

TEST(ReadDayLimitTest, MissingOrUnreadableFile) {
  FakeFileSystem fs;
  // No file has been added yet, which is what makes it missing; the later steps add one and make
  // it fail.
  EXPECT_EQ(ReadDayLimit(&fs, kPath).source, Source::kMissing);
  fs.files.emplace(kPath, "7");
  fs.open_errors[kPath] = EACCES;
  DayLimit denied = ReadDayLimit(&fs, kPath);
  EXPECT_EQ(denied.source, Source::kUnreadable);
  EXPECT_EQ(denied.days, std::nullopt);
  EXPECT_EQ(denied.problem, kPath + ": " + std::strerror(EACCES));
  fs.open_errors.clear();
  // Fails before the first byte, then between the space and the digit. ReadDayLimit looks at the
  // reader's status before it decides that the file is empty or has no number, so neither failure
  // passes for a fault in the text.
  for (size_t after : {0, 1}) {
    fs.files[kPath] = " 7";
    fs.read_errors[kPath] = {after, EIO};
    DayLimit failed = ReadDayLimit(&fs, kPath);
    EXPECT_EQ(failed.source, Source::kUnreadable) << after;
    EXPECT_EQ(failed.days, std::nullopt) << after;
  }
}

TEST(DescribeDayLimitTest, EachCaseSaysWhy) {
  struct Case {
    std::string text;  // the file's content; absent when empty and `missing`
    bool missing;
    std::string shown;
  };
  // The quoted line is trimmed and ends at its line break, so the setting after " 3O " is not
  // shown. The line of 301 bytes is cut twice: reading stops once 256 are kept, and the quote
  // shows 60 of them, the 3 and 59 letters, before the dots.
  const Case cases[] = {
      {"70000", false, "70000"},
      {"", true, "none (" + kPath + " does not exist)"},
      {"", false, "none (" + kPath + " is empty)"},
      {"seven", false, "none (" + kPath + " does not begin with a number)"},
      {"-5", false, "none (the number in " + kPath + " is below 0)"},
      {"999999999999", false, "none (the number in " + kPath + " is larger than 2147483647)"},
      {" 3O \nhold-days = 2", false, "none (" + kPath + ": '3O' is not a whole number of days)"},
      {"30 days", false, "none (" + kPath + ": '30 days' is not a whole number of days)"},
      {"3" + std::string(300, 'O'), false,
       "none (" + kPath + ": '3" + std::string(59, 'O') + "...' is not a whole number of days)"},
  };
  for (const Case& c : cases) {
    FakeFileSystem fs;
    // Assigned only when wanted, since operator[] alone would create an empty file and turn "does
    // not exist" into "is empty".
    if (!c.missing) fs.files[kPath] = c.text;
    EXPECT_EQ(DescribeDayLimit(ReadDayLimit(&fs, kPath), kPath), c.shown) << c.text;
  }
  FakeFileSystem fs;
  fs.files[kPath] = "7";
  // An open failure needs a planted error, which the table has no column for. The path appears
  // once in the text because it comes with the failure's own message.
  fs.open_errors[kPath] = EACCES;
  EXPECT_EQ(DescribeDayLimit(ReadDayLimit(&fs, kPath), kPath),
            "none (cannot read " + kPath + ": " + std::strerror(EACCES) + ")");
}

// The notice for a hold-days value of `value` on `line`, while it is `stays`.
std::string BadDays(int line, const std::string& value, int stays = 7) {
  // The bound is written out as 3650 rather than taken from kMostHoldDays, so a change of the
  // constant shows up here. `stays` is the value in force at that line, which an earlier line may
  // have set.
  return kPath + " line " + std::to_string(line) +
         ": hold-days must be a whole number of days from 0 to 3650, not '" + value +
         "'; it stays " + std::to_string(stays);
}

// `what` is the text after the line number, as the user sees it, with quotes and cuts already
// applied.
std::string At(int line, const std::string& what) {
  return kPath + " line " + std::to_string(line) + ": " + what;
}

TEST(ReadSettingsTest, FileContents) {
  struct Case {
    std::string text;
    int hold_days;
    std::vector<std::string> notices;
  };
  const Case cases[] = {
      {"30\n", 7, {}},
      {"30\nhold-days = 14\n", 14, {}},
      {"30\n# a week and a day\n\n \t\nhold-days=8 # then gone\n", 8, {}},
      {"30\r\nhold-days = 21\r\n\r\n", 21, {}},
      {"30\n\t hold-days \t=\t 2 \t", 2, {}},
      {"30\nHOLD-DAYS = 9\n", 9, {}},
      {"30\nhold-days = 0", 0, {}},
      {"30\nhold-days = 3650", 3650, {}},
      {"30\nhold-days = 0014", 14, {}},
      {"30\nhold-days = 3651", 7, {BadDays(2, "3651")}},
      {"30\nhold-days = 99999999999999999999", 7, {BadDays(2, "99999999999999999999")}},
      {"30\nhold-days = -1", 7, {BadDays(2, "-1")}},
      {"30\nhold-days = +5", 7, {BadDays(2, "+5")}},
      {"30\nhold-days = 7x", 7, {BadDays(2, "7x")}},
      {"30\nhold-days = 0x10", 7, {BadDays(2, "0x10")}},
      {"30\nhold-days = 30 days", 7, {BadDays(2, "30 days")}},
      {"30\nhold-days =  # none\n", 7, {BadDays(2, "")}},
      {"30\nhold-days = = 3", 7, {BadDays(2, "= 3")}},
      {"30\n\n# x\nhold-day = 3\n", 7, {At(4, "unknown setting 'hold-day' (known: hold-days)")}},
      {"30\nhold-days 7", 7, {At(2, "not a setting (name = value): 'hold-days 7'")}},
      {"30\n = 7 # no name", 7, {At(2, "not a setting (name = value): '= 7'")}},
      // Given twice, the last valid line counts; a bad line leaves what was there.
      {"30\nhold-days = 3\nhold-days = 5\n", 5, {}},
      {"30\nhold-days = 3\nhold-days = x\n", 3, {BadDays(3, "x", 3)}},
      // Every line is read past one not understood.
      {"30\nbogus\nhold-days = 4\nhold-days = 3651\n",
       4,
       {At(2, "not a setting (name = value): 'bogus'"), BadDays(4, "3651", 4)}},
      // The text ends at a Ctrl-Z; a lone carriage return is dropped, as on the first line.
      {"30\nhold-days = 4\n\x1Ahold-days = 5\n", 4, {}},
      {"30\nhold-days = 1\r2\n", 12, {}},
  };
  for (const Case& c : cases) {
    FakeFileSystem fs;
    fs.files[kPath] = c.text;
    Settings got = ReadSettings(&fs, kPath);
    EXPECT_EQ(got.hold_days, c.hold_days) << '"' << c.text << '"';
    EXPECT_EQ(got.notices, c.notices) << '"' << c.text << '"';
  }
}

TEST(ReadSettingsTest, TheDayLimitLineIsNeverASetting) {
  struct Case {
    std::string text;
    std::optional<int> days;
    int hold_days;
  };
  const Case cases[] = {
      {"hold-days = 3\n", std::nullopt, 7},
      {"hold-days = 3\nhold-days = 4\n", std::nullopt, 4},
      {"30 hold-days = 3\n", std::nullopt, 7},
      {"bogus\n", std::nullopt, 7},
      // The day limit is read past blank lines, and so is its line.
      {"\n \r\n30\nhold-days = 2\n", 30, 2},
  };
  for (const Case& c : cases) {
    FakeFileSystem fs;
    fs.files[kPath] = c.text;
    Settings got = ReadSettings(&fs, kPath);
    EXPECT_EQ(got.hold_days, c.hold_days) << '"' << c.text << '"';
    EXPECT_TRUE(got.notices.empty()) << '"' << c.text << '"';
    EXPECT_EQ(ReadDayLimit(&fs, kPath).days, c.days) << '"' << c.text << '"';
  }
}

TEST(ReadSettingsTest, NoticesAreSafeAndShort) {
  FakeFileSystem fs;
  // One line for each danger: an escape sequence in a value, a name of 100 bytes, and 59 letters
  // followed by a two-byte character. In the last the cut at 60 would fall on the second byte of
  // that character, so it moves back to 59.
  fs.files[kPath] = "30\nhold-days = \x1B[2J\n" + std::string(100, 'n') + " = 1\n" +
                    std::string(59, 'v') + "\xC3\xA9\n";
  Settings got = ReadSettings(&fs, kPath);
  // Stops the test on a wrong count, because the checks below index the notices.
  ASSERT_EQ(got.notices.size(), 3u);
  EXPECT_EQ(got.notices[0], BadDays(2, "\\033[2J"));
  EXPECT_EQ(got.notices[1],
            At(3, "unknown setting '" + std::string(60, 'n') + "...' (known: hold-days)"));
  // A character across the cut is left out whole.
  EXPECT_EQ(got.notices[2],
            At(4, "not a setting (name = value): '" + std::string(59, 'v') + "...'"));
  // Making a notice safe a second time must change nothing, or its backslashes would be altered
  // when it is shown.
  for (const std::string& notice : got.notices) EXPECT_EQ(ForTerminal(notice), notice);
}

TEST(ReadSettingsTest, ManyLinesNotUnderstoodAreCounted) {
  FakeFileSystem fs;
  fs.files[kPath] = "30\n";
  for (int i = 0; i < 25; ++i) fs.files[kPath] += "x\n";
  fs.files[kPath] += "hold-days = 1\n";
  Settings got = ReadSettings(&fs, kPath);
  EXPECT_EQ(got.hold_days, 1);
  ASSERT_EQ(got.notices.size(), 11u);
  EXPECT_EQ(got.notices[9], At(11, "not a setting (name = value): 'x'"));
  EXPECT_EQ(got.notices[10], kPath + ": 15 more lines not understood");
}

TEST(ReadSettingsTest, OnlyTheFirst64KiBAreRead) {
  // The valid setting at the top shows that what was read before the bound is kept.
  std::string text = "30\nhold-days = 3\n";
  while (text.size() < 65522) text += "# padding\n";
  // 65522 leaves 14 bytes up to the bound of 65536. A line break and "hold-days = 1" fill them
  // exactly, so a value of 12345 would be cut after its 1 and pass as valid.
  text.resize(65522);  // ends inside a comment
  // The count gives the line breaks so far; one more is for the unfinished comment and one for the
  // line appended after it.
  const int last = static_cast<int>(std::count(text.begin(), text.end(), '\n')) + 2;
  FakeFileSystem fs;
  // The bound falls inside the last line: it is not read cut short, as 1.
  fs.files[kPath] = text + "\nhold-days = 12345\n";
  Settings got = ReadSettings(&fs, kPath);
  EXPECT_EQ(got.hold_days, 3);
  EXPECT_EQ(got.notices,
            std::vector<std::string>{kPath + " is larger than 65536 bytes; the settings "
                                             "after that are not read"});
  // Up to the bound everything is read.
  fs.files[kPath] = text + "\nhold-dayz = 1";
  // Confirms that the text ends right at the bound. The misspelt name proves by its notice that
  // the last line was read, and the absence of a second notice that the file was not taken as too
  // large.
  ASSERT_EQ(fs.files[kPath].size(), 65536u);
  got = ReadSettings(&fs, kPath);
  EXPECT_EQ(got.notices,
            std::vector<std::string>{At(last, "unknown setting 'hold-dayz' (known: hold-days)")});
}

TEST(ReadSettingsTest, MissingOrUnreadableFile) {
  FakeFileSystem fs;
  // Neither a missing file nor one that cannot be opened gives a notice here, because ReadDayLimit
  // reports both.
  Settings missing = ReadSettings(&fs, kPath);
  EXPECT_EQ(missing.hold_days, kDefaultHoldDays);
  EXPECT_TRUE(missing.notices.empty());
  const std::string text = "30\nhold-days = 3\nhold-days = 4\n";
  fs.files[kPath] = text;
  fs.open_errors[kPath] = EACCES;
  Settings denied = ReadSettings(&fs, kPath);
  EXPECT_EQ(denied.hold_days, kDefaultHoldDays);
  EXPECT_TRUE(denied.notices.empty());
  fs.open_errors.clear();
  // On the first read the day limit meets the failure too; past it only the settings do,
  // and what they read before it is not taken.
  fs.read_errors[kPath] = {0, EIO};
  Settings at_once = ReadSettings(&fs, kPath);
  EXPECT_EQ(at_once.hold_days, kDefaultHoldDays);
  EXPECT_TRUE(at_once.notices.empty());
  // Two bytes short of the end, so "hold-days = 3" has been read whole and the last line lacks its
  // 4. The result is still 7: the text is parsed only after all of it was read without failure.
  fs.read_errors[kPath] = {text.size() - 2, EIO};
  Settings later = ReadSettings(&fs, kPath);
  EXPECT_EQ(later.hold_days, kDefaultHoldDays);
  EXPECT_EQ(later.notices,
            std::vector<std::string>{"Cannot read the configuration " + kPath + ": " +
                                     std::strerror(EIO) + "; hold-days stays 7"});
}

}  // namespace
}  // namespace qorva
