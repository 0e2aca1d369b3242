// Paths made absolute and normal without looking at the file system.
#pragma once

#include <string>

namespace qorva {

// Makes `path` absolute against `cwd` and drops ".", repeated slashes and each ".."
// with the component before it, without looking at the file system.
std::string NormalisePath(const std::string& path, const std::string& cwd);

}  // namespace qorva
