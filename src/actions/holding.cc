/*
 * Keeps track of held deletions by run: each run is named after its start time and process id, and
 * those names are the only index. Reading a name back gives the run's age for purging, and sorting
 * the names gives the newest run for undoing. Names in the area that do not parse are passed over.
 * Purging and sizing use the same sweep, with removal switched on or off, while undoing moves
 * through one run and reports each bulletin as it is handled.
 */
#include "actions/holding.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace qorva {
namespace {

// The 64-bit first factor matters: a day is 86,400,000,000 microseconds, too many for a 32-bit
// int.
constexpr int64_t kMicrosPerDay = int64_t{86400} * 1000000;

std::string Plural(int64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string Sized(int64_t runs, const TreeSize& size) {
  return Plural(runs, "run", "runs") + ", " + Plural(size.files, "bulletin", "bulletins") + ", " +
         Plural(size.bytes, "byte", "bytes");
}

// An end text: a line break, the count, then `text`. Built by appending: GCC 12 warns
// wrongly of overlapping copies in "\n" + std::to_string(n) at -O3.
std::string EndText(int64_t n, const char* text) {
  std::string line = "\n";
  line.append(std::to_string(n)).append(text);
  return line;
}

}  // namespace

// The time is in UTC and each time field has a fixed width, so names sort by start time and do not
// jump when local clocks change. With 1,500,000 microseconds and process 42 the name is
// "19700101T000001.500000Z-42".
std::string RunId(const Instant& now, int pid) {
  const int64_t seconds = now.unix_micros / 1000000;
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm utc{};
  gmtime_r(&t, &utc);
  char text[64];
  std::snprintf(text, sizeof text, "%04d%02d%02dT%02d%02d%02d.%06lldZ-%d", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                static_cast<long long>(now.unix_micros % 1000000), pid);
  return text;
}

std::optional<int64_t> RunStarted(std::string_view run) {
  // "YYYYMMDDTHHMMSS.uuuuuuZ-" and a process id.
  constexpr size_t kFixed = 24;
  // The length test comes first, since the fixed positions are read after it; it also requires at
  // least one digit of process id.
  if (run.size() <= kFixed || run[8] != 'T' || run[15] != '.' || run[22] != 'Z' || run[23] != '-')
    return std::nullopt;
  auto number = [&](size_t from, size_t n, int64_t* out) {
    *out = 0;
    for (size_t i = from; i < from + n; ++i) {
      if (run[i] < '0' || run[i] > '9') return false;
      *out = *out * 10 + (run[i] - '0');
    }
    return true;
  };
  int64_t year, month, day, hour, minute, second, micros, pid;
  // Only digits are accepted, so a sign or a blank rejects the name. The process id is checked in
  // this way but its value is not used.
  if (!number(0, 4, &year) || !number(4, 2, &month) || !number(6, 2, &day) ||
      !number(9, 2, &hour) || !number(11, 2, &minute) || !number(13, 2, &second) ||
      !number(16, 6, &micros) || !number(kFixed, run.size() - kFixed, &pid))
    return std::nullopt;
  // Second 60 is let through as a leap second. The day is checked against 31 only; timegm carries
  // any excess over, so 31 February 2025 would read as 3 March.
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60)
    return std::nullopt;
  std::tm utc{};
  utc.tm_year = static_cast<int>(year - 1900);
  utc.tm_mon = static_cast<int>(month - 1);
  utc.tm_mday = static_cast<int>(day);
  utc.tm_hour = static_cast<int>(hour);
  utc.tm_min = static_cast<int>(minute);
  utc.tm_sec = static_cast<int>(second);
  return static_cast<int64_t>(timegm(&utc)) * 1000000 + micros;
}

std::vector<std::string> HeldRuns(FileSystem* fs, const std::string& area) {
  std::vector<std::string> names, runs;
  // An area that cannot be listed looks the same to the callers as one with no runs.
  if (!fs->ListNames(area, &names).ok()) return runs;
  for (std::string& name : names)
    if (RunStarted(name)) runs.push_back(std::move(name));
  // Fixed-width times first: the names sort as the runs were made.
  std::sort(runs.begin(), runs.end());
  return runs;
}

