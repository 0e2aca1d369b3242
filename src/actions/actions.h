// What each command does to one message.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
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
  int dayval = 0;            // today's day number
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

// True when the message with header `h` is one that `job` deletes or copies: for TO and
// COPY its own recipient is present and equals the node name ignoring case; for HKEEP
// its own date gives a day number whose age (AgeInDays) is greater than `limit`.
bool Wanted(const Job& job, const Header& h);

// What one run's actions remember from one message to the next.
struct ActMemory {
  bool copy_log_told = false;  // the console has said why the copy log is not written
};

// Deletes (TO, HKEEP) or copies (COPY) the wanted `bulletin` named `path` whose file name
// is `name`, with the console texts around it. True when it succeeded; a failure gets a
// console notice. A copy that cannot be described in the copy log still counts; the
// first such failure of the run gets a notice.
bool Act(const Job& job, Bulletin* bulletin, const std::string& path, const std::string& name,
         FileSystem* fs, Console* console, ActMemory* memory);

// COPY, before the first copy, with the store locked: removes what interrupted copies
// left in the output directory, each with a console notice.
void RemoveInterruptedCopies(const Job& job, FileSystem* fs, Console* console);

// Deletes (TO, HKEEP) in the background. Console text goes through the queue: what
// follows a delete is held until its outcome is known, so that a failure notice stands
// just where a delete made at once would have put it, and nothing after it comes early.
class DeleteQueue : public Console {
 public:
  // Each outcome is also handed to `told`, with the bulletin's path, when it is told.
  DeleteQueue(Console* out, std::unique_ptr<Removals> removals,
              std::function<void(const std::string&, const Status&)> told = nullptr)
      : out_(out), removals_(std::move(removals)), told_(std::move(told)) {}
  // Tells every delete still running.
  ~DeleteQueue() override { Settle(); }

  void Put(std::string_view text, Shown shown) override;
  // Tells every delete still running, then flushes the console.
  void Flush() override;
  // As if every delete still running succeeded (a failure would add a notice, which
  // ends its line).
  bool AtLineStart() const override;

  // Deletes the wanted `bulletin` at `path`, with the console texts of Act().
  void Delete(std::unique_ptr<Bulletin> bulletin, std::string path = "");
  // Waits for every delete started and tells each; returns how many succeeded in all.
  int64_t Settle();
  // How many of those told so far failed.
  int64_t failed() const { return failed_; }

 private:
  // Tells the oldest deletes that have ended; with `wait`, the oldest one in any case.
  void Tell(bool wait);

  static constexpr size_t kMostRunning = 256;
  Console* out_;
  std::unique_ptr<Removals> removals_;
  std::function<void(const std::string&, const Status&)> told_;
  struct Piece {
    Shown shown;
    std::string text;
  };
  struct Running {
    std::string path;
    std::vector<Piece> after;  // the console text that follows it
  };
  std::deque<Running> held_;  // the deletes running, oldest first
  int64_t deleted_ = 0;
  int64_t failed_ = 0;
};

// TEST: copies every character of `in` not yet read to the report, then the three lines
// with the recipient, the date and `path`.
void Dump(TextReader* in, const Header& h, const std::string& path, Report* report);

}  // namespace qorva
