#include "scan/scan_loop.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "header/header.h"
#include "scan/bulletin_list.h"
#include "scan/copy_names.h"

namespace qorva {
namespace {

constexpr char kBuilding[] = "Building File List...";
constexpr char kBackspaces[] =
    "\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b";  // as many as int64 digits

int Digits(int64_t n) {
  int digits = 1;
  while (n > 9) {
    n /= 10;
    ++digits;
  }
  return digits;
}

void EndTexts(const Job& job, bool mail, int64_t acted_on, int64_t failed, Report* report) {
  if (!mail) report->NoBulletins();
  switch (job.command) {
    case Command::kTo:
      job.preview ? report->WouldDeleteTo(acted_on, job.node)
                  : report->DeletedTo(acted_on, job.node);
      break;
    case Command::kHkeep:
      job.preview ? report->WouldDeleteOlder(acted_on, *job.limit)
                  : report->DeletedOlder(acted_on, *job.limit);
      break;
    case Command::kCopy:
      job.preview ? report->WouldCopy(acted_on) : report->Copied(acted_on);
      break;
    case Command::kTest:
    case Command::kUndo:
      break;
  }
  if (failed > 0) report->NotDone(failed, job.command == Command::kCopy);
}

// A bulletin's first bytes, noting whether a reader wanted more than they hold.
class HeadFile : public SequentialFile {
 public:
  HeadFile(std::string_view head, bool whole) : head_(head), whole_(whole) {}
  Status Read(char* buf, size_t n, size_t* got) override {
    *got = std::min(n, head_.size() - pos_);
    std::memcpy(buf, head_.data() + pos_, *got);
    pos_ += *got;
    if (*got == 0 && !whole_) wanted_more_ = true;
    return Status();
  }
  bool wanted_more() const { return wanted_more_; }

 private:
  std::string_view head_;
  bool whole_;
  size_t pos_ = 0;
  bool wanted_more_ = false;
};

// The judge's notes. A settled bulletin's header was read whole from the first bytes,
// and the scan needs nothing of it but the other two notes: it is not of type Y (whose
// listing line shows its fields), nor shown by a preview.
constexpr uint32_t kSettled = 1;
constexpr uint32_t kWantedNote = 2;   // the command acts on it
constexpr uint32_t kUndatedNote = 4;  // HKEEP: its date gives no day number

// The notes on a header, other than kSettled. Only HKEEP counts the undated.
uint32_t NoteOn(const Job& job, const Header& h) {
  const Verdict verdict = Consider(job, h);
  return (verdict.wanted ? kWantedNote : 0) | (verdict.undated ? kUndatedNote : 0);
}

// What the scan will do with a bulletin whose first bytes are `head`: the decision
// comes from the header alone, so it can be taken before the bulletin's turn.
BulletinJudgment Judge(const Job& job, std::string_view head, bool whole) {
  thread_local TextReader in;
  thread_local Header h;
  HeadFile file(head, whole);
  in.Reset(&file);
  ReadHeader(in, &h);
  in.Reset(nullptr);
  if (file.wanted_more()) return BulletinNeed::kFile;  // the header runs on past `head`
  uint32_t note = NoteOn(job, h);
  const bool wanted = note & kWantedNote;
  // An undated bulletin is read again on its turn, for the log to name its date.
  if (!h.type_y() && !(job.preview && wanted) && !(note & kUndatedNote)) note |= kSettled;
  const bool again = !(note & kSettled);
  if (job.preview || !wanted) return {BulletinNeed::kNothing, note, again};
  return {job.command == Command::kCopy ? BulletinNeed::kFile : BulletinNeed::kIdentity, note,
          again};
}

// A report that cannot be written fails the run. Closing the report tells it on the
// console, once.
constexpr int kReportFailed = 2;

// While the walk runs beside the scan, at most about this much console text is held back;
// past it the scan waits for the walk.
constexpr size_t kMostHeld = 256 * 1024;

// One scan of the whole store, step by step.
class Scan {
 public:
  Scan(const Job& job, bool fix, const Store& store, FileSystem* fs, Console* console,
       Report* report, RunCounts* counts)
      : job_(job),
        fix_(fix),
        store_(store),
        fs_(fs),
        console_(console),
        report_(report),
        counts_(counts),
        counter_shown_(console->Shows(Shown::kOnTerminal)),
        hold_(console) {}

