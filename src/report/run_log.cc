/*
 * Turns the events of a run into `key=value` lines and appends them to the log. A line is built in
 * a local string by Field(), which sends each value through LogValue(), and is then queued whole
 * in out_. Start() comes first, the bulletin events follow and End() closes the list. Events that
 * touched a bulletin, or failed to, set changed_, which makes Close() sync to disk. ClosingLine()
 * and SystemLogLine() build the console and system log texts from the same RunCounts without
 * needing a RunLog.
 */
#include "report/run_log.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <utility>

#include "platform/console.h"
#include "platform/text_case.h"

namespace qorva {
namespace {

// Appends " key=value" (no blank before the first field of a line).
void Field(std::string* out, std::string_view key, std::string_view value) {
  // An empty string marks the start of a line, so callers must begin with an empty one. The key is
  // written unescaped and has to be a plain word.
  if (!out->empty()) out->push_back(' ');
  out->append(key).append("=").append(LogValue(value));
}

void Count(std::string* out, std::string_view key, int64_t n) {
  Field(out, key, std::to_string(n));
}

// The counts both logs give, in their order.
void Counts(std::string* out, const RunCounts& counts) {
  // Readers may rely on this order. `kept` is left out because only the end line gives it; End()
  // adds it after these.
  Count(out, "read", counts.read);
  Count(out, "deleted", counts.deleted);
  Count(out, "held", counts.held);
  Count(out, "copied", counts.copied);
  Count(out, "restored", counts.restored);
  Count(out, "failed", counts.failed);
}

const char* ActionName(LogAction action) {
  switch (action) {
    case LogAction::kDelete:
      return "delete";
    case LogAction::kCopy:
      return "copy";
    case LogAction::kHold:
      return "hold";
    case LogAction::kRestore:
      return "restore";
  }
  // Reached only by a value outside the enumeration. The switch has no default, so compilers can
  // warn when an action is added without a name.
  return "?";
}

std::string Upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = AsciiUpper(c);
  return out;
}

std::string Joined(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& w : words) {
    if (!out.empty()) out.push_back(' ');
    out.append(w);
  }
  return out;
}

// `elapsed` in seconds, to the millisecond: "0.012".
std::string Seconds(std::chrono::microseconds elapsed) {
  // A negative time counts as zero; otherwise -5 ms would print its minus sign after the point.
  const long long us = elapsed.count() < 0 ? 0 : static_cast<long long>(elapsed.count());
  // Rounds to the nearest millisecond before splitting, so a carry reaches the seconds: 12499 us
  // gives "0.012", 12500 gives "0.013" and 1999500 gives "2.000".
  const long long ms = (us + 500) / 1000;
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%lld.%03lld", ms / 1000, ms % 1000);
  return seconds;
}

}  // namespace

std::string LogValue(std::string_view value) {
  // Decided on the raw value, before any escaping. An empty value becomes "" in quotes, so a field
  // is never left without a visible value.
  const bool quoted = value.empty() || value.find_first_of(" \"=") != std::string_view::npos;
  // Backslashes and quotes first: ForTerminal() leaves both alone, and the backslashes of
  // its own escapes must stay single.
  std::string plain;
  plain.reserve(value.size());
  for (char c : value) {
    // For example, the value a "b\c holds a blank and a quote, so it is written "a \"b\\c" with
    // the outer quotes added at the end.
    if (c == '\\' || (quoted && c == '"')) plain.push_back('\\');
    plain.push_back(c);
  }
  std::string out = ForTerminal(plain);
  return quoted ? "\"" + out + "\"" : out;
}

// Division truncates toward zero, so a negative time with a fraction needs one second less: -1
// microsecond at offset 0 gives 1969-12-31T23:59:59+00:00, not midnight. The offset comes from
// `time` itself, so the process's own time zone plays no part.
std::string FormatLocalTime(const Instant& time) {
  // Whole seconds of local time, rounded down also before 1970, read as UTC: the fields
  // are then local time's own.
  const std::time_t local = static_cast<std::time_t>(
      time.unix_micros / 1000000 - (time.unix_micros % 1000000 < 0) + time.utc_offset_seconds);
  std::tm fields{};
  gmtime_r(&local, &fields);
  // The sign is printed separately, so the minutes are taken from the absolute value: -16200
  // seconds is 270 minutes, written -04:30. Seconds left over in the offset are dropped.
  const int offset = std::abs(time.utc_offset_seconds) / 60;
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%c%02d:%02d",
                fields.tm_year + 1900, fields.tm_mon + 1, fields.tm_mday, fields.tm_hour,
                fields.tm_min, fields.tm_sec, time.utc_offset_seconds < 0 ? '-' : '+', offset / 60,
                offset % 60);
  return text;
}

RunLog::RunLog(std::unique_ptr<WritableFile> file, std::string run)
    : out_(std::move(file), "\n"), run_(std::move(run)) {}

