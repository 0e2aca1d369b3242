// The walk of a bulletin directory on the real file system (see FileSystem::Walk).
#pragma once

#include <string>

#include "platform/file_system.h"

namespace qorva {

// Walks `dir` as FileSystem::Walk describes. It holds one descriptor per level of the
// current path and, for each, the names of the subdirectories still to come; never a
// path per level.
Status WalkTree(const std::string& dir, WalkVisitor* visitor);

}  // namespace qorva
