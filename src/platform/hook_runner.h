// Runs the start hook: directly, with no arguments and never through a shell.
#pragma once

#include <memory>
#include <string>

#include "platform/status.h"

namespace qorva {

class HookRunner {
 public:
  virtual ~HookRunner() = default;
  // Runs the executable `path` with no arguments and waits for it. Its output goes to the
  // console; its exit status is of no interest. Fails only when it could not be started.
  virtual Status Run(const std::string& path) = 0;
};

}  // namespace qorva
