// The system log (syslog(3), which the journal takes), behind an interface so that tests
// can read what a run told it.
#pragma once

#include <string_view>

#include "platform/status.h"

namespace qorva {

class SystemLog {
 public:
  virtual ~SystemLog() = default;
  // Sends one line, at the informational level, under the program's name, without
  // waiting: an error when the logger is there and did not take it, which drops it. A
  // machine with no logger at all takes nothing and tells nothing.
  virtual Status Write(std::string_view line) = 0;
};

}  // namespace qorva
