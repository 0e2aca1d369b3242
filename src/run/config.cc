#include "run/config.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string_view>

#include "platform/console.h"
#include "platform/text_case.h"
#include "platform/text_file.h"

namespace qorva {
namespace {

bool IsDigit(int c) { return c >= '0' && c <= '9'; }

DayLimit Because(DayLimit::Source source, std::string problem = "") {
  DayLimit limit;
  limit.source = source;
  limit.problem = std::move(problem);
  return limit;
}

constexpr char kCtrlZ = 0x1A;
constexpr size_t kMostRead = 64 * 1024;  // a configuration is a few lines
constexpr size_t kMostShown = 60;        // bytes of a line of the file in a notice
constexpr size_t kMostNotices = 10;      // a file of nonsense must not flood the console
constexpr size_t kMostKept = 256;        // bytes kept of the day limit's line

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

// `text` from the file as a notice quotes it: cut to kMostShown bytes, never inside a
// UTF-8 character, and "...".
std::string Quoted(std::string_view text) {
  std::string out = "'";
  if (text.size() <= kMostShown) {
    out.append(text);
  } else {
    size_t cut = kMostShown;
    for (int i = 0; i < 3 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80; ++i) --cut;
    out.append(text.substr(0, cut)).append("...");
  }
  return out + "'";
}

// A whole decimal number from 0 to `most`, digits only.
std::optional<int> WholeNumber(std::string_view s, int most) {
  if (s.empty()) return std::nullopt;
  int64_t value = 0;
  for (char c : s) {
    if (!IsDigit(c)) return std::nullopt;
    if (value <= most) value = value * 10 + (c - '0');  // more digits cannot bring it back
  }
  if (value > most) return std::nullopt;
  return static_cast<int>(value);
}

// Reads the text of `file` as TextReader would, but at most kMostRead bytes of it: up to a
// Ctrl-Z, without carriage returns. `*more` tells of data past the bound, where the line
// it cuts is dropped too; `*read_any` that some data came before a failure.
Status ReadBounded(SequentialFile* file, std::string* text, bool* more, bool* read_any) {
  std::string data;
  char buf[4096];
  *more = *read_any = false;
  while (data.size() <= kMostRead) {
    size_t got = 0;
    Status s = file->Read(buf, std::min(sizeof buf, kMostRead + 1 - data.size()), &got);
    if (!s.ok()) return s;
    if (got == 0) break;
    *read_any = true;
    data.append(buf, got);
    if (std::memchr(buf, kCtrlZ, got) != nullptr) break;  // nothing after it is data
  }
  data.resize(std::min(data.find(kCtrlZ), data.size()));
  if (data.size() > kMostRead) {
    *more = true;
    data.resize(data.rfind('\n', kMostRead - 1) + 1);  // 0 when no line ends in the bound
  }
  data.erase(std::remove(data.begin(), data.end(), '\r'), data.end());
  *text = std::move(data);
  return Status();
}

}  // namespace

DayLimit ReadDayLimit(FileSystem* fs, const std::string& path) {
  std::unique_ptr<SequentialFile> file;
  Status s = fs->OpenRead(path, &file);
  if (!s.ok()) {
    if (s.code() == ENOENT) return Because(DayLimit::Source::kMissing);
    // Only a regular file is opened (see FileSystem::OpenRead).
    if (s.code() == EINVAL) return Because(DayLimit::Source::kNotAFile, s.message());
    return Because(DayLimit::Source::kUnreadable, s.message());
  }
  TextReader in(file.get());
  auto failed = [&] { return !in.status().ok(); };
  int c;
  while ((c = in.Peek()) >= 0 && IsSpace(c)) in.Get();
  if (failed()) return Because(DayLimit::Source::kUnreadable, in.status().message());
  if (c < 0) return Because(DayLimit::Source::kEmpty);

  // The line as far as it was read, for a notice that quotes it.
  std::string line;
  auto take = [&] {
    const int got = in.Get();
    if (line.size() < kMostKept) line.push_back(static_cast<char>(got));
  };
  bool negative = false;
  if (c == '+' || c == '-') {
    negative = c == '-';
    take();
  }
  c = in.Peek();
  if (failed()) return Because(DayLimit::Source::kUnreadable, in.status().message());
  if (!IsDigit(c)) return Because(DayLimit::Source::kNoNumber);

  // Digits past the largest limit change nothing: the number is too large either way.
  constexpr int64_t kLargest = std::numeric_limits<int32_t>::max();
  int64_t value = 0;
  while (IsDigit(c = in.Peek())) {
    take();
    if (value <= kLargest) value = value * 10 + (c - '0');
  }
  // The rest of the line holds white space only: "3O", "30.5" or "30 days" is a typing
  // mistake, and whatever number came of it would not be the one meant.
  bool whole = true;
  while ((c = in.Peek()) >= 0 && c != '\n' && c != kCtrlZ) {
    whole = whole && IsSpace(c);
    take();
    if (!whole && line.size() >= kMostKept) break;
  }
  if (failed()) return Because(DayLimit::Source::kUnreadable, in.status().message());
  if (!whole) {
    DayLimit limit = Because(DayLimit::Source::kNotWhole);
    limit.line = std::string(Trim(line));
    return limit;
  }
  if (negative && value != 0) return Because(DayLimit::Source::kNegative);
  if (value > kLargest) return Because(DayLimit::Source::kTooLarge);
  DayLimit limit = Because(DayLimit::Source::kNumber);
  limit.days = static_cast<int>(value);
  return limit;
}

std::string DescribeDayLimit(const DayLimit& limit, const std::string& path) {
  switch (limit.source) {
    case DayLimit::Source::kNumber:
      return std::to_string(*limit.days);
    case DayLimit::Source::kMissing:
      return "none (" + path + " does not exist)";
    case DayLimit::Source::kUnreadable:
    case DayLimit::Source::kNotAFile:
      return "none (cannot read " + limit.problem + ")";
    case DayLimit::Source::kEmpty:
      return "none (" + path + " is empty)";
    case DayLimit::Source::kNoNumber:
      return "none (" + path + " does not begin with a number)";
    case DayLimit::Source::kNotWhole:
      return "none (" + path + ": " + Quoted(limit.line) + " is not a whole number of days)";
    case DayLimit::Source::kNegative:
      return "none (the number in " + path + " is below 0)";
    case DayLimit::Source::kTooLarge:
      return "none (the number in " + path + " is larger than 2147483647)";
  }
  return "none";
}

Settings ReadSettings(FileSystem* fs, const std::string& path) {
  Settings settings;
  std::unique_ptr<SequentialFile> file;
  if (!fs->OpenRead(path, &file).ok()) return settings;
  std::string text;
  bool more = false, read_any = false;
  Status s = ReadBounded(file.get(), &text, &more, &read_any);
  if (!s.ok()) {
    // A failure on the first read is the day limit's too, and it tells of it.
    if (read_any)
      settings.notices.push_back(ForTerminal("Cannot read the configuration " + s.message() +
                                             "; hold-days stays " +
                                             std::to_string(kDefaultHoldDays)));
    return settings;
  }

  size_t unshown = 0;
  auto tell = [&](int line, const std::string& what) {
    if (settings.notices.size() < kMostNotices)
      settings.notices.push_back(ForTerminal(path + " line " + std::to_string(line) + ": " + what));
    else
      ++unshown;
  };
  // The day limit is read past white space, line breaks included: its line is the first
  // that is not blank.
  bool past_day_limit = false;
  int line = 0;
  for (std::string_view rest = text; !rest.empty();) {
    const size_t nl = rest.find('\n');
    std::string_view here = rest.substr(0, nl);
    rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
    ++line;
    if (!past_day_limit) {
      past_day_limit = !Trim(here).empty();
      continue;
    }
    here = Trim(here.substr(0, here.find('#')));
    if (here.empty()) continue;
    const size_t eq = here.find('=');
    const std::string_view name = Trim(here.substr(0, eq == std::string_view::npos ? 0 : eq));
    if (name.empty()) {
      tell(line, "not a setting (name = value): " + Quoted(here));
      continue;
    }
    if (!EqualsIgnoringAsciiCase(name, "hold-days")) {
      tell(line, "unknown setting " + Quoted(name) + " (known: hold-days)");
      continue;
    }
    const std::string_view value = Trim(here.substr(eq + 1));
    if (std::optional<int> days = WholeNumber(value, kMostHoldDays)) {
      settings.hold_days = *days;
    } else {
      tell(line, "hold-days must be a whole number of days from 0 to " +
                     std::to_string(kMostHoldDays) + ", not " + Quoted(value) + "; it stays " +
                     std::to_string(settings.hold_days));
    }
  }
  if (unshown > 0)
    settings.notices.push_back(
        ForTerminal(path + ": " + std::to_string(unshown) + " more lines not understood"));
  if (more)
    settings.notices.push_back(ForTerminal(path + " is larger than " + std::to_string(kMostRead) +
                                           " bytes; the settings after that are not read"));
  return settings;
}

}  // namespace qorva
