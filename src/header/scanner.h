// The formatted field scanner the header formats are read with. It follows the usual
// formatted-input rules, except that a set conversion finding nothing stores an empty
// text and lets the scan go on, no conversion takes more than 32767 characters, and
// "%d" keeps only the low 16 bits.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>

#include "platform/text_file.h"

namespace qorva {

// One target per conversion, in format order: "%s" and the sets store a std::string,
// "%c" one char, "%d" an int16_t.
using ScanTarget = std::variant<std::string*, char*, int16_t*>;

struct ScanResult {
  int count = 0;         // completed conversions, or -1 (the data ended before any)
  uint32_t written = 0;  // bit i set when target i was written (an empty set text too)
};

// The most characters one conversion takes.
constexpr size_t kMaxConversion = 32767;

// Scans `in` by `format`. A stored text ends at its first NUL byte, as a terminated
// string does; the conversion still consumes what it takes after it. Directives: a blank (skips
// white space, line ends included),
// "%s", "%c", "%d" and sets of the form "%[^...]". Reaching the end of the data ends the
// scan; targets not reached keep what they held. `in` is left just after the last
// character a directive consumed.
ScanResult Scan(TextReader& in, std::string_view format, std::initializer_list<ScanTarget> targets);

}  // namespace qorva