  // A walk still beside the scan (after an early end) is let go of, then waited for.
  ~Scan() {
    if (beside_) {
      feed_.Detach();
      beside_.reset();
    }
  }

  int Run() {
    if (!report_->Flush().ok()) return kReportFailed;
    // A terminal shows it at the end of the line before, where it is wiped again.
    console_->Put("\n", Shown::kPlainOnly);
    console_->Write(kBuilding);
    if (!StartList()) return 2;
    StartReading();
    for (;;) {
      ++entry_number_;
      std::unique_ptr<Bulletin> bulletin;
      Status s;
      if (!source_->Next(&order_, &bulletin, &s)) break;
      if (std::optional<int> status = Handle(bulletin, s)) {
        // A report that failed is told after the walk's texts, and a list that failed
        // comes before it, as when the list was written first.
        if (!AwaitWholeList()) return 2;
        return *status;
      }
      if (beside_ && hold_.held() > kMostHeld && !AwaitWholeList()) return 2;
    }
    if (!AwaitWholeList()) return 2;
    return End();
  }

 private:
  // Writes the bulletin list afresh and opens it; false when the scan cannot go on.
  //
  // Where the file system can, the walk runs beside the scan, which reads the list as it
  // is written. Until the walk has ended, nothing in the store or the run log changes,
  // the console text is held back, and the report is written from a mark it can go back
  // to (AwaitWholeList()); so a list that cannot be written still ends the run with nothing
  // done and nothing said. Whether the walk runs beside is the file system's to say (a
  // short list is written whole before the scan begins, as without a walk beside).
  bool StartList() {
    if (job_.command != Command::kTest) {
      beside_ = fs_->StartBeside(store_.list, [this] {
        walked_ = BuildList(fs_, store_, console_, &walk_listed_, &feed_);
        feed_.End();
      });
    }
    if (!beside_) return ShowSearching(BuildList(fs_, store_, console_, &listed_)) && Reopen(0);
    if (!feed_.WaitFull()) return AwaitWholeList();
    hold_.Hold();
    report_->Mark();  // the report was written out just before: nothing can fail here
    return true;
  }

  // Waits for the walk beside the scan, if one runs, and reads the rest of the list from
  // its file. The walk's texts are followed by what was held back, or, when the list
  // could not be written or read again, by the failure notice alone: what was held is
  // forgotten, the report goes back to its mark, and the scan ends (false) as if it had
  // not begun.
  bool AwaitWholeList() {
    if (!beside_) return true;
    const uint64_t read = feed_.Detach();  // the walk must not wait for the scan now
    beside_->Wait();
    beside_.reset();
    listed_ = walk_listed_;
    if (!ShowSearching(walked_) || !Reopen(read)) {
      hold_.Discard();
      report_->Rollback();
      return false;
    }
    hold_.Release();
    return true;
  }

  // Wipes the walk's progress text and shows that the search begins, or tells why the list
  // `s` could not be written.
  bool ShowSearching(const Status& s) {
    if (!s.ok()) {
      FailureNotice(*console_, "Cannot write the bulletin list " + s.message());
      return false;
    }
    console_->Transient(std::string(sizeof kBuilding - 1, '\b') +
                        std::string(sizeof kBuilding - 1, ' '));
    console_->Write("\nSearching Bulletins ");
    return true;
  }

  // Opens the list file to be read on from byte `from`.
  bool Reopen(uint64_t from) {
    Status s = fs_->OpenRead(store_.list, &list_file_);
    if (s.ok()) s = list_file_->Skip(from);
    if (!s.ok()) {
      FailureNotice(*console_, "Cannot read the bulletin list " + s.message());
      return false;
    }
    list_.Reset(list_file_.get());
    return true;
  }

