// What each command does to one message.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "header/header.h"
#include "platform/console.h"
#include "platform/file_system.h"
#include "platform/text_file.h"
#include "report/report.h"
#include "report/run_log.h"

namespace qorva {

enum class Command { kHkeep, kTo, kCopy, kTest, kUndo };

// The command of this run and what it needs.
struct Job {
  Command command = Command::kTest;
  std::string node;          // TO and COPY: the node name
  std::optional<int> limit;  // HKEEP: the day limit (HKEEP never runs without one)
  int today = 0;             // today's day number
  std::string output_dir;    // COPY: where the copies go
  std::string copy_log;      // COPY: the file describing the last copy
  bool preview = false;      // only report what would be deleted or copied
  // TO and HKEEP: where the deletes are held, when they are (FileSystem::HoldDeletes).
  std::optional<Holding> holding;
  // Where each bulletin acted on is recorded; null when there is no run log.
  RunLog* log = nullptr;
};

// Records the outcome `s` of deleting the bulletin at `path` in `job`'s run log.
void RecordDelete(const Job& job, const std::string& path, const Status& s);

// What `job` makes of the message with header `h`, its date's day number worked out once.
struct Verdict {
  // `job` deletes or copies it: for TO and COPY its own recipient is present and equals
  // the node name ignoring case; for HKEEP its own date gives a day number whose age
  // (AgeInDays) is greater than `limit`.
  bool wanted = false;
  // HKEEP only: its date gives no day number, so it is kept whatever the limit.
  bool undated = false;
};
Verdict Consider(const Job& job, const Header& h);

// Consider(job, h).wanted.
inline bool Wanted(const Job& job, const Header& h) { return Consider(job, h).wanted; }

// COPY, before the first copy, with the store locked: removes what interrupted copies
// left in the output directory, each with a console notice.
void RemoveInterruptedCopies(const Job& job, FileSystem* fs, Console* console);

// Console text held behind work running in the background: what follows a piece of work
// is held until its outcome is known, so that a failure notice stands just where the work
// done at once would have put it, and nothing after it comes early. At most `most_running`
// pieces run at once.
class HeldConsole : public Console {
 public:
  HeldConsole(Console* out, size_t most_running) : out_(out), most_running_(most_running) {}

  void Put(std::string_view text, Shown shown) override;
  // Tells every piece still running, then flushes the console.
  void Flush() override;
  // As if every piece still running succeeded (a failure would add a notice, which ends
  // its line).
  bool AtLineStart() const override;
  bool Shows(Shown shown) const override { return out_->Shows(shown); }

  // Waits for every piece started and tells each; returns how many succeeded in all.
  int64_t Settle();
  // How many of those told so far failed.
  int64_t failed() const { return failed_; }

 protected:
  // A piece of work on the bulletin at `path` (to `name`, for a copy) has just been started:
  // what is put from now on follows it. Tells those that have ended.
  void Started(std::string path, std::string name = "");
  // Tells the oldest pieces that have ended; with `wait`, the oldest one in any case.
  void Tell(bool wait);
  // The outcome of the oldest piece not yet told (see Removals::Oldest).
  virtual bool Oldest(bool wait, Status* status) = 0;
  // Tells the outcome `s` of the piece on `path` and `name` on `out`, everything before it
  // being told; true when it succeeded.
  virtual bool Told(const std::string& path, const std::string& name, const Status& s,
                    Console* out) = 0;

 private:
  Console* out_;
  const size_t most_running_;
  struct Running {
    std::string path;
    std::string name;
    HeldText after;  // the console text that follows it
  };
  std::deque<Running> held_;  // the pieces running, oldest first
  int64_t succeeded_ = 0;
  int64_t failed_ = 0;
};

// Deletes (TO, HKEEP) in the background, their console text held (see HeldConsole).
class DeleteQueue : public HeldConsole {
 public:
  // Each outcome is also handed to `told`, with the bulletin's path, when it is told.
  DeleteQueue(Console* out, std::unique_ptr<Removals> removals,
              std::function<void(const std::string&, const Status&)> told = nullptr)
      : HeldConsole(out, removals->MostRunning()),
        removals_(std::move(removals)),
        told_(std::move(told)) {}
  // Tells every delete still running.
  ~DeleteQueue() override { Settle(); }

  // Deletes the wanted `bulletin` at `path`: a failure gets a console notice, where a
  // delete made at once would put it.
  void Delete(std::unique_ptr<Bulletin> bulletin, std::string path = "");

 private:
  bool Oldest(bool wait, Status* status) override { return removals_->Oldest(wait, status); }
  bool Told(const std::string& path, const std::string& name, const Status& s,
            Console* out) override;

  std::unique_ptr<Removals> removals_;
  std::function<void(const std::string&, const Status&)> told_;
};

// Copies (COPY) in the background into `job.output_dir`, their console text held (see
// HeldConsole). Each is told in the run log and the copy log; a failure gets a console
// notice. A copy that cannot be described in the copy log still counts; the first such
// failure of the run gets a notice.
class CopyQueue : public HeldConsole {
 public:
  // `taken` gets the name of each copy that succeeded, when it is told.
  CopyQueue(const Job& job, FileSystem* fs, Console* out, std::unique_ptr<Copies> copies,
            std::function<void(const std::string& name)> taken)
      : HeldConsole(out, copies->MostRunning()),
        job_(job),
        fs_(fs),
        copies_(std::move(copies)),
        taken_(std::move(taken)) {}
  // Tells every copy still running.
  ~CopyQueue() override { Settle(); }

  // Copies the wanted `bulletin` at `path` to `name`.
  void Copy(std::unique_ptr<Bulletin> bulletin, std::string path, std::string name);
  // True while a copy to `name` is started and not yet told: whether the name is taken is
  // not known till then.
  bool Copying(const std::string& name) const { return copying_.count(name) > 0; }
  // Waits for the oldest copy still running and tells it.
  void TellOldest() { Tell(true); }

 private:
  bool Oldest(bool wait, Status* status) override { return copies_->Oldest(wait, status); }
  bool Told(const std::string& path, const std::string& name, const Status& s,
            Console* out) override;

  const Job& job_;
  FileSystem* fs_;
  std::unique_ptr<Copies> copies_;
  std::function<void(const std::string&)> taken_;
  std::unordered_set<std::string> copying_;  // the names of the copies running
  bool copy_log_told_ = false;               // the console has said why the copy log is not written
};

// TEST: copies every character of `in` not yet read to the report, then the three lines
// with the recipient, the date and `path`.
void Dump(TextReader* in, const Header& h, const std::string& path, Report* report);

}  // namespace qorva
