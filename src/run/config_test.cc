#include "run/config.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <string>

#include "platform/fake_file_system.h"

namespace qorva {
namespace {

const std::string kPath = "/station/extern/QORVA.CFG";
constexpr std::optional<int> kNone = std::nullopt;

TEST(ReadDayLimitTest, FileContents) {
  struct Case {
    std::string text;
    std::optional<int> want;
  };
  const Case cases[] = {
      {"7\n99", 7},
      {"7\r\n99\r\n", 7},
      {"14", 14},
      {"0", 0},
      {"  \r\n\t 14\n", 14},
      {"+14", 14},
      {"14 days", 14},
      {"1\r4", 14},  // carriage returns are dropped wherever they stand
      {"7\x1A", 7},
      {"32767", 32767},
      {"70000", 4464},
      {"65550", 14},
      {"-3", kNone},
      {"99999", kNone},  // low 16 bits are negative
      {"65535", kNone},
      {"99999999999", kNone},
      {"", kNone},
      {"\n  \n", kNone},
      {"abc", kNone},
      {"days: 7", kNone},
      {"-", kNone},
      {"\x1A"
       "7",
       kNone},
  };
  for (const Case& c : cases) {
    FakeFileSystem fs;
    fs.files[kPath] = c.text;
    EXPECT_EQ(ReadDayLimit(&fs, kPath), c.want) << '"' << c.text << '"';
  }
}

TEST(ReadDayLimitTest, MissingOrUnreadableFile) {
  FakeFileSystem fs;
  EXPECT_EQ(ReadDayLimit(&fs, kPath), kNone);
  fs.files.emplace(kPath, "7");
  fs.open_errors[kPath] = EACCES;
  EXPECT_EQ(ReadDayLimit(&fs, kPath), kNone);
  fs.open_errors.clear();
  fs.read_errors[kPath] = {0, EIO};
  EXPECT_EQ(ReadDayLimit(&fs, kPath), kNone);
}

}  // namespace
}  // namespace qorva