  // Starts the source of the list's bulletins, and the deletes in the background.
  void StartReading() {
    std::vector<std::string> dirs;
    for (int n = 0; n <= 9; ++n) dirs.push_back(store_.dir(n));
    // The list's entries, in order; the source may open them ahead of their turn.
    auto next = [this](BulletinOrder* order) {
      std::string_view fed;
      std::optional<StorePlace> place;
      if (beside_ && feed_.Next(&fed, &place)) {
        order->path.assign(fed);
      } else {
        // At the feed's end the list file is not open yet: the reader gives nothing.
        if (!list_.Next(&order->path)) return false;
        place = Locate(store_, order->path);
      }
      order->refused =
          place ? Status()
                : Status::Error(EINVAL, order->path + " (not inside the bulletin directories)");
      if (place) {
        order->dir = place->dir;
        order->relative.assign(place->relative);
      }
      return true;
    };
    BulletinJudge judge;  // a dump reads one bulletin only: nothing to read ahead
    // The judge runs on other threads: it holds the job itself, never this scan, whose
    // counters change with every bulletin.
    if (job_.command != Command::kTest) {
      const Job& job = job_;
      judge = [&job](std::string_view head, bool whole) { return Judge(job, head, whole); };
    }
    source_ = fs_->ReadBulletins(dirs, next, judge, listed_);
    // From here on the console text goes through the deletes.
    if ((job_.command == Command::kTo || job_.command == Command::kHkeep) && !job_.preview) {
      const Job& job = job_;
      deletes_.emplace(
          &hold_, fs_->StartRemovals(),
          [&job](const std::string& path, const Status& s) { RecordDelete(job, path, s); });
    }
    // Copies too, told in list order; a name is taken only once its copy is told.
    if (job_.command == Command::kCopy && !job_.preview) {
      copying_.emplace(job_, fs_, &hold_, fs_->StartCopies(job_.output_dir),
                       [this](const std::string& name) { copies_.Take(name); });
    }
    out_ = deletes_ ? &*deletes_ : copying_ ? static_cast<Console*>(&*copying_) : &hold_;
  }

  // One bulletin of the list, opened, or why it could not be. Returns the exit status
  // when the scan ends with it.
  std::optional<int> Handle(std::unique_ptr<Bulletin>& bulletin, Status s) {
    const std::string& path = order_.path;
    // The blank keeps the path readable: the counter's backspaces leave it standing.
    if (fix_) {
      out_->Write("\n");
      out_->Write(ForTerminal(path));
      out_->Write(" ");
    }
    if (counter_shown_) out_->Transient(std::to_string(entry_number_));
    mail_ = true;

    // A settled bulletin is not read again: the judge read the same bytes ahead. The
    // source may not even hand it out.
    uint32_t note = !s.ok() ? 0 : bulletin ? bulletin->JudgeNote() : order_.note;
    const bool settled = (note & kSettled) || (s.ok() && !bulletin);
    if (s.ok() && !settled) {
      in_.Reset(bulletin.get());
      ReadHeader(in_, &h_);
      s = in_.status();
      note = NoteOn(job_, h_);
      // The caller sees a dump's every byte: only a verified bulletin gets one.
      if (s.ok() && job_.command == Command::kTest) s = bulletin->Verify();
    }
    const bool type_y = !settled && h_.type_y();
    if (!s.ok()) {
      Notice(*out_, "Skipped, cannot read " + s.message());
      if (job_.command == Command::kTest) {
        report_->TestLines("", "", path);
        return report_->status().ok() ? 1 : kReportFailed;
      }
    } else {
      if (type_y) report_->Listing(entry_number_, h_.addressee, h_.sender_column, h_.title);
      if (job_.command == Command::kTest) {
        Dump(&in_, h_, path, report_);
        if (!in_.status().ok()) Notice(*out_, "The dump stopped early: " + in_.status().message());
        return report_->status().ok() ? 1 : kReportFailed;
      }
      if (!Apply(note, type_y, bulletin)) return 2;
    }
    if (counter_shown_) out_->Transient(std::string_view(kBackspaces, Digits(entry_number_)));
    bulletin.reset();
    if (!report_->status().ok()) return kReportFailed;
    return std::nullopt;
  }

