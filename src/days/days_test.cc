#include "days/days.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace qorva {
namespace {

constexpr std::optional<int> kNone = std::nullopt;

TEST(DayNumberTest, DateTexts) {
  struct Case {
    std::string text;
    std::optional<int> want;
  };
  const Case cases[] = {
      {"15-Apr", 135},
      {"15-APR", 135},
      {"15-apr", 135},
      {"15-4", 135},
      {"15-04", kNone},  // month part "04"
      {"5-Jan", kNone},  // month part "an"
      {"05-Jan", 36},
      {" 5-Jan", 36},   // day part " 5"
      {"5--Jan", 36},   // day part "5-"; position 2 is not looked at
      {"15/Apr", 135},  // likewise
      {"xx-Apr", 120},  // no digits: day part 0
      {"-5-Apr", 115},
      {"+5-Apr", 125},
      {"01-Jan", 32},
      {"31-Jan", 62},
      {"20-Dec", 385},
      {"31-Dec", 396},
      {"15-Apr-24", 135},   // only positions 3 to 5
      {"1-Oct-26", kNone},  // month part "ct-"
      {"10-10-26", kNone},  // month part "10-"
      {"15-12", 380},
      {"15-Sept", 288},
      {"15-Apr 1230", 135},
      {"15-1", 46},
      {"15-10", 319},
      {"15-12", 380},
      {"15-13", kNone},
      {"15-01", kNone},
      {"15-4 1", kNone},  // month part "4 1"
      {"15-ap", kNone},
      {"", kNone},
      {"1", kNone},
      {"15", kNone},
      {"15-", kNone},
      {"1-1", kNone},
      {std::string("15-\0pr", 6), kNone},  // the month part ends at a terminator
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DayNumber(c.text), c.want) << '"' << c.text << '"';
  }
}

TEST(DayNumberTest, EveryMonthByNameAndNumber) {
  const char* names[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const int offsets[] = {31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365};
  for (int m = 0; m < 12; ++m) {
    EXPECT_EQ(DayNumber(std::string("10-") + names[m]), offsets[m] + 10) << names[m];
    EXPECT_EQ(DayNumber("10-" + std::to_string(m + 1)), offsets[m] + 10) << m + 1;
  }
}

TEST(TodayDayNumberTest, MonthOffsetPlusDay) {
  struct Case {
    Date today;
    int want;
  };
  const Case cases[] = {
      {{1, 1, 2024}, 32},  {{10, 1, 2024}, 41},  {{1, 2, 2024}, 60},
      {{29, 2, 2024}, 88}, {{15, 4, 1999}, 135}, {{31, 12, 2023}, 396},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TodayDayNumber(c.today), c.want) << c.today.day << "." << c.today.month;
  }
}

TEST(TodayDayNumberTest, DayNumbersAcrossTheTurnOfTheYearAndMonth) {
  // Today 10 January: 20-Dec lies above today on the year-blind scale.
  EXPECT_EQ(TodayDayNumber({10, 1, 2025}), 41);
  EXPECT_EQ(DayNumber("20-Dec"), 385);
  // A message of 31 January is ahead of 1 February on this scale.
  EXPECT_EQ(DayNumber("31-Jan"), 62);
  EXPECT_EQ(TodayDayNumber({1, 2, 2025}), 60);
}

struct AgeRow {
  const char* date;
  int64_t age;
};

