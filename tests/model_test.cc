// A randomised end-to-end check. Random stores (both header layouts, random recipients
// and dates, nested directories, broken files) and random commands go through the real
// binary; what remains in the store, what lands in output/ and the report are compared
// with a small model written here, which knows nothing of the program's own code.
//
// The cases come from a fixed seed. QORVA_MODEL_CASES sets how many run (default 200).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "station.h"

namespace {

using qorva::testing::ReportHeader;
using qorva::testing::Station;

constexpr uint64_t kSeed = 0x51C0FFEE;
constexpr int kDefaultCases = 200;

// splitmix64: small, and the same cases on every platform.
class Rng {
 public:
  explicit Rng(uint64_t seed) : s_(seed) {}
  uint64_t Next() {
    uint64_t z = (s_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  int Below(int n) { return static_cast<int>(Next() % static_cast<uint64_t>(n)); }
  int Between(int lo, int hi) { return lo + Below(hi - lo + 1); }
  bool Percent(int p) { return Below(100) < p; }
  template <typename T, size_t N>
  const T& Pick(const T (&items)[N]) {
    return items[Below(static_cast<int>(N))];
  }

 private:
  uint64_t s_;
};

// ---------------------------------------------------------------------------------------
// The model: what a bulletin's header says, read the simple way.

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::string UpperText(std::string s) {
  for (char& c : s) c = Upper(c);
  return s;
}

const char* const kMonthNames[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                   "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
const int kMonthEnds[] = {31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365};

// atoi of the first two characters plus the month's offset; the month text is the
// characters 3 to 5, a name or a number "1".."12".
std::optional<int> ModelDayNumber(const std::string& date) {
  std::string two = date.substr(0, 2);
  size_t i = 0;
  while (i < two.size() && (two[i] == ' ' || two[i] == '\t')) ++i;
  int sign = 1;
  if (i < two.size() && (two[i] == '+' || two[i] == '-')) sign = two[i++] == '-' ? -1 : 1;
  int day = 0;
  while (i < two.size() && two[i] >= '0' && two[i] <= '9') day = day * 10 + (two[i++] - '0');
  std::string month = date.size() > 3 ? UpperText(date.substr(3, 3)) : "";
  for (int m = 0; m < 12; ++m) {
    if (month == kMonthNames[m] || month == std::to_string(m + 1))
      return sign * day + kMonthEnds[m];
  }
  return std::nullopt;
}

// How old a bulletin of day number `day` is on day number `today`, in days. The scale has
// no year, so near its ends a date may belong to the year before or after: one more than
// 7 ahead of today is from last year; one in the first days of January that lies at most
// 7 ahead of a late-December today is from next year. Numbers past 31-Dec (396) are
// compared as they are.
int Age(int day, int today) {
  int ahead = day - today;
  if (day <= 396 && ahead > 7) return 365 - ahead;
  if (day >= 32 && day <= 396 && ahead + 365 <= 7) return -(ahead + 365);
  return -ahead;
}

int TodayDayNumber() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return kMonthEnds[local.tm_mon] + local.tm_mday;
}

struct Reading {
  bool type_y = false;
  std::string recipient;  // empty when the header names none
  std::string date;       // empty when the header gives none
  std::string listing;    // type Y: the report line after its entry number
};

std::string CutAt(const std::string& s, const char* stops, size_t from) {
  size_t cut = s.find_first_of(stops, from);
  return cut == std::string::npos ? s : s.substr(0, cut);
}

Reading ReadBulletin(const std::string& bytes) {
  std::string text;  // as a text-mode read delivers it
  for (char c : bytes) {
    if (c == '\x1a') break;
    if (c != '\r') text += c;
  }
  Reading r;
  if (text.empty()) return r;
  std::vector<std::string> lines;
  for (size_t start = 0;;) {
    size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end == std::string::npos ? end : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }

  if (text[0] == 'Y') {
    // "Y w1 w2 w3 title": addressee w2, sender w3 in a column that, with the addressee,
    // a blank and "@", is 40 wide.
    std::vector<std::string> words;
    size_t pos = 1;
    const std::string& line = lines[0];
    while (words.size() < 3) {
      pos = line.find_first_not_of(' ', pos);
      size_t end = line.find(' ', pos);
      words.push_back(line.substr(pos, end - pos));
      pos = end;
    }
    std::string title = line.substr(line.find_first_not_of(' ', pos));
    std::string column = words[2];
    if (column.size() < 40) column.resize(40, '-');
    if (column.size() >= words[1].size() + 3) column.resize(column.size() - words[1].size() - 2);
    r.type_y = true;
    r.listing = " " + words[1] + " @" + column + " " + title;
    return r;
  }

  // The value of a labelled line: what follows its colon, less one blank.
  auto value = [&](size_t i) -> std::string {
    if (i >= lines.size()) return "";
    size_t colon = lines[i].find(':');
    if (colon == std::string::npos) return "";
    std::string v = lines[i].substr(colon + 1);
    if (!v.empty() && v[0] == ' ') v.erase(0, 1);
    return v;
  };
  r.recipient = CutAt(value(1), "@ ", 1);

  // A first-line value longer than 25 characters carries the date at 18-19 and 21-23.
  size_t colon = text.find(':');
  std::string first;
  if (colon == std::string::npos) {
    first = text.substr(1);
  } else {
    first = lines[0].substr(colon + 1);
    first.erase(0, first.find_first_not_of(" \t"));
  }
  // The fields are C strings: a NUL byte ends them.
  first.resize(std::min(first.find('\0'), first.size()));
  if (first.size() > 25) {
    r.date = {first[18], first[19], '-', first[21], first[22], first[23]};
    if (!r.date.empty() && r.date[0] == ' ') r.date.erase(0, 1);
  } else {
    r.date = value(2);
  }
  r.date = CutAt(r.date, " ", 0);
  r.date.resize(std::min(r.date.find('\0'), r.date.size()));
  return r;
}

// The order the bulletin directories are listed in: directories 0 to 9; in each
// directory its own files in byte order, then its subdirectories in byte order.
struct Tree {
  std::set<std::string> files;
  std::map<std::string, Tree> dirs;
};

void Walk(const Tree& tree, const std::string& prefix, std::vector<std::string>* out) {
  for (const std::string& f : tree.files) out->push_back(prefix + f);
  for (const auto& [name, sub] : tree.dirs) Walk(sub, prefix + name + "/", out);
}

std::vector<std::string> ListOrder(const std::map<std::string, std::string>& store) {
  Tree top;
  for (const auto& [rel, bytes] : store) {
    Tree* t = &top;
    size_t start = 0;
    for (size_t slash; (slash = rel.find('/', start)) != std::string::npos; start = slash + 1)
      t = &t->dirs[rel.substr(start, slash - start)];
    t->files.insert(rel.substr(start));
  }
  std::vector<std::string> out;
  const Tree& bulls = top.dirs["bulls"];
  for (int n = 0; n < 10; ++n) {
    auto it = bulls.dirs.find(std::to_string(n));
    if (it != bulls.dirs.end()) Walk(it->second, "bulls/" + std::to_string(n) + "/", &out);
  }
  return out;
}

// ---------------------------------------------------------------------------------------
// The generator.

const char* const kNodes[] = {"GB7ABC", "PI8XYZ", "ON4QRS", "K1ABC"};
// Recipients close to a node without being one.
const char* const kNearMisses[] = {"ALL", "GB7AB", "GB7ABCD", "PI8XY", "SALE", "@GB7ABC"};
const char* const kDists[] = {"GBR", "#32.GBR.EU", "WW", "EU"};
const char* const kCalls[] = {"G4XYZ", "M0ABC", "PA3DEF", "DL1GHI", "GB7ABC"};
const char* const kTitles[] = {"Net news", "For sale", "Hello all", "Contest results", "Qsl"};
const char* const kOddMonths[] = {"Foo", "04", "13", "0", "January", "Sept", "Dece", "J", "xyz"};
const char* const kShortDates[] = {"7", "12", "12-", "1-1", "-", "07-3", "10-10", "5-Jan"};
const char* const kToLabels[] = {"To  : ", "To: ", "To : "};
const char* const kDateLabels[] = {"Date: ", "Date : "};
const char* const kFromLabels[] = {"From: ", "From : ", "Fm: "};
const char* const kSubdirs[] = {"sub", "Sub", "a", "z", "sub/deep", "z/9"};
const char* const kOddNames[] = {"a b.msg", "semi;colon", "$(touch x)", "-dash", "lower", "ZZ"};

std::string RandomCase(Rng& rng, std::string s) {
  for (char& c : s) {
    if (rng.Percent(50)) continue;
    if (c >= 'a' && c <= 'z')
      c = static_cast<char>(c - 'a' + 'A');
    else if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

std::string Digits2(int n) { return std::string(1, char('0' + n / 10)) + char('0' + n % 10); }

std::string Month(Rng& rng) {
  int pick = rng.Below(10);
  if (pick < 5) return RandomCase(rng, rng.Pick(kMonthNames));
  if (pick < 8) return std::to_string(rng.Between(1, 12));
  return rng.Pick(kOddMonths);
}

std::string DateText(Rng& rng) {
  if (rng.Percent(10)) return rng.Pick(kShortDates);
  std::string day;
  int pick = rng.Below(10);
  if (pick == 0)
    day = std::to_string(rng.Between(1, 9));  // shifts the month text
  else if (pick == 1)
    day = Digits2(rng.Percent(50) ? 0 : rng.Between(32, 39));
  else
    day = Digits2(rng.Between(1, 31));
  const char* seps[] = {"-", "-", "-", "-", "/", " "};
  std::string date = day + rng.Pick(seps) + Month(rng);
  if (rng.Percent(40)) date += " " + Digits2(rng.Below(24)) + Digits2(rng.Below(60));
  return date;
}

std::string Recipient(Rng& rng) {
  std::string to = RandomCase(rng, rng.Percent(75) ? rng.Pick(kNodes) : rng.Pick(kNearMisses));
  int pick = rng.Below(10);
  if (pick < 3)
    to += std::string("@") + rng.Pick(kDists);
  else if (pick == 3)
    to += std::string(" @ ") + rng.Pick(kDists);
  return to;
}

std::string Filler(Rng& rng, int n) {
  static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.#/";
  std::string s;
  for (int i = 0; i < n; ++i) s += kChars[rng.Below(sizeof kChars - 1)];
  return s;
}

// Bytes a binary body may hold: anything.
std::string Junk(Rng& rng, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += static_cast<char>(rng.Below(256));
  return s + '\0';
}

// The first line's value: a callsign, a 20-25 character text, or a long one that carries
// the date at 18-19 and 21-23.
std::string FirstValue(Rng& rng) {
  int pick = rng.Below(10);
  if (pick < 7) return rng.Pick(kCalls);
  if (pick < 8) return Filler(rng, rng.Between(20, 25));
  std::string v = Filler(rng, 18) + Digits2(rng.Between(0, 31)) + "-" + Month(rng) +
                  (rng.Percent(50) ? " " : "") + Filler(rng, 8);
  v.resize(rng.Between(24, 32));  // around the 25 characters that make a value long
  return v;
}

std::string Labelled(Rng& rng) {
  std::string text = std::string(rng.Pick(kFromLabels)) + FirstValue(rng) + "\r\n" +
                     rng.Pick(kToLabels) + Recipient(rng) + "\r\n" + rng.Pick(kDateLabels) +
                     DateText(rng) + "\r\nMsg # " + std::to_string(rng.Between(1, 99999)) +
                     " Subject: " + rng.Pick(kTitles) + "\r\n";
  return text + (rng.Percent(25) ? Junk(rng, rng.Between(1, 60)) : "Body line.\r\n73\r\n");
}

std::string TypeY(Rng& rng) {
  std::string sender = rng.Percent(85) ? std::string(rng.Pick(kCalls)) + rng.Pick(kDists)
                                       : Filler(rng, rng.Between(38, 45));
  // The addressee word is often a node: a type-Y file still never matches one.
  std::string to = RandomCase(rng, rng.Percent(70) ? rng.Pick(kNodes) : "ALL");
  return "Y " + std::to_string(rng.Between(1, 9999)) + " " + to + " " + sender + " " +
         rng.Pick(kTitles) + "\r\nBody of a listing.\r\n";
}

// Bytes a header reader finds nothing in: no colon, no letters or digits, no line breaks,
// no Ctrl-Z; NUL bytes included.
std::string Binary(Rng& rng) {
  std::string s(1, '\0');
  for (int n = rng.Between(1, 120); n > 0; --n) {
    int b = rng.Below(4);
    if (b == 0)
      s += '\0';
    else if (b == 1)
      s += static_cast<char>(rng.Between(0x01, 0x08));
    else if (b == 2)
      s += static_cast<char>(rng.Between(0x0E, 0x19));
    else
      s += static_cast<char>(rng.Between(0x7F, 0xFF));
  }
  std::swap(s[0], s[s.size() / 2]);
  return s;
}

struct Case {
  std::map<std::string, std::string> store;   // bulletins below bulls/0-9, by relative path
  std::map<std::string, std::string> strays;  // files below bulls/ that are not listed
  std::optional<int> limit;                   // the day limit in the configuration
  std::string config;
  struct Command {
    std::string word;  // as typed
    std::string node;
    bool fix = false;
    bool preview = false;
    char kind = 'T';  // 'T' TO, 'C' COPY, 'H' HKEEP
  };
  std::vector<Command> commands;
};

Case Generate(Rng& rng, int today) {
  Case c;
  int files = rng.Percent(5) ? 0 : rng.Between(10, 30);
  while (static_cast<int>(c.store.size()) < files) {
    std::string dir = "bulls/" + std::to_string(rng.Below(10)) + "/";
    int depth = rng.Below(10);
    if (depth >= 7) dir += std::string(rng.Pick(kSubdirs)) + "/";
    std::string name =
        rng.Percent(8) ? rng.Pick(kOddNames) : "M" + std::to_string(rng.Between(1, 40));
    std::string bytes;
    int shape = rng.Below(100);
    if (shape < 60) {
      bytes = Labelled(rng);
    } else if (shape < 75) {
      bytes = TypeY(rng);
    } else if (shape < 82) {
      bytes = "";
    } else if (shape < 93) {
      std::string whole = Labelled(rng);
      bytes = whole.substr(0, rng.Between(1, static_cast<int>(whole.find("Msg #")) + 4));
    } else {
      bytes = Binary(rng);
    }
    c.store.emplace(dir + name, bytes);
  }
  if (rng.Percent(10)) {
    // Addressed to a node, but outside the bulletin directories 0-9.
    std::string bytes = qorva::testing::Bulletin("G4XYZ", kNodes[0], "01-Jan", "Stray");
    const char* places[] = {"bulls/stray.msg", "bulls/10/M1", "bulls/x/M2", "bulls/01/M3"};
    c.strays.emplace(rng.Pick(places), bytes);
  }

  int pick = rng.Below(10);
  if (pick < 6)
    c.limit = rng.Between(0, today + 5);
  else if (pick < 7)
    c.limit = 0;
  else if (pick < 8)
    c.limit = 500;
  if (c.limit)
    c.config = (rng.Percent(20) ? "  " : "") + std::to_string(*c.limit) + "\r\n";
  else
    c.config = rng.Percent(50) ? "-3\r\n" : "none\r\n";

  for (int n = rng.Percent(20) ? 2 : 1; n > 0; --n) {
    Case::Command cmd;
    int kind = rng.Below(100);
    cmd.kind = kind < 40 ? 'T' : kind < 65 ? 'C' : 'H';
    cmd.word = RandomCase(rng, cmd.kind == 'T' ? "TO" : cmd.kind == 'C' ? "COPY" : "HKEEP");
    cmd.node = rng.Percent(90) ? RandomCase(rng, rng.Pick(kNodes)) : "NOBODY";
    cmd.fix = rng.Percent(25);
    cmd.preview = !cmd.fix && rng.Percent(25);
    c.commands.push_back(cmd);
  }
  return c;
}

std::string Printable(const std::string& s) {
  std::string out;
  for (unsigned char ch : s) {
    if (ch >= 0x20 && ch < 0x7F) {
      out += static_cast<char>(ch);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", ch);
      out += buf;
    }
  }
  return out;
}

std::string Describe(int index, const Case& c, int today) {
  std::string d = "case " + std::to_string(index) + ", today " + std::to_string(today) +
                  ", config \"" + Printable(c.config) + "\"\n";
  for (const auto& [rel, bytes] : c.store) {
    Reading r = ReadBulletin(bytes);
    std::optional<int> day = ModelDayNumber(r.date);
    d += "  " + rel + (r.type_y ? " [Y]" : "") + " to=\"" + r.recipient + "\" date=\"" + r.date +
         "\" day=" + (day ? std::to_string(*day) : "-") + " : " + Printable(bytes.substr(0, 70)) +
         "\n";
  }
  for (const auto& [rel, bytes] : c.strays) d += "  stray " + rel + "\n";
  for (const Case::Command& cmd : c.commands)
    d += "  run " + cmd.word + " " + cmd.node + (cmd.fix ? " FIX" : "") +
         (cmd.preview ? " PREVIEW" : "") + "\n";
  return d;
}

size_t CountOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Runs one case through the binary and compares every run with the model.
void Check(int index, Rng& rng) {
  const int today = TodayDayNumber();
  Case c = Generate(rng, today);
  SCOPED_TRACE(Describe(index, c, today));
  // A store this small is read one bulletin at a time unless a path is asked for: every
  // third case asks for each of the read-ahead paths, whose judge reads the headers ahead.
  static const char* const kPaths[] = {"", "uring", "threads"};
  std::map<std::string, std::string> env;
  if (*kPaths[index % 3]) env["QORVA_IO"] = kPaths[index % 3];
  SCOPED_TRACE(std::string("QORVA_IO=") + kPaths[index % 3]);

  Station station;
  for (const auto& [rel, bytes] : c.store) station.Write(rel, bytes);
  for (const auto& [rel, bytes] : c.strays) station.Write(rel, bytes);
  station.Write("EXTERN/QORVA.CFG", c.config);

  std::map<std::string, std::string> store = c.store;
  std::map<std::string, std::string> output;  // copies by file name
  std::set<std::string> held;                 // deleted bulletins, held by their paths
  std::string last_copy;                      // the bulletin qorva.out describes
  std::string last_copy_name;                 // and the name its copy took
  bool listed = false;

  for (const Case::Command& cmd : c.commands) {
    // HKEEP takes no node name: FIX at position 6 keeps the place and echoes nothing.
    std::vector<std::string> words{cmd.word, cmd.kind == 'H' ? RandomCase(rng, "FIX") : cmd.node};
    if (cmd.fix) words.push_back("FIX");
    if (cmd.preview) words.push_back(RandomCase(rng, "PREVIEW"));
    if (cmd.kind == 'H' && !cmd.fix && rng.Percent(50)) words.erase(words.begin() + 1);

    // The model's run.
    std::string report = ReportHeader();
    int count = 0;
    int kept_y = 0, kept_undated = 0;  // HKEEP: kept without an age to go by
    std::vector<std::string> list;
    std::set<std::string> copied_now;  // names this run's copies took
    if (cmd.kind == 'H' && !c.limit) {
      report += "\r\nNo day limit is set: HKEEP deletes nothing";
    } else {
      listed = true;
      list = ListOrder(store);
      std::vector<std::string> removed;
      for (size_t k = 0; k < list.size(); ++k) {
        const std::string& rel = list[k];
        Reading r = ReadBulletin(store[rel]);
        if (r.type_y) report += "\r\n" + std::to_string(k + 1) + r.listing;
        bool wanted;
        if (cmd.kind == 'H') {
          std::optional<int> day = ModelDayNumber(r.date);
          wanted = !r.type_y && day && Age(*day, today) > *c.limit;
          if (!wanted && r.type_y) ++kept_y;
          if (!wanted && !r.type_y && !day) {
            ++kept_undated;
            // Named: in the report under PREVIEW, else on the console.
            if (cmd.preview)
              report += "\r\nWould keep " + station.root() + "/" + rel + ": its date " + r.date +
                        " gives no day number";
          }
        } else {
          wanted =
              !r.type_y && !r.recipient.empty() && UpperText(r.recipient) == UpperText(cmd.node);
        }
        if (!wanted) continue;
        ++count;
        if (cmd.preview) {
          report += std::string("\r\nWould ") + (cmd.kind == 'C' ? "copy " : "delete ") +
                    station.root() + "/" + rel + " (To " + r.recipient + ", Date " + r.date + ")";
        } else if (cmd.kind == 'C') {
          // A name an earlier copy of this run took moves on to name.2, name.3, ...
          std::string name = rel.substr(rel.rfind('/') + 1), target = name;
          for (int n = 2; copied_now.count(target); ++n) target = name + "." + std::to_string(n);
          copied_now.insert(target);
          output[target] = store[rel];
          last_copy = rel;
          last_copy_name = target;
        } else {
          removed.push_back(rel);
        }
      }
      for (const std::string& rel : removed) {
        held.insert(rel);
        store.erase(rel);
      }
      if (list.empty()) report += "\r\nNo Bulletins";
      std::string n = std::to_string(count);
      const char* done = cmd.preview ? " would be deleted" : " has been deleted";
      if (cmd.kind == 'T') report += "\r\n" + n + " Messages to " + cmd.node + done;
      if (cmd.kind == 'H')
        report += "\r\n" + n + " Messages older than " + std::to_string(*c.limit) + " days " +
                  (cmd.preview ? "would be deleted" : "have been deleted");
      if (cmd.kind == 'C')
        report += "\r\n" + n +
                  (cmd.preview ? " Messages would be copied"
                               : " Messages have been copied to \\quessel\\extern\\output");
    }

    // The program's run.
    Station::Result result = station.Run(Station::Args("GB7ST", "gb7st", words), env);
    if (TodayDayNumber() != today) return;  // midnight passed: the model's today is stale
    SCOPED_TRACE(::testing::PrintToString(words));

    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.errors, "");
    EXPECT_EQ(Printable(result.report), Printable(report));
    const char* action = cmd.kind == 'C' ? " Copying Message..." : " Found & Deleting";
    EXPECT_EQ(CountOf(result.console, action), static_cast<size_t>(cmd.preview ? 0 : count))
        << "console actions";
    const std::string unaged = "\nHKEEP kept bulletins it cannot age: " + std::to_string(kept_y) +
                               " of type Y, " + std::to_string(kept_undated) +
                               " with a date that gives no day number\n";
    EXPECT_EQ(CountOf(result.console, unaged), kept_y + kept_undated > 0 ? 1u : 0u)
        << "the notice of bulletins HKEEP cannot age";
    EXPECT_EQ(CountOf(result.console, "cannot age"), kept_y + kept_undated > 0 ? 1u : 0u);
    EXPECT_EQ(CountOf(result.console, "\nKept " + station.root() + "/"),
              cmd.kind == 'H' && !cmd.preview ? static_cast<size_t>(kept_undated) : 0u);
    if (cmd.fix) {
      // Each entry is echoed on its own line, in list order, before its counter.
      size_t at = 0;
      for (size_t k = 0; k < list.size(); ++k) {
        std::string echo = "\n" + station.root() + "/" + list[k] + " " + std::to_string(k + 1);
        size_t found = result.console.find(echo, at);
        EXPECT_NE(found, std::string::npos) << "no echo of " << list[k] << " at entry " << k + 1;
        if (found == std::string::npos) break;
        at = found + echo.size();
      }
    }

    // The store, output/ and the program directory hold exactly what the model says.
    // A held bulletin lies at EXTERN/deleted/<run>/<its path>: the run is left out here.
    std::set<std::string> expected,
        optional{"EXTERN/QORVA.LCK", "EXTERN/QORVA.TMP", "EXTERN/QORVA.LOG"};
    for (const std::string& rel : held) expected.insert("held " + rel);
    expected.insert({"EXTERN/QORVA", "EXTERN/QORVA.CFG", "EXTERN/QORVA.REP"});
    if (listed) expected.insert("EXTERN/QORVA.TMP");
    if (!last_copy.empty()) expected.insert("qorva.out");
    for (const auto& [rel, bytes] : store) expected.insert(rel);
    for (const auto& [rel, bytes] : c.strays) expected.insert(rel);
    for (const auto& [name, bytes] : output) expected.insert("EXTERN/output/" + name);
    std::set<std::string> actual;
    for (std::string f : station.Files()) {
      if (f.rfind("EXTERN/deleted/", 0) == 0) f = "held " + f.substr(f.find('/', 15) + 1);
      if (!optional.count(f) || expected.count(f)) actual.insert(f);
    }
    EXPECT_EQ(std::vector<std::string>(actual.begin(), actual.end()),
              std::vector<std::string>(expected.begin(), expected.end()));
    for (const auto& [rel, bytes] : store) EXPECT_EQ(station.Read(rel), bytes) << rel << " changed";
    for (const auto& [name, bytes] : output)
      EXPECT_EQ(station.Read("EXTERN/output/" + name), bytes) << "copy of " << name;
    if (!last_copy.empty()) {
      EXPECT_EQ(station.Read("qorva.out"), "Copied " + station.root() + "/" + last_copy + " to " +
                                               station.dir() + "output/" + last_copy_name + "\r\n");
    }
    if (::testing::Test::HasFailure()) return;
  }
}

TEST(ModelTest, RandomStoresAndCommandsMatchTheModel) {
  int cases = kDefaultCases;
  if (const char* n = std::getenv("QORVA_MODEL_CASES"); n && std::atoi(n) > 0) cases = std::atoi(n);
  for (int i = 0; i < cases; ++i) {
    Rng rng(kSeed + static_cast<uint64_t>(i));
    Check(i, rng);
    if (::testing::Test::HasFailure()) break;  // one case in full is enough to work from
  }
}

// The model itself, on the shapes it must get right; a wrong model would only hide faults.
TEST(ModelTest, ModelReadsTheGeneratedShapes) {
  Reading r =
      ReadBulletin(qorva::testing::Bulletin("G4XYZ", "gb7abc@GBR", "05-Apr 1200", "News", "x\r\n"));
  EXPECT_EQ(r.recipient, "gb7abc");
  EXPECT_EQ(r.date, "05-Apr");
  EXPECT_EQ(ModelDayNumber(r.date), 125);
  EXPECT_EQ(ReadBulletin("From: G4XYZ\r\nTo  : @GBR\r\n").recipient, "@GBR");
  EXPECT_EQ(ReadBulletin("From: G4XYZ\r\nTo  :").recipient, "");
  EXPECT_EQ(ReadBulletin("From: G4XYZ\r\nTo: ON4QRS @ EU\r\nDa").recipient, "ON4QRS");
  EXPECT_EQ(ReadBulletin("From: ABCDEFGHIJKLMNOPQR07-jan X\r\nTo: A\r\nDate: 01-Dec\r\n").date,
            "07-jan");
  EXPECT_EQ(ModelDayNumber("07-jan"), 38);
  EXPECT_EQ(ModelDayNumber("15-4"), 135);
  EXPECT_EQ(ModelDayNumber("15-04"), std::nullopt);
  EXPECT_EQ(ModelDayNumber("5-Jan"), std::nullopt);
  EXPECT_EQ(ModelDayNumber("31-Dec"), 396);
  EXPECT_EQ(ModelDayNumber("12-January"), 43);
  Reading y = ReadBulletin("Y 12 ALL G4XYZ Hello all\r\n");
  EXPECT_TRUE(y.type_y);
  EXPECT_EQ(y.listing, " ALL @G4XYZ" + std::string(30, '-') + " Hello all");
  // Ages around the turn of the year: 01-Jan is 32, 20-Dec 385, 31-Dec 396.
  EXPECT_EQ(Age(385, 41), 21);   // 20-Dec on 10-Jan
  EXPECT_EQ(Age(48, 41), -7);    // 17-Jan on 10-Jan: a week ahead
  EXPECT_EQ(Age(49, 41), 357);   // 18-Jan on 10-Jan: last year's
  EXPECT_EQ(Age(32, 396), -1);   // 01-Jan on 31-Dec: next year's
  EXPECT_EQ(Age(39, 396), 357);  // 08-Jan on 31-Dec: this year's
  EXPECT_EQ(Age(464, 135), -329);
  EXPECT_EQ(Age(121, 135), 14);
}

}  // namespace
