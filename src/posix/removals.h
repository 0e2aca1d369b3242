// Removals spread over a few threads: an unlink that frees blocks (and, on a mount with
// discard, waits for the device) costs far more than the scan around it.
#pragma once

#include <memory>

#include "platform/file_system.h"

namespace qorva {

// Removes bulletins on `threads` threads of this process (sharing its descriptors).
// Bulletin::Remove() of the bulletins started must be safe to run on another thread.
std::unique_ptr<Removals> NewParallelRemovals(int threads);

}  // namespace qorva
