#include "run/run.h"

#include <cerrno>

#include "access/access.h"
#include "actions/actions.h"
#include "days/days.h"
#include "platform/drive_map.h"
#include "platform/text_case.h"
#include "report/report.h"
#include "run/config.h"
#include "run/names.h"
#include "scan/scan_loop.h"

namespace qorva {
namespace {

std::optional<Command> ParseCommand(const std::string& word) {
  if (EqualsIgnoringAsciiCase(word, "HKEEP")) return Command::kHkeep;
  if (EqualsIgnoringAsciiCase(word, "TO")) return Command::kTo;
  if (EqualsIgnoringAsciiCase(word, "COPY")) return Command::kCopy;
  if (EqualsIgnoringAsciiCase(word, "TEST")) return Command::kTest;
  return std::nullopt;
}

// Closes the report and turns a late write failure into the run's failure.
int Finish(Report* report, int status, Console* console) {
  Status s = report->Close();
  if (!s.ok()) {
    Notice(*console, "Cannot write the report " + s.message());
    return 2;
  }
  return status;
}

}  // namespace

int Run(const std::vector<std::string>& args, const Platform& p) {
  auto arg = [&](size_t i) { return i < args.size() ? args[i] : std::string(); };
  const Date today = p.clock->Today();
  const ProgramNames names = DeriveNames(args.at(0));
  Console* console = p.console;

  console->Write("\nTarnquist:  ");
  std::shared_ptr<void> lock;
  Status s = p.fs->Lock(names.lock(), p.lock_wait_seconds, &lock);
  if (!s.ok()) {
    Notice(*console, s.code() == EWOULDBLOCK
                         ? "The store is busy: another run still holds " + names.lock()
                         : "Cannot lock the store " + s.message());
    return 2;
  }

  console->Flush();  // the banner comes before whatever the hook prints
  if (p.fs->IsExecutable(names.hook())) {
    Status hook = p.hooks->Run(names.hook());
    if (!hook.ok()) Notice(*console, "The start hook did not run: " + hook.message());
  }

  Status refused;
  const std::optional<int> limit = ReadDayLimit(p.fs, names.config(), &refused);
  if (!refused.ok()) {
    Notice(*console, "Cannot read the configuration " + refused.message());
    return 2;
  }
  console->Write("\nHKEEP Day Limit => " +
                 (limit ? std::to_string(*limit) : "none (no number in " + names.config() + ")"));

  std::unique_ptr<Report> report;
  s = Report::Create(p.fs, names.report(), &report);
  if (!s.ok()) {
    Notice(*console, "Cannot create the report " + s.message());
    return 2;
  }

  // Without a command word the caller gets the list of commands.
  if (arg(5).empty() || EqualsIgnoringAsciiCase(arg(5), "HELP")) {
    report->Help();
    return Finish(report.get(), 1, console);
  }

  DriveMap drives(p.fs, p.getenv);
  auto marker_present = [&] {
    std::optional<std::string> marker = drives.Resolve(kOpenAccessMarker);
    return marker && p.fs->CanRead(*marker);
  };
  if (!access(arg(2), arg(4), marker_present)) {
    report->Refusal(arg(2), arg(4));
    return Finish(report.get(), 1, console);
  }

  std::optional<Command> command = ParseCommand(args[5]);
  if (!command) return Finish(report.get(), 0, console);

  Job job;
  job.command = *command;
  job.node = arg(6);
  job.limit = limit;
  job.dayval = TodayDayNumber(today);
  job.output_dir = names.output();
  job.copy_log = "qorva.out";
  if ((job.command == Command::kTo || job.command == Command::kCopy) && job.node.empty()) {
    std::string text = "\nNo node name given: " + args[5] + " needs the node name after it";
    report->Note(text);
    console->Write(text);
    return Finish(report.get(), 2, console);
  }
  if (job.command == Command::kHkeep && !limit) {
    std::string text = "\nNo day limit is set: HKEEP deletes nothing";
    report->Note(text);
    console->Write(text);
    return Finish(report.get(), 1, console);
  }

  if (job.command == Command::kCopy) RemoveInterruptedCopies(job, p.fs, console);
  bool fix = EqualsIgnoringAsciiCase(arg(7), "FIX");
  int status = ScanStore(job, fix, names, p.fs, console, report.get());
  return Finish(report.get(), status, console);
}

}  // namespace qorva
