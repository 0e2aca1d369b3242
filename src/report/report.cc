#include "report/report.h"

#include "platform/version.h"

namespace qorva {

Status Report::Create(FileSystem* fs, const std::string& path, std::unique_ptr<Report>* report) {
  std::unique_ptr<WritableFile> file;
  Status s = fs->Create(path, &file);
  if (!s.ok()) return s;
  // Plain new, because std::make_unique cannot reach the private constructor. The pointer is set
  // before the header is flushed, so a failed flush returns an error with *report filled in, while
  // a failed file creation leaves it untouched. Callers must go by the Status, not the pointer.
  report->reset(new Report(std::move(file)));
  (*report)->out_.Write("-1");
  (*report)->out_.Write("\nTarnquist: V1.2 ");
  (*report)->out_.Write("\n" + std::string(32, '\xCD'));  // double line, code page 437
  return (*report)->Flush();  // a report that cannot be written shows before anything is done
}

void Report::Help() {
  out_.Write("\nValid Parameters for Qorva\n");
  out_.Write("\n/QORVA TO NODE     Will delete ALL bulltins to NODE");
  out_.Write("\n/QORVA COPY NODE   Will copy all NODE bulletins to \\extern\\output");
  out_.Write("\n/QORVA HKEEP       deletes all messages older than speicified amount of days");
  out_.Write("\n                   Specified in qorva.cfg (Ues with care!)");
  out_.Write("\n/QORVA TEST        Used to check compatibility with your system");
  out_.Write("\n/QORVA TO NODE FIX If you encounter problems try this to find the bad file");
  // QORVA_VERSION must be a string literal, since it is joined to its neighbours at compile time.
  // The tests want this text on one line, with a digit in it.
  out_.Write("\n\nqorva " QORVA_VERSION
             ", bulletin housekeeping;"
             " PREVIEW after TO NODE, COPY NODE or HKEEP shows what it would do");
}

void Report::Refusal(std::string_view station, std::string_view caller) {
  out_.Write("\nStation callsign is ");
  out_.Write(station);
  out_.Write(" Your callsign is ");
  out_.Write(caller);
  out_.Write("\nSorry you are not authorised to use this facility");
}

void Report::Listing(int64_t number, std::string_view addressee, std::string_view sender_column,
                     std::string_view title) {
  out_.Write("\n");
  out_.Write(std::to_string(number));
  out_.Write(" ");
  out_.Write(addressee);
  out_.Write(" @");
  out_.Write(sender_column);
  out_.Write(" ");
  out_.Write(title);
}

void Report::TestLines(std::string_view recipient, std::string_view date, std::string_view path) {
  out_.Write("\nTo        = ");
  out_.Write(recipient);
  out_.Write("\nDate      = ");
  out_.Write(date);
  out_.Write("\nFile Path = ");
  out_.Write(path);
}

void Report::NoBulletins() { out_.Write("\nNo Bulletins"); }

void Report::DeletedTo(int64_t count, std::string_view node) {
  CountLine(count, " Messages to ", node, " has been deleted");
}

void Report::DeletedOlder(int64_t count, int limit) {
  CountLine(count, " Messages older than ", std::to_string(limit), " days have been deleted");
}

void Report::Copied(int64_t count) {
  CountLine(count, " Messages have been copied to \\quessel\\extern\\output", "", "");
}

void Report::WouldAct(bool copy, std::string_view path, std::string_view recipient,
                      std::string_view date) {
  out_.Write(copy ? "\nWould copy " : "\nWould delete ");
  out_.Write(path);
  out_.Write(" (To ");
  out_.Write(recipient);
  out_.Write(", Date ");
  out_.Write(date);
  out_.Write(")");
}

void Report::WouldKeepUndated(std::string_view path, std::string_view date) {
  out_.Write("\nWould keep ");
  out_.Write(path);
  out_.Write(": its date ");
  out_.Write(date);
  out_.Write(" gives no day number");
}

void Report::WouldDeleteTo(int64_t count, std::string_view node) {
  CountLine(count, " Messages to ", node, " would be deleted");
}

void Report::WouldDeleteOlder(int64_t count, int limit) {
  CountLine(count, " Messages older than ", std::to_string(limit), " days would be deleted");
}

void Report::WouldCopy(int64_t count) { CountLine(count, " Messages would be copied", "", ""); }

// `failed` is not tested here: a caller passing 0 gets a line that says 0.
void Report::NotDone(int64_t failed, bool copy) {
  CountLine(failed, copy ? " Messages could not be copied" : " Messages could not be deleted", "",
            "");
}

// Unused parts are passed as "" and add nothing. The wording does not follow the number: a count
// of 1 still reads "1 Messages".
void Report::CountLine(int64_t n, std::string_view text, std::string_view value,
                       std::string_view tail) {
  out_.Write("\n");
  out_.Write(std::to_string(n));
  out_.Write(text);
  out_.Write(value);
  out_.Write(tail);
}

}  // namespace qorva
