/*
 * Works on paths purely as text, never asking the file system: DeriveNames cuts an absolute
 * program path into directory, base and store root, from which the other names are joined.
 */
#include "run/names.h"

#include <vector>

namespace qorva {

// A root of "/" is dropped here, or the result would be "//bulls".
std::string ProgramNames::bulls() const { return (store_root == "/" ? "" : store_root) + "/bulls"; }

std::string ProgramNames::bulletin_dir(int n) const { return bulls() + "/" + std::to_string(n); }

// Symbolic links are not followed: "../x" from "/a/b" gives "/a/x".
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
    if (part == "..") {
      // At the root, ".." has nothing to remove and is ignored.
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(std::move(part));
  }
  std::string out;
  for (const std::string& part : parts) out += "/" + part;
  return out.empty() ? "/" : out;
}

ProgramNames DeriveNames(const std::string& program_path) {
  ProgramNames names;
  size_t slash = program_path.rfind('/');
  names.dir = program_path.substr(0, slash + 1);
  std::string file = program_path.substr(slash + 1);
  size_t dot = file.rfind('.');
  // A leading dot starts no extension: ".rc" stays whole.
  names.base = dot == std::string::npos || dot == 0 ? file : file.substr(0, dot);
  std::string dir = names.dir.substr(0, names.dir.size() - 1);  // without its trailing "/"
  size_t up = dir.rfind('/');
  // "/EXTERN" has its last slash at 0, and a program in "/" leaves `dir` empty: both give "/".
  names.store_root = up == std::string::npos || up == 0 ? "/" : dir.substr(0, up);
  return names;
}

}  // namespace qorva
