// The whole run, from the banner to the exit status.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/file_system.h"
#include "platform/hook_runner.h"
#include "platform/system_log.h"

namespace qorva {

// The platform a run works through; none of it is owned.
struct Platform {
  FileSystem* fs = nullptr;
  Clock* clock = nullptr;
  HookRunner* hooks = nullptr;
  Console* console = nullptr;
  SystemLog* system_log = nullptr;  // none: nothing is sent there
  // Looks up a setting (QORVA_DRIVE_X) by name.
  std::function<std::optional<std::string>(const std::string&)> getenv;
  // How long to wait for another run that holds the store.
  int lock_wait_seconds = 60;
  // This process runs as root.
  bool as_root = false;
  // This process's id, which tells two runs within one microsecond apart.
  int process_id = 0;
};

// Runs the program for the positional arguments `args`; `args[0]` is the program's own
// absolute, normalised path. Returns the exit status: 1 after a completed command, a
// refusal or HELP; 0 for an unrecognised command word, and for a lone "--help" or
// "--version", which only print their text; 2 when the run itself failed, and when the
// store root holds no "bulls" directory, in which case nothing at all is created. The
// console of a run in a station ends with a line break.
int Run(const std::vector<std::string>& args, const Platform& platform);

}  // namespace qorva
