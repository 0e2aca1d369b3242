// Where the running program lives.
#pragma once

#include <string>

namespace qorva {

// Makes `path` absolute against `cwd` and drops ".", repeated slashes and each ".."
// with the component before it, without looking at the file system.
std::string NormalisePath(const std::string& path, const std::string& cwd);

// The program's absolute, lexically normalised path: `argv0` made absolute against the
// current directory when it holds a "/" (links are not resolved, so the names follow the
// name the station installed), else the executable this process runs.
std::string LocateProgram(const char* argv0);

}  // namespace qorva
