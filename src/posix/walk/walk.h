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
// zero, up to that many threads open and read directories before the walk comes to them,
// once it has read `files_before_helpers` files (a small store is walked sooner than they
// start), at most DirectoriesAhead() at a time (`beside` tells it the walk runs beside other
// work). What the visitors are told, and in what order, is the same as with none.
constexpr size_t kFilesBeforeHelpers = 2000;
Status WalkTrees(const std::vector<std::string>& dirs,
                 const std::function<WalkVisitor*(size_t)>& visitor_for, int helpers,
                 size_t files_before_helpers = kFilesBeforeHelpers, bool beside = false);

// How many directories `helpers` may read before the walk comes to them, when the
// biggest listing so far held `biggest` bytes: one for each helper, as long as that many
// such listings fit in kMostBytesAhead, and one at least. A store of huge directories
// then holds no more of them at once than it must: the one being told and the next.
// A walk `beside` other work, whose memory adds to its own, reads ahead only listings
// that fit, and none when one alone does not.
size_t DirectoriesAhead(size_t helpers, size_t biggest, bool beside = false);
constexpr size_t kMostBytesAhead = 1024 * 1024;

}  // namespace qorva
