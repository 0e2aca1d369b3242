// Day numbers: a day of the month plus the days to the end of the month's row in a
// year-blind table (01-Jan is 32, 31-Dec is 396). Ages are compared on this scale.
#pragma once

#include <optional>
#include <string_view>

#include "platform/clock.h"

namespace qorva {

// The day number of a date text "DD-Mon" (or "DD-M" with the month as a number): atoi of
// the first two characters plus the offset of the month found at positions 3 to 5,
// compared ignoring case. Nothing when that month text matches no month.
std::optional<int> calcdays(std::string_view text);

// Today's day number `dayval`: the offset of today's month plus the day of the month.
int TodayDayNumber(const Date& today);

}  // namespace qorva
