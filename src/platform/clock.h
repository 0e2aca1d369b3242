// Today's date, behind an interface so that tests can fix it.
#pragma once

#include <cstdint>
#include <memory>

namespace qorva {

struct Date {
  int day = 1;    // 1-31
  int month = 1;  // 1-12
  int year = 1980;
};

// A moment of the system clock.
struct Instant {
  int64_t unix_micros = 0;     // since 1970-01-01 00:00 UTC
  int utc_offset_seconds = 0;  // of local time at that moment
};

class Clock {
 public:
  virtual ~Clock() = default;
  // The local date of the system clock.
  virtual Date Today() = 0;
  // Now, to the microsecond.
  virtual Instant Now() = 0;
};

}  // namespace qorva
