// A system log that keeps the lines sent to it, for tests.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/system_log.h"

namespace qorva {

class StringSystemLog : public SystemLog {
 public:
  Status Write(std::string_view line) override {
    lines_.emplace_back(line);
    return refusal;
  }
  // What Write() tells: set it to a failure for a logger that takes nothing.
  Status refusal;
  const std::vector<std::string>& lines() const { return lines_; }

 private:
  std::vector<std::string> lines_;
};

}  // namespace qorva
