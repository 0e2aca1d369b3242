/*
 * Splits the joined path at slashes onto a stack of components, then writes them back with one
 * slash before each.
 */
#include "platform/program_path.h"

#include <vector>

namespace qorva {

std::string NormalisePath(const std::string& path, const std::string& cwd) {
  std::string full = !path.empty() && path[0] == '/' ? path : cwd + "/" + path;
  std::vector<std::string> parts;
  size_t i = 0;
  while (i <= full.size()) {
    size_t end = full.find('/', i);
    if (end == std::string::npos) end = full.size();
    std::string part = full.substr(i, end - i);
    i = end + 1;
    if (part.empty() || part == ".") continue;
    // With the stack empty there is nothing to pop, so /../a gives /a.
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(std::move(part));
  }
  std::string out;
  for (const std::string& part : parts) out += "/" + part;
  return out.empty() ? "/" : out;
}

}  // namespace qorva
