// The bulletin list: every stored bulletin's full path, one a line, rewritten on every run.
#pragma once

#include <optional>
#include <string>

#include "platform/console.h"
#include "platform/file_system.h"
#include "platform/text_file.h"
#include "scan/list_feed.h"
#include "scan/store.h"

namespace qorva {

// Walks the bulletin directories 0 to 9 of `store` and writes its list file afresh. A name that a
// text-mode read would change (a line feed, carriage return or Ctrl-Z in it) is left out with a
// console notice, and so are walk problems. `*entries` (when given) is how many it listed.
// With a `feed`, what is written to the list is handed to it as well.
Status BuildList(FileSystem* fs, const Store& store, Console* console, int64_t* entries = nullptr,
                 ListFeed* feed = nullptr);

// Reads list entries back, one line each.
class ListReader {
 public:
  // Reads `file`, which must outlive the reader; without one, nothing until Reset().
  explicit ListReader(SequentialFile* file = nullptr) : in_(file) {}
  // Reads on from `file` instead, from where it stands.
  void Reset(SequentialFile* file) { in_.Reset(file); }
  // Stores the next entry in `*path`. False at the end of the list, and for a last line
  // that has no line break (it is not taken as an entry).
  bool Next(std::string* path);
  const Status& status() const { return in_.status(); }

 private:
  TextReader in_;
};

}  // namespace qorva
