// The ring half of a worker in a build without liburing: no worker ever gets a ring, so
// every batch goes by plain system calls.
#include "posix/ahead/worker.h"

namespace qorva {
namespace ahead {

bool Worker::OpenRing() { return false; }

void Worker::CloseRing() {}

void Worker::BatchByRing(Item* items, int n) { BatchByCalls(items, n); }

}  // namespace ahead

bool UringWorks() { return false; }

}  // namespace qorva
