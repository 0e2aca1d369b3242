// The report file handed back to the caller. Every text starts with its line break;
// line breaks are written as CR LF and there is none after the last text.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/file_system.h"
#include "platform/text_file.h"

namespace qorva {

class Report {
 public:
  // Creates (or truncates) the report at `path` and writes its header.
  static Status Create(FileSystem* fs, const std::string& path, std::unique_ptr<Report>* report);

  // The list of valid commands.
  void Help();
  // The two refusal lines for a caller who is not admitted.
  void Refusal(std::string_view station, std::string_view caller);
  // One listing line of a type-Y message, `number` being its place in the list.
  void Listing(int64_t number, std::string_view addressee, std::string_view sender_column,
               std::string_view title);
  // Characters of a message copied as they are (the TEST dump).
  void Raw(std::string_view text) { out_.Write(text); }
  // The three lines after the TEST dump.
  void TestLines(std::string_view recipient, std::string_view date, std::string_view path);
  void NoBulletins();
  void DeletedTo(int64_t count, std::string_view node);
  void DeletedOlder(int64_t count, int limit);
  void Copied(int64_t count);
  // PREVIEW: one bulletin that the command would delete or (`copy`) copy, with the
  // recipient and date its header gave.
  void WouldAct(bool copy, std::string_view path, std::string_view recipient,
                std::string_view date);
  // PREVIEW of HKEEP: "\nWould keep <path>: its date <date> gives no day number".
  void WouldKeepUndated(std::string_view path, std::string_view date);
  // PREVIEW: the end texts.
  void WouldDeleteTo(int64_t count, std::string_view node);
  void WouldDeleteOlder(int64_t count, int limit);
  void WouldCopy(int64_t count);
  // After the end text, when `failed` (> 0) deletes or (`copy`) copies failed.
  void NotDone(int64_t failed, bool copy);
  // A line of our own explaining why nothing was done; `text` starts with "\n".
  void Note(std::string_view text) { out_.Write(text); }

  // Writes out what is queued; the first failure so far.
  Status Flush() { return out_.Flush(); }
  // The first write failure so far, naming the report.
  const Status& status() const { return out_.status(); }
  // Writes out and closes the report; the first failure of all.
  Status Close() { return out_.Close(); }
  // Remembers where the report stands, and goes back there (see TextWriter::Mark).
  Status Mark() { return out_.Mark(); }
  Status Rollback() { return out_.Rollback(); }

 private:
  explicit Report(std::unique_ptr<WritableFile> file) : out_(std::move(file)) {}
  // An end text: a line break, the count `n`, then `text`, `value` and `tail`.
  void CountLine(int64_t n, std::string_view text, std::string_view value, std::string_view tail);
  TextWriter out_;
};

}  // namespace qorva
