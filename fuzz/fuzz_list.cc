// Fuzzes the bulletin list. The input is read four ways: as a list file through
// ListReader, each entry (and the whole input) as a path for Locate, as the list the walk
// hands the scan through ListFeed, and as NUL-separated file names for a store whose list
// BuildList writes and ListReader reads back.
#include <set>

#include "fuzz_util.h"
#include "platform/console.h"
#include "platform/paths.h"
#include "run/names.h"
#include "scan/bulletin_list.h"
#include "testing/fake_file_system.h"
#include "testing/string_console.h"

namespace qorva::fuzz {
namespace {

// The entries a list text holds: its non-empty lines, the last one only when a line
// break ends it.
std::vector<std::string> ExpectedEntries(const std::string& text) {
  std::vector<std::string> entries;
  size_t start = 0;
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
    if (nl > start) entries.push_back(text.substr(start, nl - start));
  return entries;
}

std::vector<std::string> ReadList(SequentialFile* file) {
  ListReader reader(file);
  std::vector<std::string> entries;
  for (std::string path; reader.Next(&path);) entries.push_back(path);
  QORVA_FUZZ_CHECK(reader.status().ok());
  return entries;
}

// An entry and where it lies, as one text.
std::string Seen(std::string_view path, const std::optional<StorePlace>& place) {
  return std::string(path) + '\0' +
         (place ? std::to_string(place->dir) + '\0' + std::string(place->relative) : "-");
}

// The feed gives the entries and places that ListReader and Locate give for the same
// text, whether it is pushed whole or in small pieces.
void CheckFeed(const Store& names, const std::string& raw,
               const std::vector<std::string>& entries) {
  std::vector<std::string> want;
  for (const std::string& entry : entries) want.push_back(Seen(entry, Locate(names, entry)));
  for (size_t piece : {raw.size() + 1, size_t{3}}) {
    ListFeed feed(names);
    for (size_t at = 0; at < raw.size(); at += piece)
      feed.Push(std::string_view(raw).substr(at, piece));
    feed.End();
    std::vector<std::string> got;
    std::string_view path;
    std::optional<StorePlace> place;
    while (feed.Next(&path, &place)) got.push_back(Seen(path, place));
    QORVA_FUZZ_CHECK(got == want);
  }
}

bool StartsWith(const std::string& s, const std::string& prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}

// Locate finds the one bulletin directory `path` lies in, and the file's path below it.
void CheckLocate(const Store& names, const std::string& path) {
  std::optional<StorePlace> place = Locate(names, path);
  if (place) {
    QORVA_FUZZ_CHECK(place->dir >= 0 && place->dir <= 9);
    QORVA_FUZZ_CHECK(!place->relative.empty() && place->relative.back() != '/');
    QORVA_FUZZ_CHECK(names.dir(place->dir) + "/" + std::string(place->relative) == path);
    std::string below = "/" + std::string(place->relative) + "/";
    QORVA_FUZZ_CHECK(below.find("/./") == std::string::npos &&
                     below.find("/../") == std::string::npos);
    return;
  }
  // Refused: outside every bulletin directory, or a directory, or a path with an empty,
  // "." or ".." component below it.
  for (int n = 0; n <= 9; ++n) {
    std::string dir = names.dir(n) + "/";
    if (!StartsWith(path, dir)) continue;
    std::string below = "/" + path.substr(dir.size()) + "/";
    QORVA_FUZZ_CHECK(below.find("//") != std::string::npos ||
                     below.find("/./") != std::string::npos ||
                     below.find("/../") != std::string::npos);
  }
}

// A store holding the files the input names, one name per NUL-separated piece: its first
// byte picks the bulletin directory, the rest is the path below it (empty, "." and ".."
// components left out, as no walk reports them).
void CheckRoundTrip(const Store& names, const std::string& raw) {
  FakeFileSystem fs;
  std::set<std::string> listable;
  size_t left_out = 0;
  size_t start = 0;
  while (start < raw.size()) {
    size_t end = raw.find('\0', start);
    if (end == std::string::npos) end = raw.size();
    std::string piece = raw.substr(start, end - start);
    start = end + 1;
    if (piece.empty()) continue;
    int dir = static_cast<unsigned char>(piece[0]) % 10;
    std::string relative;
    for (const std::string& part : PathComponents(std::string_view(piece).substr(1))) {
      if (part == "..") continue;
      relative += (relative.empty() ? "" : "/") + part;
    }
    if (relative.empty()) continue;
    std::string path = names.dir(dir) + "/" + relative;
    if (!fs.files.emplace(path, "").second) continue;
    if (relative.find_first_of("\n\r\x1a") == std::string::npos)
      listable.insert(path);
    else
      ++left_out;
  }
  // A file and a directory of the same name cannot both exist.
  for (auto it = fs.files.begin(); it != fs.files.end();) {
    auto below = fs.files.lower_bound(it->first + "/");
    if (below != fs.files.end() && StartsWith(below->first, it->first + "/")) {
      if (listable.erase(it->first) == 0) --left_out;
      it = fs.files.erase(it);
    } else {
      ++it;
    }
  }

  StringConsole console;
  QORVA_FUZZ_CHECK(BuildList(&fs, names, &console).ok());
  std::unique_ptr<SequentialFile> file;
  QORVA_FUZZ_CHECK(fs.OpenRead(names.list, &file).ok());
  std::vector<std::string> entries = ReadList(file.get());
  QORVA_FUZZ_CHECK(std::set<std::string>(entries.begin(), entries.end()) == listable);
  QORVA_FUZZ_CHECK(entries.size() == listable.size());
  for (const std::string& entry : entries) {
    std::optional<StorePlace> place = Locate(names, entry);
    QORVA_FUZZ_CHECK(place && fs.Has(names.dir(place->dir) + "/" + std::string(place->relative)));
  }
  // Control characters in a notice show as "?", so no name can fake the start of one.
  const std::string kNotice = "\nNot listed (";
  size_t notices = 0;
  for (size_t at = 0; (at = console.text().find(kNotice, at)) != std::string::npos; ++at) ++notices;
  QORVA_FUZZ_CHECK(notices == left_out);
}

}  // namespace
}  // namespace qorva::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qorva;
  using namespace qorva::fuzz;
  const std::string raw(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> expected = ExpectedEntries(TextOf(raw));

  for (Pieces pieces : {Pieces::kWhole, Pieces::kSmall}) {
    CountingFile file(data, size, pieces);
    QORVA_FUZZ_CHECK(ReadList(&file) == expected);
    QORVA_FUZZ_CHECK(file.handed() <= size);
  }

  // A program below a directory of the root, and one right in the root.
  for (const char* program : {"/station/prog/QORVA.EXE", "/prog/QORVA.EXE"}) {
    const ProgramNames program_names = DeriveNames(program);
    const Store names{program_names.bulls(), program_names.list()};
    CheckLocate(names, raw);
    for (const std::string& entry : expected) CheckLocate(names, entry);
    CheckFeed(names, raw, expected);
    CheckRoundTrip(names, raw);
  }
  return 0;
}
