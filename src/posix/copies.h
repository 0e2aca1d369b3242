// Copies spread over a few threads: a copy opens, writes and names a new file, which costs
// many times what the scan spends on a bulletin.
#pragma once

#include <memory>
#include <string>

#include "platform/file_system.h"

namespace qorva {

// Copies bulletins into `dir` on `threads` threads of this process (sharing its
// descriptors). Bulletin::CopyInto() of the bulletins started must be safe to run on
// another thread.
std::unique_ptr<Copies> NewParallelCopies(int threads, std::string dir);

}  // namespace qorva
