// The walk of the bulletin directories on the real file system (see FileSystem::Walk).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/file_system.h"

namespace qorva {

// Walks `dir` as FileSystem::Walk describes. It keeps the current path's directories in a
// DirStack (so a deep tree holds no more descriptors than DirStack::kKept and a few) and,
// for each level, the names of the subdirectories still to come; never a path per level.
Status WalkTree(const std::string& dir, WalkVisitor* visitor);

// Walks each of `dirs` in turn as FileSystem::WalkEach describes. With `helpers` above
// zero, that many threads open and read directories before the walk comes to them, at most
// `helpers` directories at a time; what the visitors are told, and in what order, is the
// same as with none.
Status WalkTrees(const std::vector<std::string>& dirs,
                 const std::function<WalkVisitor*(size_t)>& visitor_for, int helpers);

}  // namespace qorva
