#include "days/days.h"

#include <cstdlib>
#include <string>

#include "platform/text_case.h"

namespace qorva {
namespace {

struct MonthRow {
  const char* name;
  const char* number;
  int offset;  // days from the start of the year to the end of this month
};

constexpr MonthRow kMonths[] = {
    {"Jan", "1", 31},  {"Feb", "2", 59},   {"Mar", "3", 90},   {"Apr", "4", 120},
    {"May", "5", 151}, {"Jun", "6", 181},  {"Jul", "7", 212},  {"Aug", "8", 243},
    {"Sep", "9", 273}, {"Oct", "10", 304}, {"Nov", "11", 334}, {"Dec", "12", 365},
};

constexpr int kFirstDay = 32;  // 01-Jan
constexpr int kLastDay = 396;  // 31-Dec
constexpr int kYear = 365;

}  // namespace

std::optional<int> DayNumber(std::string_view text) {
  std::string day(text.substr(0, 2));
  int day_of_month = std::atoi(day.c_str());
  std::string_view month = text.size() > 3 ? text.substr(3, 3) : std::string_view();
  for (const MonthRow& row : kMonths) {
    if (EqualsIgnoringAsciiCase(month, row.name) || EqualsIgnoringAsciiCase(month, row.number))
      return day_of_month + row.offset;
  }
  return std::nullopt;
}

int TodayDayNumber(const Date& today) {
  static const char* const kCdate[] = {"00-Jan", "00-Feb", "00-Mar", "00-Apr", "00-May", "00-Jun",
                                       "00-Jul", "00-Aug", "00-Sep", "00-Oct", "00-Nov", "00-Dec"};
  int month = today.month < 1 ? 1 : today.month > 12 ? 12 : today.month;
  return *DayNumber(kCdate[month - 1]) + today.day;
}

int64_t AgeInDays(int day, int today) {
  int64_t age = int64_t{today} - day;
  if (day > kLastDay) return age;
  // Well ahead of today: last year's.
  if (-age > kDaysAhead) return age + kYear;
  // Early January, just ahead of a late December today: next year's.
  if (day >= kFirstDay && age - kYear >= -kDaysAhead) return age - kYear;
  return age;
}

}  // namespace qorva