// Ages of the first and last day of every month, and of dates ahead of today by 1, 7 and
// 8 day numbers, for a few days around the turn of the year.
TEST(AgeInDaysTest, MonthEdgesAndDatesAhead) {
  struct Case {
    Date today;
    std::vector<AgeRow> rows;
  };
  const Case cases[] = {
      {{1, 1, 2025},
       {{"01-Jan", 0},   {"31-Jan", 335}, {"01-Feb", 337}, {"28-Feb", 310}, {"01-Mar", 306},
        {"31-Mar", 276}, {"01-Apr", 276}, {"30-Apr", 247}, {"01-May", 245}, {"31-May", 215},
        {"01-Jun", 215}, {"30-Jun", 186}, {"01-Jul", 184}, {"31-Jul", 154}, {"01-Aug", 153},
        {"31-Aug", 123}, {"01-Sep", 123}, {"30-Sep", 94},  {"01-Oct", 92},  {"31-Oct", 62},
        {"01-Nov", 62},  {"30-Nov", 33},  {"01-Dec", 31},  {"31-Dec", 1},   {"02-Jan", -1},
        {"08-Jan", -7},  {"09-Jan", 357}}},
      {{10, 1, 2025},
       {{"01-Jan", 9},   {"31-Jan", 344}, {"01-Feb", 346}, {"28-Feb", 319}, {"01-Mar", 315},
        {"31-Mar", 285}, {"01-Apr", 285}, {"30-Apr", 256}, {"01-May", 254}, {"31-May", 224},
        {"01-Jun", 224}, {"30-Jun", 195}, {"01-Jul", 193}, {"31-Jul", 163}, {"01-Aug", 162},
        {"31-Aug", 132}, {"01-Sep", 132}, {"30-Sep", 103}, {"01-Oct", 101}, {"31-Oct", 71},
        {"01-Nov", 71},  {"30-Nov", 42},  {"01-Dec", 40},  {"20-Dec", 21},  {"31-Dec", 10},
        {"11-Jan", -1},  {"17-Jan", -7},  {"18-Jan", 357}}},
      // The scale jumps from 28-Feb (87) to 01-Mar (91): 04-Mar is 7 day numbers ahead.
      {{28, 2, 2025},
       {{"01-Jan", 55},  {"31-Jan", 25},  {"01-Feb", 27},  {"28-Feb", 0},   {"01-Mar", -4},
        {"31-Mar", 331}, {"01-Apr", 331}, {"30-Apr", 302}, {"01-May", 300}, {"31-May", 270},
        {"01-Jun", 270}, {"30-Jun", 241}, {"01-Jul", 239}, {"31-Jul", 209}, {"01-Aug", 208},
        {"31-Aug", 178}, {"01-Sep", 178}, {"30-Sep", 149}, {"01-Oct", 147}, {"31-Oct", 117},
        {"01-Nov", 117}, {"30-Nov", 88},  {"01-Dec", 86},  {"31-Dec", 56},  {"29-Feb", -1},
        {"04-Mar", -7},  {"05-Mar", 357}}},
      // Next year's first days are ahead of 31-Dec too; past 31-Dec the plain difference.
      {{31, 12, 2025},
       {{"01-Jan", -1},  {"31-Jan", 334}, {"01-Feb", 336}, {"28-Feb", 309}, {"01-Mar", 305},
        {"31-Mar", 275}, {"01-Apr", 275}, {"30-Apr", 246}, {"01-May", 244}, {"31-May", 214},
        {"01-Jun", 214}, {"30-Jun", 185}, {"01-Jul", 183}, {"31-Jul", 153}, {"01-Aug", 152},
        {"31-Aug", 122}, {"01-Sep", 122}, {"30-Sep", 93},  {"01-Oct", 91},  {"31-Oct", 61},
        {"01-Nov", 61},  {"30-Nov", 32},  {"01-Dec", 30},  {"31-Dec", 0},   {"07-Jan", -7},
        {"08-Jan", 357}, {"32-Dec", -1},  {"38-Dec", -7},  {"39-Dec", -8}}},
  };
  for (const Case& c : cases) {
    const int today_day_number = TodayDayNumber(c.today);
    for (const AgeRow& row : c.rows) {
      EXPECT_EQ(AgeInDays(*DayNumber(row.date), today_day_number), row.age)
          << row.date << " on " << c.today.day << "." << c.today.month;
    }
  }
}

// Within the year the age is the plain difference; day numbers outside the dates of the
// year keep it too.
TEST(AgeInDaysTest, PlainDifferenceElsewhere) {
  const AgeRow rows[] = {
      {"15-Apr", 0},   {"14-Apr", 1},    {"01-Apr", 14},
      {"16-Apr", -1},  {"22-Apr", -7},   {"23-Apr", 357},  // 8 ahead: last year's
      {"00-Jan", 104}, {"99-Dec", -329}, {"-5-Jan", 109},
  };
  for (const AgeRow& row : rows)
    EXPECT_EQ(AgeInDays(*DayNumber(row.date), 135), row.age) << row.date;
}

}  // namespace
}  // namespace qorva
