// The real machine: the factories for every interface of platform/, and what the program
// sets up about its process before anything else. Only main() builds the real platform.
#pragma once

#include <memory>
#include <string>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/file_system.h"
#include "platform/hook_runner.h"
#include "platform/system_log.h"

namespace qorva {

// The real file system of this machine, with the walk and the bulletin read-ahead that
// suit its cores and kernel (QORVA_IO may choose; see posix/ahead/engine.h).
std::unique_ptr<FileSystem> NewPosixFileSystem();

// The console's style: `setting` (QORVA_CONSOLE: "terminal" or "plain", in any letter
// case) when given, else a terminal exactly when standard output is one. A setting not
// understood is described in `*problem`, and the style is chosen as without it.
ConsoleStyle ChooseConsoleStyle(const char* setting, std::string* problem);

// Standard output, in `style`; a plain console puts what ends a run on standard error.
// Write errors are ignored: the console is a courtesy, the report is not.
std::unique_ptr<Console> NewStdoutConsole(ConsoleStyle style);

// The system clock, in local time.
std::unique_ptr<Clock> NewSystemClock();

// The system log at `socket` (where syslog(3) sends), under the name "qorva" with the
// process id, as a user program, at the informational level. A line the logger does not
// take at once is dropped, never waited for.
std::unique_ptr<SystemLog> NewSystemLog(const std::string& socket = "/dev/log");

// Runs the start hook with posix_spawn, never through a shell.
std::unique_ptr<HookRunner> NewPosixHookRunner();

// The program's absolute, lexically normalised path: `argv0` made absolute against the
// current directory when it holds a "/" (links are not resolved, so the names follow the
// name the station installed), else the executable this process runs.
std::string LocateProgram(const char* argv0);

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed. Call it first of all:
// otherwise the first files opened take those numbers, and the console would be written
// into the report or the lock file.
void OpenClosedStandardStreams();

// Makes SIGINT, SIGTERM and SIGHUP (unless ignored already) remove the temporary file of a
// copy in flight and end the process with status 128 + the signal number. Called once, at
// the start.
void RemoveCopyInFlightOnSignals();

}  // namespace qorva
