/*
 * Rewrites a path purely as text, keeping its components on a stack that ".." pops.
 */
#include "platform/program_path.h"

#include <vector>

#include "platform/paths.h"

namespace qorva {

std::string NormalisePath(const std::string& path, const std::string& cwd) {
  std::string full = !path.empty() && path[0] == '/' ? path : cwd + "/" + path;
  std::vector<std::string> parts;
  for (std::string& part : PathComponents(full)) {
    if (part == "..") {
      // At the root there is nothing to pop, so "/../a" becomes "/a".
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(std::move(part));
  }
  std::string out;
  for (const std::string& part : parts) out += "/" + part;
  // "/a/.." leaves no parts, and the root still needs its slash.
  return out.empty() ? "/" : out;
}

}  // namespace qorva
