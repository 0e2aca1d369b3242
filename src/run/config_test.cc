#include "run/config.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "testing/fake_file_system.h"

namespace qorva {
namespace {

const std::string kPath = "/station/extern/QORVA.CFG";
using Source = DayLimit::Source;

TEST(ReadDayLimitTest, FileContents) {
  struct Case {
    std::string text;
    Source source;
    std::optional<int> days;
  };
  const Case cases[] = {
      {"7\n99", Source::kNumber, 7},
      {"7\r\n99\r\n", Source::kNumber, 7},
      {"14", Source::kNumber, 14},
      {"0", Source::kNumber, 0},
      {"-0", Source::kNumber, 0},
      {"  \r\n\t 14\n", Source::kNumber, 14},
      {"+14", Source::kNumber, 14},
      {"14 days", Source::kNumber, 14},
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
  EXPECT_EQ(ReadDayLimit(&fs, kPath).source, Source::kMissing);
  fs.files.emplace(kPath, "7");
  fs.open_errors[kPath] = EACCES;
  DayLimit denied = ReadDayLimit(&fs, kPath);
  EXPECT_EQ(denied.source, Source::kUnreadable);
  EXPECT_EQ(denied.days, std::nullopt);
  EXPECT_EQ(denied.problem, kPath + ": " + std::strerror(EACCES));
  fs.open_errors.clear();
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
  const Case cases[] = {
      {"70000", false, "70000"},
      {"", true, "none (" + kPath + " does not exist)"},
      {"", false, "none (" + kPath + " is empty)"},
      {"seven", false, "none (" + kPath + " does not begin with a number)"},
      {"-5", false, "none (the number in " + kPath + " is below 0)"},
      {"999999999999", false, "none (the number in " + kPath + " is larger than 2147483647)"},
  };
  for (const Case& c : cases) {
    FakeFileSystem fs;
    if (!c.missing) fs.files[kPath] = c.text;
    EXPECT_EQ(DescribeDayLimit(ReadDayLimit(&fs, kPath), kPath), c.shown) << c.text;
  }
  FakeFileSystem fs;
  fs.files[kPath] = "7";
  fs.open_errors[kPath] = EACCES;
  EXPECT_EQ(DescribeDayLimit(ReadDayLimit(&fs, kPath), kPath),
            "none (cannot read " + kPath + ": " + std::strerror(EACCES) + ")");
}

}  // namespace
}  // namespace qorva
