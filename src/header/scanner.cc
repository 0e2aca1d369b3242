#include "header/scanner.h"

#include <limits>

#include "platform/text_case.h"

namespace qorva {
namespace {

// Skips white space; false when the data ended meanwhile.
bool SkipSpace(TextReader& in) {
  int c;
  while ((c = in.Peek()) >= 0 && IsSpace(c)) in.Get();
  return c >= 0;
}

enum class Outcome { kCompleted, kEmpty, kEnded, kFailed };

// A stored text is a terminated string: what follows a NUL byte is taken from the input
// but is not part of the text. Looked for only where the data held one: most never do.
void EndAtNul(const TextReader& in, std::string* out) {
  if (!in.saw_nul()) return;
  size_t nul = out->find('\0');
  if (nul != std::string::npos) out->resize(nul);
}

// "%s": a word of up to kMaxConversion characters.
Outcome ScanWord(TextReader& in, std::string* out) {
  if (!SkipSpace(in)) return Outcome::kEnded;
  out->clear();
  for (std::string_view run = in.Available(); !run.empty(); run = in.Available()) {
    size_t n = 0, room = kMaxConversion - out->size();
    while (n < run.size() && n < room && !IsSpace(static_cast<unsigned char>(run[n]))) ++n;
    out->append(run.data(), n);
    in.Skip(n);
    if (n < run.size() || out->size() == kMaxConversion) break;
  }
  EndAtNul(in, out);
  return Outcome::kCompleted;
}

// "%[^...]": characters not in `excluded`, skipping nothing first.
Outcome ScanSet(TextReader& in, std::string_view excluded, std::string* out) {
  if (in.Peek() < 0) return Outcome::kEnded;
  out->clear();
  for (std::string_view run = in.Available(); !run.empty(); run = in.Available()) {
    run = run.substr(0, kMaxConversion - out->size());
    size_t n = excluded.size() == 1 ? run.find(excluded[0]) : run.find_first_of(excluded);
    if (n == std::string_view::npos) n = run.size();
    out->append(run.data(), n);
    in.Skip(n);
    if (n < run.size() || out->size() == kMaxConversion) break;
  }
  const bool took = !out->empty();
  EndAtNul(in, out);
  return took ? Outcome::kCompleted : Outcome::kEmpty;
}

// "%d": an optional sign and digits, stored cut to 16 bits. A number that leaves the
// 32-bit range stops there and is stored as the clamped value's low 16 bits.
Outcome ScanNumber(TextReader& in, int16_t* out) {
  if (!SkipSpace(in)) return Outcome::kEnded;
  size_t taken = 0;
  bool negative = false;
  int c = in.Peek();
  if (c == '+' || c == '-') {
    negative = c == '-';
    in.Get();
    ++taken;
  }
  c = in.Peek();
  if (c < '0' || c > '9') return c < 0 ? Outcome::kEnded : Outcome::kFailed;
  int64_t value = 0;
  const int64_t bound = negative ? -int64_t{std::numeric_limits<int32_t>::min()}
                                 : int64_t{std::numeric_limits<int32_t>::max()};
  while (taken < kMaxConversion && (c = in.Peek()) >= '0' && c <= '9') {
    in.Get();
    ++taken;
    value = value * 10 + (c - '0');
    if (value > bound) {
      value = bound;  // clamped as strtol does; the remaining digits stay unread
      break;
    }
  }
  int64_t signed_value = negative ? -value : value;
  *out = static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint64_t>(signed_value) & 0xFFFF));
  return Outcome::kCompleted;
}

}  // namespace

ScanResult Scan(TextReader& in, std::string_view format,
                std::initializer_list<ScanTarget> targets) {
  ScanResult result;
  const ScanTarget* target = targets.begin();
  size_t index = 0;
  bool ended = false;
  size_t i = 0;
  while (i < format.size() && !ended) {
    char f = format[i];
    if (IsSpace(static_cast<unsigned char>(f))) {
      ++i;
      ended = !SkipSpace(in);
      continue;
    }
    if (f != '%' || i + 1 >= format.size()) {
      // A literal character must match the input.
      if (in.Peek() != static_cast<unsigned char>(f)) {
        ended = in.Peek() < 0;
        break;
      }
      in.Get();
      ++i;
      continue;
    }
    char conv = format[i + 1];
    std::string_view excluded;
    i += 2;
    if (conv == '[') {
      // Only negated sets are in use: "[^...]".
      size_t close = format.find(']', i + 1);
      if (close == std::string_view::npos || format[i] != '^') break;
      excluded = format.substr(i + 1, close - i - 1);
      i = close + 1;
    }
    if (target == targets.end()) break;
    Outcome outcome = Outcome::kFailed;
    if (conv == 'c') {
      int c = in.Get();
      if (c < 0) {
        outcome = Outcome::kEnded;
      } else {
        *std::get<char*>(*target) = static_cast<char>(c);
        outcome = Outcome::kCompleted;
      }
    } else if (conv == 's') {
      outcome = ScanWord(in, std::get<std::string*>(*target));
    } else if (conv == '[') {
      outcome = ScanSet(in, excluded, std::get<std::string*>(*target));
    } else if (conv == 'd') {
      outcome = ScanNumber(in, std::get<int16_t*>(*target));
    }
    if (outcome == Outcome::kCompleted || outcome == Outcome::kEmpty)
      result.written |= uint32_t{1} << index;
    if (outcome == Outcome::kCompleted) ++result.count;
    if (outcome == Outcome::kEnded) ended = true;
    if (outcome == Outcome::kFailed) break;
    // A conversion that ran into the end of the data is complete, and so is the scan.
    if (outcome == Outcome::kCompleted && in.eof()) ended = true;
    ++target;
    ++index;
  }
  if (ended && result.count == 0) result.count = -1;
  return result;
}

}  // namespace qorva
