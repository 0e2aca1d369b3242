// Bulletin directories walked ahead, on a few threads, and told in order: each walk is
// recorded as it happens and played back to its visitor once the walks before it have
// been told. At most a few walks are held at a time, so memory stays that of a few
// directories' names.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/file_system.h"

namespace qorva {

// Walks `dirs` with fs->Walk(), which must be safe to call from several threads at
// once, on `threads` threads with at most `ahead` walks held, and tells visitor_for(i)
// what the walk of dirs[i] met, in order. A null visitor ends the walks there.
void WalkAhead(FileSystem* fs, const std::vector<std::string>& dirs,
               const std::function<WalkVisitor*(size_t)>& visitor_for, int threads, int ahead);

}  // namespace qorva