Status RunLog::Open(FileSystem* fs, const std::string& path, std::string run,
                    std::unique_ptr<RunLog>* log) {
  // On failure *log is left as it was.
  std::unique_ptr<WritableFile> file;
  Status s = fs->OpenLog(path, &file);
  if (!s.ok()) return s;
  *log = std::make_unique<RunLog>(std::move(file), std::move(run));
  return Status();
}

// Does not set changed_: a run that only starts and ends has no reason to wait for the disk. The
// words become one value, so TO and N0DE give words="TO N0DE". A missing limit is written "none",
// which keeps it apart from a limit of 0.
void RunLog::Start(const RunStart& start) {
  std::string line;
  Field(&line, "time", FormatLocalTime(start.time));
  Field(&line, "run", run_);
  Field(&line, "event", "run");
  Field(&line, "command", Upper(start.command));
  Field(&line, "words", Joined(start.words));
  Field(&line, "caller", start.caller);
  Field(&line, "station", start.station);
  Field(&line, "limit", start.limit ? std::to_string(*start.limit) : "none");
  Field(&line, "hold-days", std::to_string(start.hold_days));
  Field(&line, "preview", start.preview ? "yes" : "no");
  out_.WriteLine(line, "");
}

void RunLog::Held(std::string_view path, std::string_view held) {
  changed_ = true;
  Event("held", {{"path", path}, {"held", held}});
}

void RunLog::Deleted(std::string_view path) {
  changed_ = true;
  Event("deleted", {{"path", path}});
}

void RunLog::Copied(std::string_view path, std::string_view to) {
  changed_ = true;
  Event("copied", {{"path", path}, {"to", to}});
}

void RunLog::Restored(std::string_view path, std::string_view from) {
  changed_ = true;
  Event("restored", {{"path", path}, {"from", from}});
}

// A failure counts as a change too, so that its line is synced like those of completed actions.
void RunLog::Failed(std::string_view path, LogAction action, std::string_view why) {
  changed_ = true;
  Event("failed", {{"path", path}, {"action", ActionName(action)}, {"why", why}});
}

// The bulletin stays where it is, so changed_ is left alone, as in the PREVIEW events below.
void RunLog::Undated(std::string_view path, std::string_view date) {
  Event("undated", {{"path", path}, {"date", date}});
}

void RunLog::WouldDelete(std::string_view path) { Event("would-delete", {{"path", path}}); }

void RunLog::WouldCopy(std::string_view path) { Event("would-copy", {{"path", path}}); }

void RunLog::WouldRestore(std::string_view path, std::string_view from) {
  Event("would-restore", {{"path", path}, {"from", from}});
}

void RunLog::End(const RunCounts& counts, std::chrono::microseconds elapsed) {
  const std::string seconds = Seconds(elapsed);
  std::string line;
  Field(&line, "run", run_);
  Field(&line, "event", "end");
  Counts(&line, counts);
  Count(&line, "kept", counts.kept);
  Field(&line, "seconds", seconds);
  out_.WriteLine(line, "");
}

// The pairs are only views, but they are copied into `line` before this returns, so temporaries in
// the caller's list are fine.
void RunLog::Event(std::string_view event, std::initializer_list<Pair> fields) {
  std::string line;
  Field(&line, "run", run_);
  Field(&line, "event", event);
  for (const Pair& f : fields) Field(&line, f.key, f.value);
  out_.WriteLine(line, "");
}

std::string ClosingLine(std::string_view command, const std::vector<std::string>& words,
                        bool preview, const RunCounts& counts, std::chrono::microseconds elapsed) {
  // TO and HKEEP both use this default, held bulletins included: 2 deleted and 8 held give 10. The
  // comparisons below are case-sensitive, so "copy" in small letters would be counted as a
  // deletion.
  int64_t acted = counts.deleted + counts.held;
  const char* what = "deleted";
  if (command == "COPY") {
    acted = counts.copied;
    what = "copied";
  } else if (command == "UNDO") {
    acted = counts.restored;
    what = "restored";
  }
  std::string line;
  for (const std::string& word : words) {
    if (!line.empty()) line += ' ';
    line += word;
  }
  // Escaped before the rest is added, because the words come from the caller and the line goes to
  // a console.
  line = ForTerminal(line);
  line += ": ";
  line += std::to_string(counts.read);
  line += " read, ";
  line += std::to_string(acted);
  line += preview ? " would be " : " ";
  line += what;
  line += ", ";
  line += std::to_string(counts.failed);
  line += " failed, ";
  line += std::to_string(counts.kept);
  line += " kept, ";
  line += Seconds(elapsed);
  line += " seconds";
  return line;
}

// Unlike ClosingLine(), takes the command in either case, as Upper() is applied here.
std::string SystemLogLine(std::string_view command, std::string_view caller,
                          const RunCounts& counts) {
  std::string line;
  Field(&line, "command", Upper(command));
  Field(&line, "caller", caller);
  Counts(&line, counts);
  return line;
}

}  // namespace qorva
