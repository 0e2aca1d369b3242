#include "platform/program_path.h"

#include <limits.h>
#include <unistd.h>

#include <cstring>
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

std::string LocateProgram(const char* argv0) {
  std::string cwd;
  char buf[PATH_MAX];
  if (::getcwd(buf, sizeof buf)) cwd = buf;
  if (argv0 && std::strchr(argv0, '/')) return NormalisePath(argv0, cwd.empty() ? "/" : cwd);
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  std::string self = n > 0 ? std::string(buf, static_cast<size_t>(n)) : "/qorva";
  return NormalisePath(self, "/");
}

}  // namespace qorva
