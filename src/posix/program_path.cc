// Where the running program lives, as the system tells.
#include "platform/program_path.h"

#include <limits.h>
#include <unistd.h>

#include <cstring>

#include "posix/posix.h"

namespace qorva {

// Builds the path from an argv0 with a slash, based at "/" when getcwd() fails; a bare or null one
// gives way to /proc/self/exe.
std::string LocateProgram(const char* argv0) {
  std::string cwd;
  char buf[PATH_MAX];
  if (::getcwd(buf, sizeof buf)) cwd = buf;
  if (argv0 && std::strchr(argv0, '/')) return NormalisePath(argv0, cwd.empty() ? "/" : cwd);
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  // readlink() writes no terminating zero, so the length n bounds the string.
  std::string self = n > 0 ? std::string(buf, static_cast<size_t>(n)) : "/qorva";
  return NormalisePath(self, "/");
}

}  // namespace qorva
