#include "actions/actions.h"

#include <vector>

#include "days/days.h"
#include "platform/text_case.h"

namespace qorva {
namespace {

// Backspaces, blanks and backspaces that wipe a console notice of `width` characters.
std::string Wipe(size_t width) {
  // The blanks move the cursor forward again, so the second set of backspaces puts it back where
  // the notice began.
  return std::string(width, '\b') + std::string(width, ' ') + std::string(width, '\b');
}

constexpr char kDeleting[] = " Found & Deleting";
constexpr char kCopying[] = " Copying Message...";

}  // namespace

Verdict Consider(const Job& job, const Header& h) {
  Verdict verdict;
  switch (job.command) {
    case Command::kTo:
    case Command::kCopy:
      verdict.wanted = !h.recipient.empty() && EqualsIgnoringAsciiCase(h.recipient, job.node);
      break;
    case Command::kHkeep: {
      const std::optional<int> day = DayNumber(h.date);
      verdict.undated = !day;
      verdict.wanted = day && job.limit && AgeInDays(*day, job.today) > *job.limit;
      break;
    }
    case Command::kTest:
    case Command::kUndo:  // never scans
      break;
  }
  return verdict;
}

void RecordDelete(const Job& job, const std::string& path, const Status& s) {
  if (!job.log) return;
  if (!s.ok()) {
    job.log->Failed(path, job.holding ? LogAction::kHold : LogAction::kDelete, s.message());
  } else if (job.holding) {
    job.log->Held(path, job.holding->HeldPath(path));
  } else {
    job.log->Deleted(path);
  }
}

namespace {

// Tells the outcome `s` of copying the bulletin at `path` to `name`: the run log, the copy
// log (whose failure the run tells once) and, for a failure, a notice.
void TellCopy(const Job& job, const std::string& path, const std::string& name, const Status& s,
              FileSystem* fs, Console* console, bool* copy_log_told) {
  if (job.log && s.ok()) job.log->Copied(path, job.output_dir + "/" + name);
  if (job.log && !s.ok()) job.log->Failed(path, LogAction::kCopy, s.message());
  if (s.ok()) {
    Status logged =
        fs->Replace(job.copy_log, "Copied " + path + " to " + job.output_dir + "/" + name + "\r\n");
    if (!logged.ok() && !*copy_log_told) {
      Notice(*console, "Cannot write the copy log " + logged.message());
      *copy_log_told = true;
    }
  } else {
    Notice(*console, "Copy failed: " + s.message());
  }
}

}  // namespace

void HeldConsole::Put(std::string_view text, Shown shown) {
  if (held_.empty()) {
    out_->Put(text, shown);
    return;
  }
  held_.back().after.Add(text, shown);
}

bool HeldConsole::AtLineStart() const {
  // The newest held text that can answer decides; a piece with no answer defers to the one before
  // it.
  for (auto it = held_.rbegin(); it != held_.rend(); ++it)
    if (std::optional<bool> at = it->after.AtLineStart()) return *at;
  return out_->AtLineStart();
}

void HeldConsole::Flush() {
  Settle();
  out_->Flush();
}

void HeldConsole::Started(std::string path, std::string name) {
  held_.push_back(Running{std::move(path), std::move(name), {}});
  // The new piece is already counted: with a limit of 64, the 65th start waits for the oldest to
  // end, while earlier starts only collect what has ended.
  Tell(held_.size() > most_running_);
}

// The loop ends only if a waiting Oldest() yields a piece whenever one is running; an override
// must keep to that.
int64_t HeldConsole::Settle() {
  while (!held_.empty()) Tell(true);
  return succeeded_;
}

void HeldConsole::Tell(bool wait) {
  Status s;
  while (!held_.empty() && Oldest(wait, &s)) {
    // Only the first piece may be waited for; after it the loop takes just those that have already
    // ended.
    wait = false;
    Running done = std::move(held_.front());
    held_.pop_front();
    // Everything before it has been told: straight to the console.
    if (Told(done.path, done.name, s, out_)) {
      ++succeeded_;
    } else {
      ++failed_;
    }
    done.after.PutOn(out_);
  }
}

void DeleteQueue::Delete(std::unique_ptr<Bulletin> bulletin, std::string path) {
  bulletin->Close();
  // The notice and its wipe go out before Started(), so they belong to the text ahead of this
  // delete and are not held behind its outcome.
  Transient(kDeleting);
  Transient(Wipe(sizeof kDeleting - 1));
  removals_->Start(std::move(bulletin));
  Started(std::move(path));
}

bool DeleteQueue::Told(const std::string& path, const std::string&, const Status& s, Console* out) {
  if (told_) told_(path, s);
  if (!s.ok()) Notice(*out, "Delete failed: " + s.message());
  return s.ok();
}

void CopyQueue::Copy(std::unique_ptr<Bulletin> bulletin, std::string path, std::string name) {
  Transient(kCopying);
  Transient(Wipe(sizeof kCopying - 1));
  // The name must be in the set before Started(), which may tell this very copy and erase it;
  // added later, it would stay for good.
  copying_.insert(name);
  copies_->Start(std::move(bulletin), name);
  Started(std::move(path), std::move(name));
}

bool CopyQueue::Told(const std::string& path, const std::string& name, const Status& s,
                     Console* out) {
  copying_.erase(name);
  if (s.ok() && taken_) taken_(name);
  TellCopy(job_, path, name, s, fs_, out, &copy_log_told_);
  return s.ok();
}

void RemoveInterruptedCopies(const Job& job, FileSystem* fs, Console* console) {
  std::vector<std::string> removed;
  Status s = fs->RemoveTemporaryCopies(job.output_dir, &removed);
  // Whatever the list holds is told even when the call failed.
  for (const std::string& path : removed) Notice(*console, "Removed an interrupted copy: " + path);
  if (!s.ok()) Notice(*console, "Cannot look for interrupted copies: " + s.message());
}

void Dump(TextReader* in, const Header& h, const std::string& path, Report* report) {
  for (std::string_view run = in->NextRun(); !run.empty(); run = in->NextRun()) report->Raw(run);
  report->TestLines(h.recipient, h.date, path);
}

}  // namespace qorva
