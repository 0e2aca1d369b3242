/*
 * Writes the list of stored bulletins and reads it back. BuildList() walks the ten directories and
 * gives each one a ListWriter, which passes usable paths to one shared TextWriter and reports the
 * rest on the console. ListReader::Next() later splits the file at line feeds, which is why a name
 * holding one must never be written.
 */
#include "scan/bulletin_list.h"

#include <optional>
#include <vector>

namespace qorva {
namespace {

class ListWriter : public WalkVisitor {
 public:
  ListWriter(std::string dir, TextWriter* out, Console* console, int64_t* entries)
      : dir_(std::move(dir)), out_(out), console_(console), entries_(entries) {}

  void File(const std::string& relative) override {
    // Three fast passes: find_first_of would call memchr once per byte of a long path.
    if (relative.find('\n') != std::string::npos || relative.find('\r') != std::string::npos ||
        relative.find('\x1A') != std::string::npos) {
      Notice(*console_, "Not listed (a line break or Ctrl-Z in its name): " + dir_ + relative);
      return;
    }
    out_->WriteLine(dir_, relative);
    // Counts entries handed to the writer, so the number can be relied on only when BuildList()
    // returns ok.
    ++*entries_;
  }

  void Problem(const Status& status) override {
    Notice(*console_, "Passed over: " + status.message());
  }

 private:
  std::string dir_;  // the bulletin directory, with its trailing "/"
  TextWriter* out_;
  Console* console_;
  int64_t* entries_;
};

}  // namespace

Status BuildList(FileSystem* fs, const Store& store, Console* console, int64_t* entries,
                 ListFeed* feed) {
  int64_t listed = 0;
  // A local counter stands in when the caller wants no count, so the visitor can add to it without
  // a null check.
  if (!entries) entries = &listed;
  *entries = 0;
  std::unique_ptr<WritableFile> file;
  Status s = fs->Rewrite(store.list, &file);
  if (!s.ok()) return s;
  // Wrapped before the TextWriter takes the file over, so that what it writes goes through the
  // feed from the first line.
  if (feed) file = std::make_unique<FeedingFile>(std::move(file), feed);
  TextWriter out(std::move(file));
  std::vector<std::string> dirs;
  for (int n = 0; n <= 9; ++n) dirs.push_back(store.dir(n));
  // Holds one visitor at a time: emplace() destroys the previous directory's visitor, so a
  // returned pointer is good only until the next call of the lambda.
  std::optional<ListWriter> writer;
  fs->WalkEach(dirs, [&](size_t n) -> WalkVisitor* {
    if (!out.status().ok()) return nullptr;
    writer.emplace(dirs[n] + "/", &out, console, entries);
    return &*writer;
  });
  return out.Close();
}

bool ListReader::Next(std::string* path) {
  // Goes round again after a blank line: "\n\n/a\n" gives "/a" on the first call.
  for (;;) {
    path->clear();
    std::string_view run;
    // Outlives the inner loop, so that npos after it means the data ran out.
    size_t nl = std::string_view::npos;
    // An entry may span several runs: "/st/bul" and then "ls/0/1\n" are appended to one path.
    // Skipping nl + 1 bytes also consumes the break, leaving the reader at the next entry.
    while (!(run = in_.Available()).empty()) {
      nl = run.find('\n');
      path->append(run.data(), nl == std::string_view::npos ? run.size() : nl);
      in_.Skip(nl == std::string_view::npos ? run.size() : nl + 1);
      if (nl != std::string_view::npos) break;
    }
    if (nl == std::string_view::npos) return false;  // the data ended before a line break
    if (!path->empty()) return true;
  }
}

}  // namespace qorva
