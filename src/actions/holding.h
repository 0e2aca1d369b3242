// The holding area seen from a run: the run's name in it, the purge of old runs, the
// console line that sizes it, and UNDO.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/file_system.h"
#include "report/report.h"
#include "report/run_log.h"

namespace qorva {

// The directory name of a run started at `now` by process `pid`: the UTC time to the
// microsecond, then the process id ("20261226T034000.123456Z-1234"), so that the names
// sort in the order the runs were made, and two runs within one second differ.
std::string RunId(const Instant& now, int pid);
// When the run named `run` started, in microseconds since 1970 (UTC); nothing for a name
// that RunId() does not give.
std::optional<int64_t> RunStarted(std::string_view run);

// The run directories in `area`, oldest first; other names there are left alone.
std::vector<std::string> HeldRuns(FileSystem* fs, const std::string& area);

// Before a TO or HKEEP, under the store lock: removes the runs in `area` held longer than
// `hold_days` (every one with 0), and says on the console how many bulletins and bytes
// went; with `preview` nothing is removed and the console says what would be.
void PurgeHeld(FileSystem* fs, Console* console, const std::string& area, int hold_days,
               const Instant& now, bool preview);

// The console line that names `area` with its runs, bulletins and bytes, and the
// holding days.
void ShowHeld(FileSystem* fs, Console* console, const std::string& area, int hold_days);

// UNDO: puts back the bulletins of the newest run in `area` not yet undone, each at its
// path below `store_root`, with a report line for each and the end texts, each recorded
// in `log` (when there is one) and counted in `*counts`. Returns the exit status.
int Undo(FileSystem* fs, Console* console, Report* report, const std::string& area,
         const std::string& store_root, bool preview, RunLog* log, RunCounts* counts);

}  // namespace qorva
