// Paths as text.
#pragma once

#include <string>

namespace qorva {

// `dir` with a trailing "/", ready for a name to be appended; "" stays "".
inline std::string WithSlash(const std::string& dir) {
  return dir.empty() || dir.back() == '/' ? dir : dir + "/";
}

}  // namespace qorva
