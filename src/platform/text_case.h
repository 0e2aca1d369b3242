// ASCII-only character classes and letter case, as DOS compares names and command words
// and the C library reads numbers in the "C" locale.
#pragma once

#include <string_view>

namespace qorva {

// True for the white space of isspace() in the "C" locale.
inline bool IsSpace(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

inline bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

// True when `a` and `b` are equal once the letters a-z are folded to A-Z.
inline bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
  return true;
}

}  // namespace qorva
