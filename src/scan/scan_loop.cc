#include "scan/scan_loop.h"

#include <algorithm>
#include <cstring>

#include "days/days.h"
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

void EndTexts(const Job& job, bool mail, int64_t dtotal, int64_t failed, Report* report) {
  if (!mail) report->NoBulletins();
  switch (job.command) {
    case Command::kTo:
      job.preview ? report->WouldDeleteTo(dtotal, job.node) : report->DeletedTo(dtotal, job.node);
      break;
    case Command::kHkeep:
      job.preview ? report->WouldDeleteOlder(dtotal, *job.limit)
                  : report->DeletedOlder(dtotal, *job.limit);
      break;
    case Command::kCopy:
      job.preview ? report->WouldCopy(dtotal) : report->Copied(dtotal);
      break;
    case Command::kTest:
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
  const bool undated = job.command == Command::kHkeep && !calcdays(h.bdate);
  return (Wanted(job, h) ? kWantedNote : 0) | (undated ? kUndatedNote : 0);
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
  if (!h.type_y() && !(job.preview && wanted)) note |= kSettled;
  const bool again = !(note & kSettled);
  if (job.preview || !wanted) return {BulletinNeed::kNothing, note, again};
  return {job.command == Command::kCopy ? BulletinNeed::kFile : BulletinNeed::kIdentity, note,
          again};
}

// A report that cannot be written fails the run. Closing the report tells it on the
// console, once.
constexpr int kReportFailed = 2;

}  // namespace

int ScanStore(const Job& job, bool fix, const ProgramNames& names, FileSystem* fs, Console* console,
              Report* report) {
  if (!report->Flush().ok()) return kReportFailed;
  console->Write(kBuilding);
  Status s = BuildList(fs, names, console);
  if (!s.ok()) {
    Notice(*console, "Cannot write the bulletin list " + s.message());
    return 2;
  }
  console->Write(std::string(sizeof kBuilding - 1, '\b') + std::string(sizeof kBuilding - 1, ' '));
  console->Write("\nSearching Bulletins ");

  std::unique_ptr<SequentialFile> list_file;
  s = fs->OpenRead(names.list(), &list_file);
  if (!s.ok()) {
    Notice(*console, "Cannot read the bulletin list " + s.message());
    return 2;
  }
  ListReader list(list_file.get());
  int64_t msgc = 0, dtotal = 0, failed = 0;
  int64_t kept_type_y = 0, kept_undated = 0;  // HKEEP: kept, and no age to go by
  CopyNames copies;
  bool mail = false;
  TextReader in;
  Header h;  // refilled, from empty fields, for every bulletin
  ActMemory memory;
  std::vector<std::string> dirs;
  for (int n = 0; n <= 9; ++n) dirs.push_back(names.bulletin_dir(n));
  // The list's entries, in order; the source may open them ahead of their turn.
  auto next = [&list, &names](BulletinOrder* order) {
    if (!list.Next(&order->path)) return false;
    std::optional<StorePlace> place = Locate(names, order->path);
    order->refused =
        place ? Status()
              : Status::Error(EINVAL, order->path + " (not inside the bulletin directories)");
    if (place) {
      order->dir = place->dir;
      order->relative = std::move(place->relative);
    }
    return true;
  };
  BulletinJudge judge;  // a dump reads one bulletin only: nothing to read ahead
  if (job.command != Command::kTest)
    judge = [&job](std::string_view head, bool whole) { return Judge(job, head, whole); };
  std::unique_ptr<BulletinSource> source = fs->ReadBulletins(dirs, next, judge);
  // Deletes run in the background; from here on the console text goes through them.
  std::optional<DeleteQueue> deletes;
  if ((job.command == Command::kTo || job.command == Command::kHkeep) && !job.preview)
    deletes.emplace(console, fs->StartRemovals());
  Console* out = deletes ? &*deletes : console;
  BulletinOrder order;
  const std::string& path = order.path;
  for (;;) {
    ++msgc;
    std::unique_ptr<Bulletin> bulletin;
    if (!source->Next(&order, &bulletin, &s)) break;
    // The blank keeps the path readable: the counter's backspaces leave it standing.
    if (fix) {
      out->Write("\n");
      out->Write(ForTerminal(path));
      out->Write(" ");
    }
    out->Write(std::to_string(msgc));
    mail = true;

    // A settled bulletin is not read again: the judge read the same bytes ahead.
    uint32_t note = s.ok() ? bulletin->JudgeNote() : 0;
    const bool settled = note & kSettled;
    if (s.ok() && !settled) {
      in.Reset(bulletin.get());
      ReadHeader(in, &h);
      s = in.status();
      note = NoteOn(job, h);
      // The caller sees a dump's every byte: only a verified bulletin gets one.
      if (s.ok() && job.command == Command::kTest) s = bulletin->Verify();
    }
    const bool type_y = !settled && h.type_y();
    if (!s.ok()) {
      Notice(*out, "Skipped, cannot read " + s.message());
      if (job.command == Command::kTest) {
        report->TestLines("", "", path);
        return report->status().ok() ? 1 : kReportFailed;
      }
    } else {
      if (type_y) report->Listing(msgc, h.to, h.atbbs, h.title);
      if (job.command == Command::kTest) {
        Dump(&in, h, path, report);
        if (!in.status().ok()) Notice(*out, "The dump stopped early: " + in.status().message());
        return report->status().ok() ? 1 : kReportFailed;
      }
      if (!(note & kWantedNote)) {
        if (job.command == Command::kHkeep) {
          if (type_y)
            ++kept_type_y;
          else if (note & kUndatedNote)
            ++kept_undated;
        }
      } else if (job.preview) {
        report->WouldAct(job.command == Command::kCopy, path, h.bto, h.bdate);
        ++dtotal;
      } else {
        std::string name = order.relative.substr(order.relative.rfind('/') + 1);
        if (job.command == Command::kCopy) name = copies.Next(name);
        if (deletes) {
          deletes->Delete(std::move(bulletin));
        } else if (Act(job, bulletin.get(), path, name, fs, out, &memory)) {
          ++dtotal;
          if (job.command == Command::kCopy) copies.Take(name);
        } else {
          ++failed;
        }
      }
    }
    out->Write(std::string_view(kBackspaces, Digits(msgc)));
    bulletin.reset();
    if (!report->status().ok()) return kReportFailed;
  }
  if (!list.status().ok()) {
    Notice(*out, "Cannot read the bulletin list " + list.status().message());
    return 2;
  }
  if (kept_type_y > 0 || kept_undated > 0) {
    Notice(*out, "HKEEP kept bulletins it cannot age: " + std::to_string(kept_type_y) +
                     " of type Y, " + std::to_string(kept_undated) +
                     " with a date that gives no day number");
  }
  if (deletes) {
    dtotal += deletes->Settle();
    failed += deletes->failed();
  }
  EndTexts(job, mail, dtotal, failed, report);
  return 1;
}

}  // namespace qorva
