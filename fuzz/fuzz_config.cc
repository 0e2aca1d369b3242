// Fuzzes the configuration reader with arbitrary bytes as the configuration file. Beyond
// crashes and reads past the data, it checks the day limit against the rules read
// straight off the text, that a read failure part-way can only take the limit away, and
// that the settings by name stay in range with notices safe to show.
#include <cerrno>
#include <optional>

#include "fuzz_util.h"
#include "platform/console.h"
#include "run/config.h"
#include "testing/fake_file_system.h"

namespace qorva::fuzz {
namespace {

bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// What the rules give for `text`: white space skipped, an optional sign and at least one
// digit, the number taken whole, nothing but white space after it on its line; a limit
// only from 0 to 2^31 - 1.
DayLimit::Source ExpectedSource(const std::string& text, std::optional<int>* days) {
  size_t i = 0;
  while (i < text.size() && IsSpace(text[i])) ++i;
  if (i == text.size()) return DayLimit::Source::kEmpty;
  bool negative = false;
  if (text[i] == '+' || text[i] == '-') negative = text[i++] == '-';
  if (i == text.size() || !IsDigit(text[i])) return DayLimit::Source::kNoNumber;
  bool large = false, nonzero = false;
  int64_t value = 0;
  for (; i < text.size() && IsDigit(text[i]); ++i) {
    nonzero = nonzero || text[i] != '0';
    if (!large) value = value * 10 + (text[i] - '0');
    large = large || value > 2147483647;
  }
  for (; i < text.size() && text[i] != '\n'; ++i)
    if (!IsSpace(text[i])) return DayLimit::Source::kNotWhole;
  if (negative && nonzero) return DayLimit::Source::kNegative;
  if (large) return DayLimit::Source::kTooLarge;
  *days = static_cast<int>(value);
  return DayLimit::Source::kNumber;
}

}  // namespace
}  // namespace qorva::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qorva;
  using namespace qorva::fuzz;
  const std::string raw(reinterpret_cast<const char*>(data), size);
  const std::string path = "/station/prog/QORVA.CFG";

  FakeFileSystem fs;
  fs.files[path] = raw;
  DayLimit limit = ReadDayLimit(&fs, path);
  std::optional<int> days;
  QORVA_FUZZ_CHECK(limit.source == ExpectedSource(TextOf(raw), &days));
  QORVA_FUZZ_CHECK(limit.days == days);
  QORVA_FUZZ_CHECK(!limit.days || *limit.days >= 0);
  QORVA_FUZZ_CHECK(!DescribeDayLimit(limit, path).empty());

  // The settings by name: always in range, and every notice safe for a terminal.
  const Settings settings = ReadSettings(&fs, path);
  QORVA_FUZZ_CHECK(settings.hold_days >= 0 && settings.hold_days <= kMostHoldDays);
  for (const std::string& notice : settings.notices)
    QORVA_FUZZ_CHECK(ForTerminal(notice) == notice);

  fs.read_errors[path] = {size / 2, EIO};
  DayLimit faulted = ReadDayLimit(&fs, path);
  QORVA_FUZZ_CHECK(!faulted.days || faulted.days == limit.days);

  QORVA_FUZZ_CHECK(ReadDayLimit(&fs, "/station/prog/MISSING.CFG").source ==
                   DayLimit::Source::kMissing);
  return 0;
}