void PurgeHeld(FileSystem* fs, Console* console, const std::string& area, int hold_days,
               const Instant& now, bool preview) {
  int64_t runs = 0;
  TreeSize purged;
  for (const std::string& run : HeldRuns(fs, area)) {
    // The dereference relies on HeldRuns() returning only names that parse. A run started exactly
    // `hold_days` ago stays, and with 0 days no run is spared.
    if (hold_days > 0 && *RunStarted(run) >= now.unix_micros - hold_days * kMicrosPerDay) continue;
    TreeSize size;
    Status s = fs->SweepHeld(area, run, !preview, &size);
    // What the sweep measured is added even when it failed, but the run itself is counted only on
    // success, so bulletins can show up without a run.
    purged.files += size.files;
    purged.bytes += size.bytes;
    if (!s.ok()) {
      Notice(*console, "Cannot purge the holding area: " + s.message());
      continue;
    }
    ++runs;
  }
  const std::string age =
      hold_days > 0 ? "held more than " + Plural(hold_days, "day", "days") : "holding is off";
  Notice(*console, std::string(preview ? "Would purge" : "Purged") + " from the holding area " +
                       area + ": " + Sized(runs, purged) + " (" + age + ")");
}

void ShowHeld(FileSystem* fs, Console* console, const std::string& area, int hold_days) {
  TreeSize size;
  // The empty run name asks for the whole area, and false makes this a measurement that removes
  // nothing.
  Status s = fs->SweepHeld(area, "", false, &size);
  if (!s.ok()) {
    Notice(*console, "Cannot size the holding area: " + s.message());
    return;
  }
  // Counted from the names alone, so runs already undone are included as long as their directories
  // remain.
  const int64_t runs = static_cast<int64_t>(HeldRuns(fs, area).size());
  Notice(*console, "Holding area " + area + ": " + Sized(runs, size) + "; " +
                       (hold_days > 0 ? "deletes are held " + Plural(hold_days, "day", "days")
                                      : "deletes are not held (hold-days = 0)"));
}

int Undo(FileSystem* fs, Console* console, Report* report, const std::string& area,
         const std::string& store_root, bool preview, RunLog* log, RunCounts* counts) {
  const std::vector<std::string> runs = HeldRuns(fs, area);
  // Searches from the newest name backwards and skips runs that carry the undone mark, so a
  // further undo reaches the run before.
  auto newest = std::find_if(runs.rbegin(), runs.rend(), [&](const std::string& run) {
    return !fs->CanRead(area + "/" + run + "/" + kUndoneMark);
  });
  if (newest == runs.rend()) {
    const std::string text = "\nNothing is held: there is no deletion to undo";
    report->Note(text);
    console->Write(text);
    return 1;
  }
  int64_t restored = 0, kept = 0;
  Status s = fs->Restore(
      area, *newest, store_root, preview, [&](const std::string& relative, const Status& outcome) {
        const std::string path = store_root + relative;
        const std::string from = area + "/" + *newest + "/" + relative;
        // Each bulletin reported counts as read, whether or not it was restored.
        ++counts->read;
        if (outcome.ok()) {
          ++restored;
          report->Note((preview ? "\nWould restore " : "\nRestored ") + path);
          if (log && preview) log->WouldRestore(path, from);
          if (log && !preview) log->Restored(path, from);
        } else {
          ++kept;
          if (log) log->Failed(path, LogAction::kRestore, outcome.message());
          const std::string why =
              outcome.code() == EEXIST ? "its name is taken again" : std::strerror(outcome.code());
          report->Note("\nStill held " + path + ": " + why);
          Notice(*console, "Not restored: " + outcome.message());
        }
      });
  // This status is about the run as a whole; failures of single bulletins were told in the
  // callback above.
  if (!s.ok()) FailureNotice(*console, "Cannot undo the run " + *newest + ": " + s.message());
  counts->restored = restored;
  counts->failed = kept;
  report->Note(
      EndText(restored, preview ? " Messages would be restored" : " Messages have been restored"));
  if (kept > 0) report->Note(EndText(kept, " Messages could not be restored"));
  // Bulletins that could not be restored do not change the result: 2 is returned only when the
  // restore as a whole failed, and having nothing to undo also gives 1.
  return s.ok() ? 1 : 2;
}

}  // namespace qorva
