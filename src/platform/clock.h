// Today's date, behind an interface so that tests can fix it.
#pragma once

#include <memory>

namespace qorva {

struct Date {
  int day = 1;    // 1-31
  int month = 1;  // 1-12
  int year = 1980;
};

class Clock {
 public:
  virtual ~Clock() = default;
  // The local date of the system clock.
  virtual Date Today() = 0;
};

}  // namespace qorva
