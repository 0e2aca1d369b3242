#include "scan/scan_loop.h"

#include "header/header.h"
#include "scan/bulletin_list.h"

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

void EndTexts(const Job& job, bool mail, int64_t dtotal, Report* report) {
  if (!mail) report->NoBulletins();
  switch (job.command) {
    case Command::kTo:
      report->DeletedTo(dtotal, job.node);
      break;
    case Command::kHkeep:
      report->DeletedOlder(dtotal, *job.limit);
      break;
    case Command::kCopy:
      report->Copied(dtotal);
      break;
    case Command::kTest:
      break;
  }
}

int ReportFailed(Console* console, Report* report) {
  Notice(*console, "Cannot write the report " + report->status().message());
  return 2;
}

}  // namespace

int ScanStore(const Job& job, bool fix, const ProgramNames& names, FileSystem* fs, Console* console,
              Report* report) {
  if (!report->Flush().ok()) return ReportFailed(console, report);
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
  int64_t msgc = 0, dtotal = 0;
  bool mail = false;
  std::string path;
  TextReader in;
  Header h;  // refilled, from empty fields, for every bulletin
  ActMemory memory;
  std::string dirs[10];
  for (int n = 0; n <= 9; ++n) dirs[n] = names.bulletin_dir(n);
  for (;;) {
    ++msgc;
    if (!list.Next(&path)) break;
    if (fix) console->Write("\n" + path);
    console->Write(std::to_string(msgc));
    mail = true;

    std::unique_ptr<Bulletin> bulletin;
    std::optional<StorePlace> place = Locate(names, path);
    s = place ? fs->OpenBulletin(dirs[place->dir], place->relative, &bulletin)
              : Status::Error(EINVAL, path + " (not inside the bulletin directories)");
    if (s.ok()) {
      in.Reset(bulletin.get());
      ReadHeader(in, &h);
      s = in.status();
      // The caller sees a dump's every byte: only a verified bulletin gets one.
      if (s.ok() && job.command == Command::kTest) s = bulletin->Verify();
    }
    if (!s.ok()) {
      Notice(*console, "Skipped, cannot read " + s.message());
      if (job.command == Command::kTest) {
        report->TestLines("", "", path);
        return report->status().ok() ? 1 : ReportFailed(console, report);
      }
    } else {
      if (h.type_y()) report->Listing(msgc, h.to, h.atbbs, h.title);
      if (job.command == Command::kTest) {
        Dump(&in, h, path, report);
        if (!in.status().ok()) Notice(*console, "The dump stopped early: " + in.status().message());
        return report->status().ok() ? 1 : ReportFailed(console, report);
      }
      if (Wanted(job, h)) {
        std::string name = place->relative.substr(place->relative.rfind('/') + 1);
        if (Act(job, bulletin.get(), path, name, fs, console, &memory)) ++dtotal;
      }
    }
    console->Write(std::string_view(kBackspaces, Digits(msgc)));
    bulletin.reset();
    if (!report->status().ok()) return ReportFailed(console, report);
  }
  if (!list.status().ok()) {
    Notice(*console, "Cannot read the bulletin list " + list.status().message());
    return 2;
  }
  EndTexts(job, mail, dtotal, report);
  return 1;
}

}  // namespace qorva
