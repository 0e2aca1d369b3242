// The scan loop: lists the store, then walks the list entry by entry, reading each
// bulletin's header and applying the command to it.
#pragma once

#include "actions/actions.h"
#include "platform/console.h"
#include "platform/file_system.h"
#include "report/report.h"
#include "scan/store.h"

namespace qorva {

// Runs `job` over the whole of `store` and writes the end texts, followed by the count of
// deletes or copies that failed, if any. Under PREVIEW nothing is deleted or copied: the
// report names each bulletin that would be, and the end texts say "would be". `fix`
// echoes every entry on the console before it is handled. HKEEP ends with a console
// notice of the bulletins it kept and cannot age (type Y, or no day number). Returns the
// exit status: 1 when the scan (or the TEST dump) finished, 2 when the run itself failed
// (the list or the report could not be written); nothing more is touched after such a
// failure. A failing report is left for the caller to tell when it closes the report;
// every other failure is told here. Every bulletin acted on (or, under PREVIEW, that
// would be), every failure and every bulletin kept for want of a day number goes to
// `job.log` when there is one; `*counts`, when given, gets the run's counts.
int ScanStore(const Job& job, bool fix, const Store& store, FileSystem* fs, Console* console,
              Report* report, RunCounts* counts = nullptr);

}  // namespace qorva
