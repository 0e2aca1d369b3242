// The run log: one line for every run that acts on the store, one for every bulletin it
// deleted, held, copied or restored (or would have, under PREVIEW) and one at its end,
// appended to a file beside the configuration. Each line is `key=value` fields in a
// fixed order, one blank between them, ended by "\n"; every value goes through
// LogValue(), so that no name in the store can end a line, forge a field or drive the
// terminal of whoever reads the log.
#pragma once

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/file_system.h"
#include "platform/text_file.h"

namespace qorva {

// `value` as a field value. An empty value, or one holding a blank, `"` or `=`, is put
// in double quotes, inside which `"` is written `\"`. A backslash is always written
// `\\`, and every byte the console escapes (see ForTerminal()) is written `\ooo`, so that
// a name can forge neither an escape nor a line. Nothing is cut short.
std::string LogValue(std::string_view value);

// `time` in its local time, to the second, with its offset from UTC:
// "2026-12-26T03:40:00+01:00".
std::string FormatLocalTime(const Instant& time);

// What a run was asked to do, as its run line tells it.
struct RunStart {
  Instant time;                    // when the run started
  std::string command;             // TO, COPY, HKEEP or UNDO; written in capitals
  std::vector<std::string> words;  // the caller's command words as given
  std::string caller;
  std::string station;
  std::optional<int> limit;  // the day limit, when there is one
  int hold_days = 0;
  bool preview = false;
};

// What a run did, counted over its bulletins.
struct RunCounts {
  int64_t read = 0;
  int64_t deleted = 0;
  int64_t held = 0;
  int64_t copied = 0;
  int64_t restored = 0;
  int64_t failed = 0;
  int64_t kept = 0;
};

// What a run failed to do to a bulletin.
enum class LogAction { kDelete, kCopy, kHold, kRestore };

class RunLog {
 public:
  // Appends to `file` (owned) for the run `run`.
  RunLog(std::unique_ptr<WritableFile> file, std::string run);
  // The log is closed on destruction if Close() was not called; a failure is lost then.
  ~RunLog() { Close(); }
  RunLog(const RunLog&) = delete;
  RunLog& operator=(const RunLog&) = delete;

  // Opens the log at `path` through FileSystem::OpenLog() for the run `run`.
  static Status Open(FileSystem* fs, const std::string& path, std::string run,
                     std::unique_ptr<RunLog>* log);

  // The run line, first of all.
  void Start(const RunStart& start);

  // A bulletin deleted into the holding area, where it now lies at `held`.
  void Held(std::string_view path, std::string_view held);
  // A bulletin deleted with the holding area off.
  void Deleted(std::string_view path);
  void Copied(std::string_view path, std::string_view to);
  // A bulletin put back at `path` from `from` in the holding area.
  void Restored(std::string_view path, std::string_view from);
  // `action` on the bulletin at `path` failed; `why` says how (a Status message).
  void Failed(std::string_view path, LogAction action, std::string_view why);
  // A bulletin kept because its date, `date` as its header gives it, has no day number.
  void Undated(std::string_view path, std::string_view date);
  // PREVIEW: what the run would have done.
  void WouldDelete(std::string_view path);
  void WouldCopy(std::string_view path);
  void WouldRestore(std::string_view path, std::string_view from);

  // The closing line, with the run's counts and how long it took (to the millisecond).
  void End(const RunCounts& counts, std::chrono::microseconds elapsed);

  // Appends the lines queued; the first failure so far.
  Status Flush() { return out_.Flush(); }
  // The first write failure so far, naming the log.
  const Status& status() const { return out_.status(); }
  // Appends the lines queued and closes the log; the first failure of all. When the run
  // changed a bulletin (or failed to), its lines are put on disk first: they are what the
  // operator reads back and undoes by. A run that touched nothing has nothing to lose,
  // and does not wait for the disk.
  Status Close() {
    if (changed_) out_.Sync();
    changed_ = false;
    return out_.Close();
  }

 private:
  struct Pair {
    std::string_view key, value;
  };
  // Queues one bulletin or end line: the run field, `event`, then `fields`. A failure
  // earlier drops it.
  void Event(std::string_view event, std::initializer_list<Pair> fields);

  TextWriter out_;  // whole lines only, each ended by a line feed
  const std::string run_;
  bool changed_ = false;  // a bulletin was deleted, held, copied or restored, or failed to be
};

// The closing line of a plain console (see ConsoleStyle): the command words as given,
// then what the run did and how long it took, e.g.
// "HKEEP PREVIEW: 36 read, 10 would be deleted, 0 failed, 19 kept, 0.012 seconds".
// "deleted" counts the bulletins held as well; COPY says "copied", UNDO "restored".
// `command` is TO, COPY, HKEEP or UNDO, in capitals.
std::string ClosingLine(std::string_view command, const std::vector<std::string>& words,
                        bool preview, const RunCounts& counts, std::chrono::microseconds elapsed);

// The one system-log line of a run:
// "command=TO caller=G4ABC read=N deleted=N held=N copied=N restored=N failed=N".
std::string SystemLogLine(std::string_view command, std::string_view caller,
                          const RunCounts& counts);

}  // namespace qorva
