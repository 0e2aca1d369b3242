// Fuzzes the configuration reader with arbitrary bytes as the configuration file. Beyond
// crashes and reads past the data, it checks the day limit against the "%d" rules read
// straight off the text, and that a read failure part-way can only take the limit away.
#include <cerrno>
#include <optional>

#include "fuzz_util.h"
#include "header/scanner.h"
#include "platform/fake_file_system.h"
#include "run/config.h"

namespace qorva::fuzz {
namespace {

bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The day limit the "%d" rules give for `text`: white space skipped, an optional sign and
// at least one digit, at most kMaxConversion characters in all; a magnitude that leaves the
// 32-bit range gives -1 when positive and 0 when negative; else the low 16 bits. A value
// below 0 is no limit.
std::optional<int> ExpectedLimit(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && IsSpace(text[i])) ++i;
  size_t taken = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
    ++taken;
  }
  if (i == text.size() || !IsDigit(text[i])) return std::nullopt;
  const int64_t largest = negative ? int64_t{1} << 31 : (int64_t{1} << 31) - 1;
  int64_t magnitude = 0;
  bool overflow = false;
  for (; i < text.size() && IsDigit(text[i]) && taken < kMaxConversion; ++i, ++taken) {
    magnitude = magnitude * 10 + (text[i] - '0');
    if (magnitude > largest) {
      overflow = true;
      break;
    }
  }
  int16_t stored = overflow   ? (negative ? 0 : -1)
                   : negative ? static_cast<int16_t>(-magnitude)
                              : static_cast<int16_t>(magnitude);
  if (stored < 0) return std::nullopt;
  return stored;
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
  std::optional<int> limit = ReadDayLimit(&fs, path);
  QORVA_FUZZ_CHECK(!limit || (*limit >= 0 && *limit <= 32767));
  QORVA_FUZZ_CHECK(limit == ExpectedLimit(TextOf(raw)));

  fs.read_errors[path] = {size / 2, EIO};
  std::optional<int> faulted = ReadDayLimit(&fs, path);
  QORVA_FUZZ_CHECK(!faulted || faulted == limit);

  QORVA_FUZZ_CHECK(!ReadDayLimit(&fs, "/station/prog/MISSING.CFG"));
  return 0;
}
