#include "run/config.h"

#include <cerrno>
#include <cstdint>
#include <limits>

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

  bool negative = false;
  if (c == '+' || c == '-') {
    negative = c == '-';
    in.Get();
  }
  c = in.Peek();
  if (failed()) return Because(DayLimit::Source::kUnreadable, in.status().message());
  if (!IsDigit(c)) return Because(DayLimit::Source::kNoNumber);

  // Digits past the largest limit change nothing: the number is too large either way.
  constexpr int64_t kLargest = std::numeric_limits<int32_t>::max();
  int64_t value = 0;
  while (IsDigit(c = in.Peek())) {
    in.Get();
    if (value <= kLargest) value = value * 10 + (c - '0');
  }
  if (failed()) return Because(DayLimit::Source::kUnreadable, in.status().message());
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
    case DayLimit::Source::kNegative:
      return "none (the number in " + path + " is below 0)";
    case DayLimit::Source::kTooLarge:
      return "none (the number in " + path + " is larger than 2147483647)";
  }
  return "none";
}

}  // namespace qorva