  // Does the command to a bulletin read without fault, or counts why not. False when the
  // list, waited for first, could not be written.
  bool Apply(uint32_t note, bool type_y, std::unique_ptr<Bulletin>& bulletin) {
    // The run log and the store change only once the list is whole.
    const bool changes =
        note & kWantedNote ? job_.log || !job_.preview : job_.log && (note & kUndatedNote);
    if (changes && !AwaitWholeList()) return false;
    if (!(note & kWantedNote)) {
      if (job_.command == Command::kHkeep) {
        if (type_y)
          ++kept_type_y_;
        else if (note & kUndatedNote) {
          ++kept_undated_;
          if (job_.log) job_.log->Undated(order_.path, h_.date);
          // Named, so that the operator can find and mend them.
          if (job_.preview)
            report_->WouldKeepUndated(order_.path, h_.date);
          else
            Notice(*out_, "Kept " + order_.path + ": its date " + h_.date + " gives no day number");
        }
      }
    } else if (job_.preview) {
      report_->WouldAct(job_.command == Command::kCopy, order_.path, h_.recipient, h_.date);
      if (job_.log && job_.command == Command::kCopy) job_.log->WouldCopy(order_.path);
      if (job_.log && job_.command != Command::kCopy) job_.log->WouldDelete(order_.path);
      ++acted_on_;
    } else if (deletes_) {
      deletes_->Delete(std::move(bulletin), order_.path);
    } else {
      // Only TO and HKEEP delete, and only COPY copies.
      const std::string name = order_.relative.substr(order_.relative.rfind('/') + 1);
      copying_->Copy(std::move(bulletin), order_.path, CopyName(name));
    }
    return true;
  }

  // The name the copy of a bulletin named `name` goes to, as if every copy before it were
  // done: one still running to the name it would get may yet take that name, or fail and
  // leave it free, so it is waited for.
  std::string CopyName(const std::string& name) {
    std::string to = copies_.Next(name);
    while (copying_->Copying(to)) {
      copying_->TellOldest();
      to = copies_.Next(name);
    }
    return to;
  }

  // After the last bulletin: the notices and the end texts.
  int End() {
    const std::string machine = fs_->TakeNotice();
    if (!machine.empty()) Notice(*out_, machine);
    if (!list_.status().ok()) {
      FailureNotice(*out_, "Cannot read the bulletin list " + list_.status().message());
      return 2;
    }
    if (kept_type_y_ > 0 || kept_undated_ > 0) {
      Notice(*out_, "HKEEP kept bulletins it cannot age: " + std::to_string(kept_type_y_) +
                        " of type Y, " + std::to_string(kept_undated_) +
                        " with a date that gives no day number");
    }
    if (deletes_) {
      acted_on_ += deletes_->Settle();
      failed_ += deletes_->failed();
    }
    if (copying_) {
      acted_on_ += copying_->Settle();
      failed_ += copying_->failed();
    }
    EndTexts(job_, mail_, acted_on_, failed_, report_);
    if (counts_) {
      counts_->read = entry_number_ - 1;  // counted once more when the list ran out
      (job_.command == Command::kCopy  ? counts_->copied
       : job_.holding && !job_.preview ? counts_->held
                                       : counts_->deleted) = acted_on_;
      counts_->failed = failed_;
      counts_->kept = kept_type_y_ + kept_undated_;
    }
    return 1;
  }

  const Job& job_;
  const bool fix_;
  const Store& store_;
  FileSystem* fs_;
  Console* console_;
  Report* report_;
  RunCounts* counts_;
  const bool counter_shown_;  // a plain console never shows the counter: it is not even made

  ListFeed feed_{store_};           // the list's entries while the walk beside writes it
  ListHold hold_;                   // the console text held meanwhile
  Status walked_;                   // the walk's outcome, once waited for
  int64_t walk_listed_ = 0;         // and how many it listed
  std::unique_ptr<Beside> beside_;  // the walk, until waited for
  std::unique_ptr<SequentialFile> list_file_;
  ListReader list_;                             // reads nothing until the list file is opened
  int64_t listed_ = FileSystem::kUnknownCount;  // the entries the list was written with
  int64_t entry_number_ = 0;  // the list entry in hand, from 1; one past the last at the end
  int64_t acted_on_ = 0;      // deleted, copied, or (PREVIEW) that would be
  int64_t failed_ = 0;
  int64_t kept_type_y_ = 0, kept_undated_ = 0;  // HKEEP: kept, and no age to go by
  CopyNames copies_;
  bool mail_ = false;
  TextReader in_;
  Header h_;  // refilled, from empty fields, for every bulletin
  BulletinOrder order_;
  std::unique_ptr<BulletinSource> source_;
  // Deletes run in the background; they are told before the source goes.
  std::optional<DeleteQueue> deletes_;
  std::optional<CopyQueue> copying_;  // the copies, likewise
  Console* out_ = nullptr;            // the console, or the deletes or copies in front of it
};

}  // namespace

int ScanStore(const Job& job, bool fix, const Store& store, FileSystem* fs, Console* console,
              Report* report, RunCounts* counts) {
  return Scan(job, fix, store, fs, console, report, counts).Run();
}

}  // namespace qorva
