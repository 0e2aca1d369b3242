#include "days/days.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace qorva {
namespace {

constexpr std::optional<int> kNone = std::nullopt;

TEST(CalcdaysTest, DateTexts) {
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
      {"15-Apr-24", 135},  // only positions 3 to 5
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
    EXPECT_EQ(calcdays(c.text), c.want) << '"' << c.text << '"';
  }
}

TEST(CalcdaysTest, EveryMonthByNameAndNumber) {
  const char* names[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const int offsets[] = {31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365};
  for (int m = 0; m < 12; ++m) {
    EXPECT_EQ(calcdays(std::string("10-") + names[m]), offsets[m] + 10) << names[m];
    EXPECT_EQ(calcdays("10-" + std::to_string(m + 1)), offsets[m] + 10) << m + 1;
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

TEST(TodayDayNumberTest, AgesAcrossTheTurnOfTheYearAndMonth) {
  // Today 10 January with a limit of 14: the threshold is 27.
  const int dayval = TodayDayNumber({10, 1, 2025});
  const int limit = 14;
  EXPECT_EQ(dayval - limit, 27);
  EXPECT_FALSE(*calcdays("20-Dec") < dayval - limit);
  EXPECT_FALSE(*calcdays("01-Jan") < dayval - limit);
  // A message of 31 January is ahead of 1 February on this scale.
  EXPECT_EQ(calcdays("31-Jan"), 62);
  EXPECT_EQ(TodayDayNumber({1, 2, 2025}), 60);
}

}  // namespace
}  // namespace qorva
