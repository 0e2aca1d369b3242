#include "run/run.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>

#include "access/access.h"
#include "actions/actions.h"
#include "actions/holding.h"
#include "days/days.h"
#include "platform/drive_map.h"
#include "platform/paths.h"
#include "platform/text_case.h"
#include "report/report.h"
#include "report/run_log.h"
#include "run/config.h"
#include "run/names.h"
#include "run/usage.h"
#include "scan/scan_loop.h"

namespace qorva {
namespace {

// The command words, each beside the command it names: parsed from the caller's word
// and written back in the run log, the closing line and the system log.
struct CommandWord {
  Command command;
  const char* word;
};
constexpr CommandWord kCommandWords[] = {
    {Command::kHkeep, "HKEEP"}, {Command::kTo, "TO"},     {Command::kCopy, "COPY"},
    {Command::kTest, "TEST"},   {Command::kUndo, "UNDO"},
};

std::optional<Command> ParseCommand(const std::string& word) {
  for (const CommandWord& c : kCommandWords)
    if (EqualsIgnoringAsciiCase(word, c.word)) return c.command;
  return std::nullopt;
}

const char* CommandName(Command command) {
  for (const CommandWord& c : kCommandWords)
    if (c.command == command) return c.word;
  return "TEST";
}

// Closes the report and turns a late write failure into the run's failure.
int Finish(Report* report, int status, Console* console) {
  Status s = report->Close();
  if (!s.ok()) {
    FailureNotice(*console, "Cannot write the report " + s.message());
    return 2;
  }
  return status;
}

// The argument at `i`, or "" past the last one.
std::string Arg(const std::vector<std::string>& args, size_t i) {
  return i < args.size() ? args[i] : std::string();
}

// Shows the banner and takes the store lock, waiting for a run that holds it. False, with
// a notice, when the store stays busy or cannot be locked.
bool LockStore(const ProgramNames& names, const Platform& p, std::shared_ptr<void>* lock) {
  Console* console = p.console;
  console->Write("\nTarnquist:  ");
  console->Flush();  // shown before any wait for the lock, and before the hook prints
  Status s = p.fs->Lock(names.lock(), 0, lock);
  if (!s.ok() && s.code() == EWOULDBLOCK && p.lock_wait_seconds > 0) {
    console->Write("\nAnother run holds the store: waiting up to " +
                   std::to_string(p.lock_wait_seconds) +
                   (p.lock_wait_seconds == 1 ? " second" : " seconds") + " for it to finish");
    console->Flush();
    s = p.fs->Lock(names.lock(), p.lock_wait_seconds, lock);
  }
  if (!s.ok()) {
    FailureNotice(*console, s.code() == EWOULDBLOCK
                                ? "The store is busy: another run still holds " + names.lock()
                                : "Cannot lock the store " + s.message());
    return false;
  }
  return true;
}

void RunStartHook(const ProgramNames& names, const Platform& p) {
  if (!p.fs->IsExecutable(names.hook())) return;
  Status hook = p.hooks->Run(names.hook());
  if (!hook.ok()) Notice(*p.console, "The start hook did not run: " + hook.message());
}

// Reads the day limit and shows it, then the settings by name and what in them was not
// understood. False, with a notice, when the configuration is there but cannot be read.
bool ShowDayLimit(const ProgramNames& names, const Platform& p, std::optional<int>* limit,
                  Settings* settings) {
  Configuration config = ReadConfiguration(p.fs, names.config());
  const DayLimit& day_limit = config.day_limit;
  if (day_limit.source == DayLimit::Source::kNotAFile) {
    FailureNotice(*p.console, "Cannot read the configuration " + day_limit.problem);
    return false;
  }
  *limit = day_limit.days;
  p.console->Write("\nHKEEP Day Limit => ");
  p.console->Write(ForTerminal(DescribeDayLimit(day_limit, names.config())));
  *settings = std::move(config.settings);
  for (const std::string& notice : settings->notices) Notice(*p.console, notice);
  return true;
}

// TO and HKEEP, before the scan: the old runs purged from the holding area, the area's
// size, and this run's deletes held there from now on as the run `run` (unless holding
// is off).
void PrepareHolding(const ProgramNames& names, const Platform& p, const Settings& settings,
                    const Instant& now, const std::string& run, Job* job) {
  PurgeHeld(p.fs, p.console, names.deleted(), settings.hold_days, now, job->preview);
  ShowHeld(p.fs, p.console, names.deleted(), settings.hold_days);
  if (job->preview || settings.hold_days == 0) return;
  job->holding = Holding{WithSlash(names.store_root), names.deleted(), run};
  p.fs->HoldDeletes(*job->holding);
}

// The caller's command words, from the command word on; the host's own words after
// them are not the caller's.
std::vector<std::string> CommandWords(const std::vector<std::string>& args) {
  std::vector<std::string> words;
  for (size_t i = 5; i <= 7 && !Arg(args, i).empty(); ++i) words.push_back(args[i]);
  return words;
}

// The run log of a command that acts on the store, opened and begun; null, with a
// console notice, when it cannot be written (the run goes on without it).
std::unique_ptr<RunLog> StartLog(const std::vector<std::string>& args, const ProgramNames& names,
                                 const Platform& p, const Job& job, const Settings& settings,
                                 const Instant& started, const std::string& run) {
  std::unique_ptr<RunLog> log;
  Status s = RunLog::Open(p.fs, names.log(), run, &log);
  if (!s.ok()) {
    Notice(*p.console, "Cannot write the run log " + s.message());
    return nullptr;
  }
  RunStart start;
  start.time = started;
  start.command = CommandName(job.command);
  start.words = CommandWords(args);
  start.caller = Arg(args, 4);
  start.station = Arg(args, 2);
  start.limit = job.limit;
  start.hold_days = settings.hold_days;
  start.preview = job.preview;
  log->Start(start);
  return log;
}

// After the command: the log's closing line, the one line for the system log, and the
// closing line of a plain console.
void EndLog(const std::vector<std::string>& args, const Platform& p, const Job& job,
            const RunCounts& counts, const Instant& started, std::unique_ptr<RunLog> log) {
  const std::chrono::microseconds elapsed(p.clock->Now().unix_micros - started.unix_micros);
  p.console->Put("\n", Shown::kPlainOnly);
  p.console->Put(
      ClosingLine(CommandName(job.command), CommandWords(args), job.preview, counts, elapsed),
      Shown::kPlainOnly);
  p.console->Put("\n", Shown::kPlainOnly);
  if (log) {
    log->End(counts, elapsed);
    Status s = log->Close();
    if (!s.ok()) Notice(*p.console, "Cannot write the run log " + s.message());
  }
  if (p.system_log) {
    Status s = p.system_log->Write(SystemLogLine(CommandName(job.command), Arg(args, 4), counts));
    if (!s.ok()) Notice(*p.console, "The system log did not take this run's line " + s.message());
  }
}

// The text that refuses the run when a word where FIX or PREVIEW may stand is neither (in
// any letter case): a misspelt PREVIEW must never turn into the real command. They stand
// at position 7, and for HKEEP and UNDO, which take no node name, at 6 too. TEST is left
// alone: it changes nothing. The host's own words after position 7 are not looked at.
std::optional<std::string> UnknownOptionWord(const std::vector<std::string>& args,
                                             Command command) {
  if (command == Command::kTest) return std::nullopt;
  const bool nodeless = command == Command::kHkeep || command == Command::kUndo;
  for (size_t i = nodeless ? 6 : 7; i <= 7; ++i) {
    const std::string word = Arg(args, i);
    if (word.empty() || EqualsIgnoringAsciiCase(word, "FIX") ||
        EqualsIgnoringAsciiCase(word, "PREVIEW"))
      continue;
    std::vector<std::string> before = CommandWords(args);
    before.resize(std::min(before.size(), i - 5));
    std::string text = "Not understood: " + word + "; after";
    for (const std::string& w : before) text += " " + w;
    text += " only FIX or PREVIEW may stand. Nothing was done";
    std::string line = "\n";
    line += ForTerminal(text);
    return line;
  }
  return std::nullopt;
}

// The caller's command as a job in `*job`; or the exit status when the run ends with what
// the report (and the console) already say: HELP, a refusal, a word that is no command,
// or a command that cannot run.
std::optional<int> ReadCommand(const std::vector<std::string>& args, const ProgramNames& names,
                               const Platform& p, std::optional<int> limit, const Date& today,
                               Report* report, Job* job) {
  // Without a command word the caller gets the list of commands.
  if (Arg(args, 5).empty() || EqualsIgnoringAsciiCase(Arg(args, 5), "HELP")) {
    report->Help();
    return 1;
  }

  DriveMap drives(p.fs, p.getenv);
  auto marker_present = [&] {
    std::optional<std::string> marker = drives.Resolve(kOpenAccessMarker);
    return marker && p.fs->CanRead(*marker);
  };
  if (!Admitted(Arg(args, 2), Arg(args, 4), marker_present)) {
    report->Refusal(Arg(args, 2), Arg(args, 4));
    return 1;
  }

  std::optional<Command> command = ParseCommand(args[5]);
  if (!command) return 0;

  job->command = *command;
  job->node = Arg(args, 6);
  job->limit = limit;
  job->today = TodayDayNumber(today);
  job->output_dir = names.output();
  job->copy_log = "qorva.out";
  if ((job->command == Command::kTo || job->command == Command::kCopy) && job->node.empty()) {
    std::string text = "\nNo node name given: " + args[5] + " needs the node name after it";
    report->Note(text);
    p.console->Put(text, Shown::kFailure);
    return 2;
  }
  if (std::optional<std::string> text = UnknownOptionWord(args, job->command)) {
    report->Note(*text);
    p.console->Put(*text, Shown::kFailure);
    return 2;
  }
  if (job->command == Command::kHkeep && !limit) {
    std::string text = "\nNo day limit is set: HKEEP deletes nothing";
    report->Note(text);
    p.console->Write(text);
    return 1;
  }
  // The option word follows the node name; HKEEP and UNDO take no node name, so it may
  // come first.
  const bool nodeless = job->command == Command::kHkeep || job->command == Command::kUndo;
  job->preview = job->command != Command::kTest &&
                 (EqualsIgnoringAsciiCase(Arg(args, 7), "PREVIEW") ||
                  (nodeless && EqualsIgnoringAsciiCase(Arg(args, 6), "PREVIEW")));
  return std::nullopt;
}

// The run inside a station, from the banner on.
int RunInStation(const std::vector<std::string>& args, const ProgramNames& names,
                 const Platform& p) {
  const Date today = p.clock->Today();
  std::shared_ptr<void> lock;
  if (!LockStore(names, p, &lock)) return 2;
  RunStartHook(names, p);
  std::optional<int> limit;
  Settings settings;
  if (!ShowDayLimit(names, p, &limit, &settings)) return 2;

  std::unique_ptr<Report> report;
  Status s = Report::Create(p.fs, names.report(), &report);
  if (!s.ok()) {
    FailureNotice(*p.console, "Cannot create the report " + s.message());
    return 2;
  }
  Job job;
  if (std::optional<int> status = ReadCommand(args, names, p, limit, today, report.get(), &job))
    return Finish(report.get(), *status, p.console);

  const bool fix = EqualsIgnoringAsciiCase(Arg(args, 7), "FIX");
  if (job.command == Command::kTest) {
    const int status =
        ScanStore(job, fix, Store{names.bulls(), names.list()}, p.fs, p.console, report.get());
    return Finish(report.get(), status, p.console);
  }

  // Every other command acts on the store: it is recorded, under one run id.
  const Instant started = p.clock->Now();
  const std::string run = RunId(started, p.process_id);
  std::unique_ptr<RunLog> log = StartLog(args, names, p, job, settings, started, run);
  job.log = log.get();
  RunCounts counts;
  int status;
  if (job.command == Command::kUndo) {
    status = Undo(p.fs, p.console, report.get(), names.deleted(), WithSlash(names.store_root),
                  job.preview, job.log, &counts);
  } else {
    if (job.command == Command::kTo || job.command == Command::kHkeep)
      PrepareHolding(names, p, settings, started, run, &job);
    // COPY holds the store lock now: what an interrupted copy left is stale.
    if (job.command == Command::kCopy && !job.preview)
      RemoveInterruptedCopies(job, p.fs, p.console);
    status = ScanStore(job, fix, Store{names.bulls(), names.list()}, p.fs, p.console, report.get(),
                       &counts);
  }
  EndLog(args, p, job, counts, started, std::move(log));
  return Finish(report.get(), status, p.console);
}

}  // namespace

int Run(const std::vector<std::string>& args, const Platform& p) {
  if (std::optional<std::string> answer = TerminalAnswer(args)) {
    p.console->Write(*answer);
    return 0;
  }
  // A program that is not inside a station (found through PATH in /usr/bin, say) must not
  // leave its files in a system directory: nothing is created before this check.
  const ProgramNames names = DeriveNames(args.at(0));
  if (!p.fs->IsDirectory(names.bulls())) {
    p.console->Put(ForTerminal("No bulletin store: " + names.bulls() +
                               " is not a directory. The host must call qorva by its path "
                               "inside the station, such as /station/EXTERN/QORVA; see "
                               "qorva(1).") +
                       "\n",
                   Shown::kFailure);
    return 2;
  }
  // Files root made in a station of another user would stop that user's runs, the host's.
  if (p.as_root) {
    std::optional<FileOwner> owner = p.fs->Owner(names.dir);
    if (owner && owner->uid != 0) {
      std::string command = "runuser -u " + owner->name + " --";
      for (const std::string& arg : args) command += " " + arg;
      p.console->Put(ForTerminal("Not run as root: the program directory " + names.dir +
                                 " belongs to " + owner->name + ", whose runs the files of " +
                                 "root would stop. Run it as " + owner->name + ": " + command) +
                         "\n",
                     Shown::kFailure);
      return 2;
    }
  }
  int status = RunInStation(args, names, p);
  if (!p.console->AtLineStart()) p.console->Write("\n");  // the shell prompt gets a line
  return status;
}

}  // namespace qorva
