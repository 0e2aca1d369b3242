// A ring of the system calls that remove files: unlinkat and renameat2 queued on one
// io_uring and submitted in batches, so that one thread keeps many of them going at
// once (the kernel's own workers make them) without a lock or a wake-up of its own.
// A build without liburing, or a kernel that refuses a ring or one of its calls, has
// none, and the caller does the calls itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

struct io_uring;

namespace qorva {

// Sets `ring` up with room for `entries` and keeps it only when the kernel makes every
// one of `opcodes` (IORING_OP_...): false, with nothing left set up, when it refuses the
// ring or one of them, or when the build has no liburing. The one set-up and probe of
// every ring here: the removals', the purge's and each read-ahead worker's.
bool SetUpRing(io_uring* ring, unsigned entries, std::initializer_list<int> opcodes);

class CallRing {
 public:
  virtual ~CallRing() = default;
  // Queues unlinkat(`dir`, `name`, `flags`), whose outcome comes back with `tag` (one
  // not in use by another call under way). `name` must last and `dir` stay open until
  // the outcome is told. False when as many calls as the ring holds are under way:
  // Reap() makes room.
  virtual bool Unlink(int dir, const char* name, int flags, uint64_t tag) = 0;
  // Queues renameat2(`from`, `name`, `to`, `name`, `flags`), on the same terms.
  virtual bool Rename(int from, const char* name, int to, unsigned flags, uint64_t tag) = 0;
  // Hands what was queued to the kernel.
  virtual void Submit() = 0;
  // The outcome of one call that ended: `*tag` and `*error` (0, or the errno). Without
  // `wait` false when none has ended yet; with it, false only when none is under way.
  virtual bool Reap(bool wait, uint64_t* tag, int* error) = 0;
  // Calls submitted or queued whose outcome is not yet told.
  virtual size_t Running() const = 0;
};

// A ring for up to `entries` calls under way at once, which the kernel makes on at most
// `workers` threads of its own; renames are asked for only with `renames`. Null when
// there is no such ring: not built with liburing, refused by the kernel, or a kernel
// without the calls. (QORVA_IO=threads or sequential is for the caller to heed.)
std::unique_ptr<CallRing> OpenCallRing(unsigned entries, bool renames, unsigned workers);
// How many of the kernel's threads make a ring's removals: past this they contend for
// the same directory and journal, and the deletes end later (measured on ext4).
constexpr unsigned kRingWorkers = 16;

// Unlinks each of `names` in the open directory `dir` (with `flags`) on `ring`, at most
// its queue at once, and waits for them all; `errors` gets each one's errno (0: done),
// by position.
void UnlinkAll(CallRing* ring, int dir, const std::vector<const char*>& names, int flags,
               std::vector<int>* errors);

}  // namespace qorva
