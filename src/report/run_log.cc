#include "report/run_log.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "platform/console.h"
#include "platform/text_case.h"

namespace qorva {
namespace {

// Appends " key=value" (no blank before the first field of a line).
void Field(std::string* out, std::string_view key, std::string_view value) {
  if (!out->empty()) out->push_back(' ');
  out->append(key).append("=").append(LogValue(value));
}

void Count(std::string* out, std::string_view key, int64_t n) {
  Field(out, key, std::to_string(n));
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

}  // namespace

std::string LogValue(std::string_view value) {
  const bool quoted = value.empty() || value.find_first_of(" \"=") != std::string_view::npos;
  // Backslashes and quotes first: ForTerminal() leaves both alone, and the backslashes of
  // its own escapes must stay single.
  std::string plain;
  plain.reserve(value.size());
  for (char c : value) {
    if (c == '\\' || (quoted && c == '"')) plain.push_back('\\');
    plain.push_back(c);
  }
  std::string out = ForTerminal(plain);
  return quoted ? "\"" + out + "\"" : out;
}

std::string FormatLocalTime(const Instant& time) {
  // Whole seconds of local time, rounded down also before 1970.
  int64_t local = time.unix_micros / 1000000 - (time.unix_micros % 1000000 < 0);
  local += time.utc_offset_seconds;
  int64_t days = local / 86400 - (local % 86400 < 0);
  const int64_t second_of_day = local - days * 86400;
  // The civil date of a day number (days from 1970-01-01), in the proleptic Gregorian
  // calendar, counted in 400-year eras that start on 1 March.
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t day_of_era = days - era * 146097;
  const int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const int64_t day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const int64_t mp = (5 * day_of_year + 2) / 153;
  const int64_t day = day_of_year - (153 * mp + 2) / 5 + 1;
  const int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const int64_t year = year_of_era + era * 400 + (month <= 2);
  const int offset = std::abs(time.utc_offset_seconds) / 60;
  char text[64];
  std::snprintf(text, sizeof text, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lld%c%02d:%02d",
                static_cast<long long>(year), static_cast<long long>(month),
                static_cast<long long>(day), static_cast<long long>(second_of_day / 3600),
                static_cast<long long>(second_of_day / 60 % 60),
                static_cast<long long>(second_of_day % 60), time.utc_offset_seconds < 0 ? '-' : '+',
                offset / 60, offset % 60);
  return text;
}

RunLog::RunLog(std::unique_ptr<WritableFile> file, std::string run)
    : file_(std::move(file)), run_(std::move(run)) {}

RunLog::~RunLog() {
  if (file_) Close();
}

Status RunLog::Open(FileSystem* fs, const std::string& path, std::string run,
                    std::unique_ptr<RunLog>* log) {
  std::unique_ptr<WritableFile> file;
  Status s = fs->OpenLog(path, &file);
  if (!s.ok()) return s;
  *log = std::make_unique<RunLog>(std::move(file), std::move(run));
  return Status();
}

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
  Line(line);
}

void RunLog::Held(std::string_view path, std::string_view held) {
  std::string fields;
  Field(&fields, "path", path);
  Field(&fields, "held", held);
  Event("held", fields);
}

void RunLog::Deleted(std::string_view path) {
  std::string fields;
  Field(&fields, "path", path);
  Event("deleted", fields);
}

void RunLog::Copied(std::string_view path, std::string_view to) {
  std::string fields;
  Field(&fields, "path", path);
  Field(&fields, "to", to);
  Event("copied", fields);
}

void RunLog::Restored(std::string_view path, std::string_view from) {
  std::string fields;
  Field(&fields, "path", path);
  Field(&fields, "from", from);
  Event("restored", fields);
}

void RunLog::Failed(std::string_view path, LogAction action, std::string_view why) {
  std::string fields;
  Field(&fields, "path", path);
  Field(&fields, "action", ActionName(action));
  Field(&fields, "why", why);
  Event("failed", fields);
}

void RunLog::Undated(std::string_view path, std::string_view date) {
  std::string fields;
  Field(&fields, "path", path);
  Field(&fields, "date", date);
  Event("undated", fields);
}

void RunLog::WouldDelete(std::string_view path) {
  std::string fields;
  Field(&fields, "path", path);
  Event("would-delete", fields);
}

void RunLog::WouldCopy(std::string_view path) {
  std::string fields;
  Field(&fields, "path", path);
  Event("would-copy", fields);
}

void RunLog::WouldRestore(std::string_view path, std::string_view from) {
  std::string fields;
  Field(&fields, "path", path);
  Field(&fields, "from", from);
  Event("would-restore", fields);
}

void RunLog::End(const RunCounts& counts, std::chrono::microseconds elapsed) {
  std::string fields;
  Count(&fields, "read", counts.read);
  Count(&fields, "deleted", counts.deleted);
  Count(&fields, "held", counts.held);
  Count(&fields, "copied", counts.copied);
  Count(&fields, "restored", counts.restored);
  Count(&fields, "failed", counts.failed);
  Count(&fields, "kept", counts.kept);
  const long long us = elapsed.count() < 0 ? 0 : static_cast<long long>(elapsed.count());
  const long long ms = (us + 500) / 1000;
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%lld.%03lld", ms / 1000, ms % 1000);
  Field(&fields, "seconds", seconds);
  Event("end", fields);
}

void RunLog::Event(std::string_view event, std::string_view fields) {
  std::string line;
  Field(&line, "run", run_);
  Field(&line, "event", event);
  line.append(" ").append(fields);
  Line(line);
}

void RunLog::Line(std::string_view line) {
  if (!status_.ok()) return;  // the run goes on without its log
  buffer_.append(line).append("\n");
  if (buffer_.size() >= kFlushAt) Flush();
}

Status RunLog::Flush() {
  if (status_.ok() && !buffer_.empty() && file_) status_ = file_->Append(buffer_);
  buffer_.clear();
  return status_;
}

Status RunLog::Close() {
  Flush();
  if (file_) {
    Status s = file_->Close();
    if (status_.ok()) status_ = s;
    file_.reset();
  }
  return status_;
}

std::string SystemLogLine(std::string_view command, std::string_view caller,
                          const RunCounts& counts) {
  std::string line;
  Field(&line, "command", Upper(command));
  Field(&line, "caller", caller);
  Count(&line, "read", counts.read);
  Count(&line, "deleted", counts.deleted);
  Count(&line, "held", counts.held);
  Count(&line, "copied", counts.copied);
  Count(&line, "restored", counts.restored);
  Count(&line, "failed", counts.failed);
  return line;
}

}  // namespace qorva
