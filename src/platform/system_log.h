// The system log (syslog(3), which the journal takes), behind an interface so that tests
// can read what a run told it.
#pragma once

#include <string_view>

namespace qorva {

class SystemLog {
 public:
  virtual ~SystemLog() = default;
  // Sends one line, at the informational level, under the program's name.
  virtual void Write(std::string_view line) = 0;
};

}  // namespace qorva
