// Day numbers: a day of the month plus the days to the end of the month's row in a
// year-blind table (01-Jan is 32, 31-Dec is 396). Ages are measured on this scale.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/clock.h"

namespace qorva {

// The day number of a date text "DD-Mon" (or "DD-M" with the month as a number): atoi of
// the first two characters plus the offset of the month found at positions 3 to 5,
// compared ignoring case. Nothing when that month text matches no month.
std::optional<int> DayNumber(std::string_view text);

// Today's day number: the offset of today's month plus the day of the month.
int TodayDayNumber(const Date& today);

// Dates up to this many day numbers ahead of today count as new, not as last year's: a
// sender whose clock runs a little fast still sends new mail.
constexpr int kDaysAhead = 7;

// The age in days of a message whose date has the day number `day`, `today` being today's
// day number: `today` - `day`, with the turn of the year taken into account for the day
// numbers of real dates. A date more than kDaysAhead days after today (at most 31-Dec) is
// last year's: 365 more. A date early in January at most kDaysAhead days ahead of a late
// December today is next year's: 365 less. Day numbers past 31-Dec (such as "99-Dec")
// and below 01-Jan keep the plain difference. Negative for a date ahead of today.
int64_t AgeInDays(int day, int today);

}  // namespace qorva
