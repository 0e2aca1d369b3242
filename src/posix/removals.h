// Removals spread over a few threads, or kept going on one io_uring: an unlink that
// frees blocks (and, on a mount with discard, waits for the device) costs far more than
// the scan around it.
#pragma once

#include <functional>
#include <memory>

#include "platform/file_system.h"
#include "posix/ring.h"

namespace qorva {

// Removes bulletins on `threads` threads of this process (sharing its descriptors).
// Bulletin::Remove() of the bulletins started must be safe to run on another thread.
std::unique_ptr<Removals> NewParallelRemovals(int threads);

// Removes bulletins on the ring that `open_ring` opens, from the thread that starts them.
// The ring is opened with the first removal, so a scan that removes nothing opens none;
// where `open_ring` gives none, the bulletins are removed as NewParallelRemovals(`threads`)
// removes them. On the ring they go a few at a time: each one's name is shown to hold the
// file that was read (SplitRemoval::BeginRemove) and its unlink or move is queued at
// once, then the few go to the kernel together. A bulletin of another kind is removed at
// once, by Bulletin::Remove(). A bulletin the ring cannot move into the holding area
// (EXDEV, EINVAL) is held at once as Remove() holds it (copied, or linked); from then on
// the bulletins not yet queued are removed as NewParallelRemovals(`threads`) removes them.
std::unique_ptr<Removals> NewRingRemovals(std::function<std::unique_ptr<CallRing>()> open_ring,
                                          int threads);
// How many calls a ring for NewRingRemovals() is opened for.
constexpr unsigned kRemovalRing = 256;

}  // namespace qorva
