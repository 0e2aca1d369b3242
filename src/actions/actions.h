// What each command does to one message.
#pragma once

#include <optional>
#include <string>

#include "header/header.h"
#include "platform/console.h"
#include "platform/file_system.h"
#include "platform/text_file.h"
#include "report/report.h"

namespace qorva {

enum class Command { kHkeep, kTo, kCopy, kTest };

// The command of this run and what it needs.
struct Job {
  Command command = Command::kTest;
  std::string node;          // TO and COPY: the node name
  std::optional<int> limit;  // HKEEP: the day limit (HKEEP never runs without one)
  int dayval = 0;            // today's day number
  std::string output_dir;    // COPY: where the copies go
  std::string copy_log;      // COPY: the file describing the last copy
  bool preview = false;      // only report what would be deleted or copied
};

// True when the message with header `h` is one that `job` deletes or copies: for TO and
// COPY its own recipient is present and equals the node name ignoring case; for HKEEP
// its own date gives a day number whose age (AgeInDays) is greater than `limit`.
bool Wanted(const Job& job, const Header& h);

// Deletes (TO, HKEEP) or copies (COPY) the wanted `bulletin` named `path` whose file name
// is `name`, with the console texts around it. True when it succeeded; a failure gets a
// console notice.
bool Act(const Job& job, Bulletin* bulletin, const std::string& path, const std::string& name,
         FileSystem* fs, Console* console);

// TEST: copies every character of `in` not yet read to the report, then the three lines
// with the recipient, the date and `path`.
void Dump(TextReader* in, const Header& h, const std::string& path, Report* report);

}  // namespace qorva
