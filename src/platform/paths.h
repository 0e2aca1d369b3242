// Paths as text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qorva {

// `dir` with a trailing "/", ready for a name to be appended; "" stays "".
inline std::string WithSlash(const std::string& dir) {
  return dir.empty() || dir.back() == '/' ? dir : dir + "/";
}

// The components of `path` between any of the `separators`, in order, leaving out the
// empty ones (doubled or trailing separators) and ".". A ".." is kept: what it means is
// for the caller to say.
inline std::vector<std::string> PathComponents(std::string_view path,
                                               std::string_view separators = "/") {
  std::vector<std::string> parts;
  size_t i = 0;
  while (i <= path.size()) {
    size_t end = path.find_first_of(separators, i);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(i, end - i);
    i = end + 1;
    if (!part.empty() && part != ".") parts.emplace_back(part);
  }
  return parts;
}

}  // namespace qorva
