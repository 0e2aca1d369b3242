// One read-ahead worker and the window slots it fills; only the read-ahead engine uses
// these.
#pragma once

#include <fcntl.h>
#if QORVA_HAVE_URING
#include <liburing.h>
#endif

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "posix/ahead/engine.h"
#include "posix/dir_stack.h"

namespace qorva {
namespace ahead {

constexpr int kBatch = 32;  // bulletins a worker claims (and submits) at once, at most
// Descriptors a worker's own table holds besides its bulletins: the three standard ones,
// its socket and its ring (and the bulletin directories, counted apart).
constexpr int kWorkerOwn = 5;
// And room for the directories it reaches (a deeper path sheds the levels above).
constexpr int kWorkerLevels = 8;
constexpr unsigned kRingSize = 2 * kBatch;
// A bulletin is never followed as a link, and a FIFO or device put in its place can
// neither block the open nor become our terminal.
constexpr int kOpenFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// One place in the window.
struct Slot {
  int root = 0;
  std::string relative;
  AheadResult result;
  int worker = -1;                // who handed its descriptor over, if anyone did
  std::atomic<uint32_t> done{0};  // set by the worker, cleared by the consumer
};

// What a worker needs from the engine.
class Feed {
 public:
  // The bulletin directories, open in every worker's table.
  virtual const std::vector<BulletinDir>& roots() const = 0;
  virtual const BulletinJudge& judge() const = 0;
  virtual Slot& slot(uint64_t index) = 0;
  // Tells the engine this worker has its own table (and ring, if any).
  virtual void Ready() = 0;
  // The next batch to work on, [*first, *first + n) with n at most `most`; 0 when
  // stopping.
  virtual int Claim(uint64_t* first, int most) = 0;

 protected:
  ~Feed() = default;
};

// One worker: its own descriptor table, its own ring (when it has one), the last
// directory it reached, and the socket it hands descriptors over on. It has `room`
// descriptors for the bulletins it opens, those it has open or is closing.
class Worker {
 public:
  Worker(Feed* engine, int id, bool uring, int socket, int room)
      : engine_(engine),
        id_(id),
        want_uring_(uring),
        socket_(socket),
        room_(room),
        batch_(std::min(room, kBatch)) {}
  void Run();
  bool uring() const { return has_ring_; }
  // True when the worker has a table of its own (set before it reports ready).
  bool unshared() const { return unshared_; }
  int socket() const { return socket_; }

 private:
  struct Item {
    Slot* slot = nullptr;
    uint64_t index = 0;
    std::shared_ptr<Fd> parent;  // held until the batch is done
    const char* name = nullptr;
    int fd = -1;
    bool pending = false;  // submitted to the ring, no result yet
  };
  // The directory `item` lies in, reached one component at a time from its root.
  void Reach(Item* item);
  // Reads, judges and publishes an opened `item`; the descriptor is left to close.
  void Finish(Item* item);
  void Publish(Item* item);
  void BatchByCalls(Item* items, int n);
  void BatchByRing(Item* items, int n);
  // Submits what is queued and waits for `want` results other than closes, and with
  // `every_close` for every close queued as well.
  template <typename F>
  void Await(int want, F&& on_result, bool every_close = false);
  void QueueClose(int fd);
  // An open that found the table full: fewer bulletins are claimed from now on, and this
  // one is left for the consumer to open.
  void TableFull();
  // Sets up the worker's ring: false when the kernel refuses one, when it cannot open,
  // read and close files, or when the build has none.
  bool OpenRing();
  // Hands the closes still queued to the kernel and lets the ring go.
  void CloseRing();

  Feed* engine_;
  int id_;
  bool want_uring_;
  int socket_;
  const int room_;
  int batch_;                // bulletins claimed at once
  bool table_full_ = false;  // an open of this batch found the table full
  bool has_ring_ = false;
  bool unshared_ = false;
#if QORVA_HAVE_URING
  io_uring ring_{};
#endif
  int queued_ = 0;   // submissions not yet handed to the kernel
  int closing_ = 0;  // closes queued and not yet done
  // The directories reached last, kept for the next bulletins. Those it lets go stay open
  // while an item of the batch, which may still open files in them, holds them.
  DirStack dirs_;
};

}  // namespace ahead
}  // namespace qorva
