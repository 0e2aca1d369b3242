// Bulletins opened and their first bytes read ahead of one in-order consumer, by a few
// worker threads within a bounded window. Each worker has a descriptor table of its own
// (no lock shared with the others) and, where the kernel allows, an io_uring of its own.
// A descriptor the consumer needs is handed over through a socket, so the consumer reads
// on from the very file the worker opened.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "posix/dir_stack.h"
#include "posix/identity.h"

namespace qorva {

// How bulletins are read: ahead by workers with io_uring, ahead by workers with plain
// system calls, or one after another by the consumer itself.
enum class IoPath { kUring, kThreads, kSequential };

// The path that QORVA_IO asks for ("uring", "threads" or "sequential"); without it (or
// with any other value) the fastest one. Any path falls back to sequential with fewer
// than two usable cores. kUring is given without trying a ring: where the kernel refuses
// one, or it cannot open, read and close files, each worker goes by plain system calls
// instead (ReadAhead::path() then tells kThreads), and removals go on threads.
IoPath ChooseIoPath();
// True when this process can set up an io_uring that opens, reads and closes files, as
// each worker's own ring is tried.
bool UringWorks();
// True when QORVA_IO names a path: then it is taken whatever the work.
bool IoPathAsked();
// True when ChooseIoPath() gives kSequential: asked for, or too few cores. Tells it
// without setting up a ring.
bool SequentialChosen();

// How many read-ahead workers a list of `entries` bulletins (FileSystem::kUnknownCount
// when not known) is worth when the path was not asked for, with `most` allowed. Each
// worker (its thread, socket, table and ring) costs more to start than it saves on a
// short list: none below kReadAheadFrom entries, then one for each kEntriesPerWorker.
int WorkersForList(int64_t entries, int most);
constexpr int64_t kReadAheadFrom = 500;
constexpr int64_t kEntriesPerWorker = 250;

// What a worker found for one bulletin.
struct AheadResult {
  int open_error = 0;       // reaching or opening the file failed with this errno
  std::string head;         // the bytes read (the first up to kAheadBytes)
  int read_error = 0;       // the read after `head` failed with this errno
  bool whole = false;       // `head` is all the file held (a read found its end)
  bool identified = false;  // `id` was taken from the open descriptor
  int id_error = 0;         // taking it failed with this errno
  FileIdentity id;
  BulletinNeed need = BulletinNeed::kNothing;  // what the judge said
  uint32_t note = 0;                           // and the note it gave
  bool read_again = true;                      // and whether `head` is read again
  int fd = -1;         // the open file, handed over when the judge asked for it; the taker owns it
  int hand_error = 0;  // handing it over failed with this errno

  // Back to nothing found, keeping the buffer of `head` and its length: growing it again
  // to kAheadBytes would fill it with zeros first, for every bulletin. The worker sets
  // `head` to what it read, or empties it when there was nothing to read.
  void Clear() {
    std::string keep;
    keep.swap(head);
    *this = AheadResult();
    head.swap(keep);
  }
};

// The bytes read ahead of each bulletin: what a header usually fits in.
constexpr size_t kAheadBytes = 512;

class ReadAhead {
 public:
  virtual ~ReadAhead() = default;

  // Starts `workers` (at least one) on `path` (kUring or kThreads). `roots` must be open
  // before, and stay open after: each worker takes its own copy of the table with them.
  // `judge` runs on the workers, on bytes of one bulletin at a time. Fewer workers start,
  // with fewer bulletins open at once, when the limit on open files is low; null when it
  // is too low for any (or no thread could start).
  static std::unique_ptr<ReadAhead> Start(IoPath path, int workers, std::vector<BulletinDir> roots,
                                          BulletinJudge judge);

  // True when the window has room for another Push().
  virtual bool Room() const = 0;
  // Asks for `relative` (below root `root`) to be opened and read; a name with an empty,
  // "." or ".." component fails with EINVAL.
  virtual void Push(int root, const std::string& relative) = 0;
  // How many pushed are not taken yet.
  virtual size_t Pending() const = 0;
  // Takes the oldest one pushed and not taken, waiting for it when need be.
  virtual void Take(AheadResult* result) = 0;
  // Lets the workers go, without waiting for them, once everything pushed is taken:
  // nothing is pushed after it. The destructor still waits for them.
  virtual void Release() = 0;
  // The path the workers really run on (kThreads when a ring could not be set up).
  virtual IoPath path() const = 0;
};

}  // namespace qorva
