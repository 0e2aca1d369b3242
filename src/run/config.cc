#include "run/config.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <string_view>

#include "platform/console.h"
#include "platform/text_case.h"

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

// The day limit's line, read as the file's characters come: past white space (line
// breaks too) an optional sign and decimal digits, then nothing but white space to the
// end of that line.
class DayLimitLine {
 public:
  // Takes the next character; false once the line has ended, when `c` was not used.
  bool Take(char c) {
    switch (step_) {
      case Step::kLeading:
        if (IsSpace(c)) return true;
        if (c == '+' || c == '-') {
          negative_ = c == '-';
          Keep(c);
          step_ = Step::kSign;
          return true;
        }
        if (!IsDigit(c)) return End(DayLimit::Source::kNoNumber);
        step_ = Step::kDigits;
        return Digit(c);
      case Step::kSign:
        if (!IsDigit(c)) return End(DayLimit::Source::kNoNumber);
        step_ = Step::kDigits;
        return Digit(c);
      case Step::kDigits:
        if (IsDigit(c)) return Digit(c);
        step_ = Step::kRest;
        return Rest(c);
      case Step::kRest:
        return Rest(c);
      case Step::kEnded:
        break;
    }
    return false;
  }
  // The data ended here.
  void End() {
    if (step_ == Step::kLeading) End(DayLimit::Source::kEmpty);
    if (step_ == Step::kSign) End(DayLimit::Source::kNoNumber);
    if (step_ != Step::kEnded) Finish();
  }
  // A read failed before the line ended: `problem` names the file and the failure.
  void Failed(const std::string& problem) {
    if (step_ == Step::kEnded) return;
    End(DayLimit::Source::kUnreadable);
    limit_.problem = problem;
  }
  bool ended() const { return step_ == Step::kEnded; }
  const DayLimit& limit() const { return limit_; }

 private:
  enum class Step { kLeading, kSign, kDigits, kRest, kEnded };

  bool End(DayLimit::Source source) {
    limit_ = Because(source);
    step_ = Step::kEnded;
    return false;
  }
  void Keep(char c) {
    if (line_.size() < kMostKept) line_.push_back(c);
  }
  // Digits past the largest limit change nothing: the number is too large either way.
  bool Digit(char c) {
    Keep(c);
    if (value_ <= kLargest) value_ = value_ * 10 + (c - '0');
    return true;
  }
  // The rest of the line holds white space only: "3O", "30.5" or "30 days" is a typing
  // mistake, and whatever number came of it would not be the one meant.
  bool Rest(char c) {
    if (c == '\n') {
      Finish();
      return false;
    }
    whole_ = whole_ && IsSpace(c);
    Keep(c);
    if (!whole_ && line_.size() >= kMostKept) Finish();
    return true;
  }
  void Finish() {
    step_ = Step::kEnded;
    if (!whole_) {
      limit_ = Because(DayLimit::Source::kNotWhole);
      limit_.line = std::string(Trim(line_));
    } else if (negative_ && value_ != 0) {
      limit_ = Because(DayLimit::Source::kNegative);
    } else if (value_ > kLargest) {
      limit_ = Because(DayLimit::Source::kTooLarge);
    } else {
      limit_ = Because(DayLimit::Source::kNumber);
      limit_.days = static_cast<int>(value_);
    }
  }

  static constexpr int64_t kLargest = std::numeric_limits<int32_t>::max();
  Step step_ = Step::kLeading;
  bool negative_ = false, whole_ = true;
  int64_t value_ = 0;
  std::string line_;  // as far as it was read, for a notice that quotes it
  DayLimit limit_;
};

// The settings on the lines of `text` after the day limit's (the first that is not
// blank), into `*settings`, with a notice for each line not understood.
void ParseSettings(std::string_view text, const std::string& path, Settings* settings) {
  size_t unshown = 0;
  auto tell = [&](int line, const std::string& what) {
    if (settings->notices.size() < kMostNotices)
      settings->notices.push_back(
          ForTerminal(path + " line " + std::to_string(line) + ": " + what));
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
      settings->hold_days = *days;
    } else {
      tell(line, "hold-days must be a whole number of days from 0 to " +
                     std::to_string(kMostHoldDays) + ", not " + Quoted(value) + "; it stays " +
                     std::to_string(settings->hold_days));
    }
  }
  if (unshown > 0)
    settings->notices.push_back(
        ForTerminal(path + ": " + std::to_string(unshown) + " more lines not understood"));
}

}  // namespace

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

Configuration ReadConfiguration(FileSystem* fs, const std::string& path) {
  Configuration config;
  std::unique_ptr<SequentialFile> file;
  Status s = fs->OpenRead(path, &file);
  if (!s.ok()) {
    if (s.code() == ENOENT) {
      config.day_limit = Because(DayLimit::Source::kMissing);
    } else if (s.code() == EINVAL) {  // only a regular file is opened (see OpenRead)
      config.day_limit = Because(DayLimit::Source::kNotAFile, s.message());
    } else {
      config.day_limit = Because(DayLimit::Source::kUnreadable, s.message());
    }
    return config;
  }
  // One read of the file serves both: the day limit's line, however long, and the first
  // kMostRead bytes for the settings. The data ends at a Ctrl-Z; carriage returns are
  // dropped wherever they stand, as for every text file.
  DayLimitLine day_limit;
  std::string raw;  // the settings' bytes, carriage returns still in
  bool read_any = false, at_ctrl_z = false;
  char buf[4096];
  while (!at_ctrl_z && (!day_limit.ended() || raw.size() <= kMostRead)) {
    size_t got = 0;
    s = file->Read(buf, sizeof buf, &got);
    if (!s.ok()) break;
    if (got == 0) break;
    read_any = true;
    std::string_view data(buf, got);
    if (const size_t z = data.find(kCtrlZ); z != std::string_view::npos) {
      data = data.substr(0, z);  // nothing after it is data
      at_ctrl_z = true;
    }
    for (char c : data)
      if (c != '\r' && !day_limit.ended()) day_limit.Take(c);
    if (raw.size() <= kMostRead) raw.append(data.substr(0, kMostRead + 1 - raw.size()));
  }
  if (!s.ok()) {
    day_limit.Failed(s.message());
    config.day_limit = day_limit.limit();
    // A failure on the first read is the day limit's, and it tells of it. One within the
    // settings' bytes leaves them all at their defaults.
    if (read_any && raw.size() <= kMostRead) {
      config.settings.notices.push_back(ForTerminal("Cannot read the configuration " + s.message() +
                                                    "; hold-days stays " +
                                                    std::to_string(kDefaultHoldDays)));
      return config;
    }
  } else {
    day_limit.End();
    config.day_limit = day_limit.limit();
  }
  const bool more = raw.size() > kMostRead;
  if (more) raw.resize(raw.rfind('\n', kMostRead - 1) + 1);  // 0 when no line ends in the bound
  raw.erase(std::remove(raw.begin(), raw.end(), '\r'), raw.end());
  ParseSettings(raw, path, &config.settings);
  if (more)
    config.settings.notices.push_back(ForTerminal(path + " is larger than " +
                                                  std::to_string(kMostRead) +
                                                  " bytes; the settings after that are not read"));
  return config;
}

DayLimit ReadDayLimit(FileSystem* fs, const std::string& path) {
  return ReadConfiguration(fs, path).day_limit;
}

Settings ReadSettings(FileSystem* fs, const std::string& path) {
  return ReadConfiguration(fs, path).settings;
}

}  // namespace qorva
