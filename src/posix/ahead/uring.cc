// The io_uring half of a worker: a batch is opened with one submission and read with
// another, into plain descriptors of the worker's own table.
#include <cerrno>

#include "posix/ahead/worker.h"
#include "posix/ring.h"

namespace qorva {
namespace ahead {
namespace {

constexpr uint64_t kCloseTag = ~uint64_t{0};

// Sets `ring` up for `entries` when it can open, read and close files (a kernel of 5.6 or
// later).
bool SetUpReadingRing(io_uring* ring, unsigned entries) {
  return SetUpRing(ring, entries, {IORING_OP_OPENAT, IORING_OP_READ, IORING_OP_CLOSE});
}

}  // namespace

void Worker::QueueClose(int fd) {
  io_uring_sqe* sqe = io_uring_get_sqe(&ring_);
  if (!sqe) {
    io_uring_submit(&ring_);
    queued_ = 0;
    sqe = io_uring_get_sqe(&ring_);
  }
  if (!sqe) {
    ::close(fd);
    return;
  }
  io_uring_prep_close(sqe, fd);
  io_uring_sqe_set_data64(sqe, kCloseTag);
  ++queued_;
  ++closing_;
}

template <typename F>
void Worker::Await(int want, F&& on_result, bool every_close) {
  io_uring_submit(&ring_);
  queued_ = 0;
  while (want > 0 || (every_close && closing_ > 0)) {
    io_uring_cqe* cqe = nullptr;
    int r = io_uring_wait_cqe(&ring_, &cqe);
    if (r == -EINTR) continue;
    if (r < 0) return;  // nothing more will come
    uint64_t tag = io_uring_cqe_get_data64(cqe);
    int res = cqe->res;
    io_uring_cqe_seen(&ring_, cqe);
    if (tag == kCloseTag) {
      --closing_;
      continue;
    }
    on_result(tag, res);
    --want;
  }
  // Closes finished meanwhile: clear them away so the queue never fills.
  io_uring_cqe* cqe = nullptr;
  while (io_uring_peek_cqe(&ring_, &cqe) == 0) {
    if (io_uring_cqe_get_data64(cqe) != kCloseTag) break;
    io_uring_cqe_seen(&ring_, cqe);
    --closing_;
  }
}

bool Worker::OpenRing() { return SetUpReadingRing(&ring_, kRingSize); }

void Worker::CloseRing() {
  Await(0, [](uint64_t, int) {});
  io_uring_queue_exit(&ring_);
}

void Worker::BatchByRing(Item* items, int n) {
  // Opens, then reads: plain descriptors, not the ring's own (direct) ones, so that a
  // worker can identify the file and hand it over. That also keeps O_CLOEXEC, which a
  // direct open refuses with EINVAL, and with no linked chain no failure can silently
  // drop the requests after it. The last batch's closes are waited for when this one
  // would not fit beside them.
  if (closing_ + n > room_)
    Await(
        0, [](uint64_t, int) {}, true);
  int want = 0;
  for (int i = 0; i < n; ++i) {
    if (items[i].slot->result.open_error != 0) continue;
    io_uring_sqe* sqe = io_uring_get_sqe(&ring_);
    if (!sqe) {
      Await(0, [](uint64_t, int) {});
      sqe = io_uring_get_sqe(&ring_);
    }
    io_uring_prep_openat(sqe, items[i].parent->get(), items[i].name, kOpenFlags, 0);
    io_uring_sqe_set_data64(sqe, i);
    items[i].pending = true;
    ++want;
  }
  Await(want, [&](uint64_t i, int res) {
    items[i].pending = false;
    if (res >= 0) {
      items[i].fd = res;
    } else {
      items[i].slot->result.open_error = -res;
      if (OutOfDescriptors(-res)) TableFull();
    }
  });
  for (int i = 0; i < n; ++i) {
    if (items[i].pending) items[i].slot->result.open_error = EIO;  // the ring failed
    items[i].pending = false;
  }
  want = 0;
  for (int i = 0; i < n; ++i) {
    AheadResult& r = items[i].slot->result;
    if (items[i].fd < 0) {
      r.head.clear();
      continue;
    }
    r.head.resize(kAheadBytes);
    io_uring_sqe* sqe = io_uring_get_sqe(&ring_);
    if (!sqe) {
      Await(0, [](uint64_t, int) {});
      sqe = io_uring_get_sqe(&ring_);
    }
    io_uring_prep_read(sqe, items[i].fd, r.head.data(), kAheadBytes, -1);  // at the file position
    io_uring_sqe_set_data64(sqe, i);
    items[i].pending = true;
    ++want;
  }
  Await(want, [&](uint64_t i, int res) {
    items[i].pending = false;
    AheadResult& r = items[i].slot->result;
    r.head.resize(res > 0 ? static_cast<size_t>(res) : 0);
    r.read_error = res < 0 ? -res : 0;
  });
  for (int i = 0; i < n; ++i) {
    Item& item = items[i];
    if (item.pending) {
      item.slot->result.read_error = EIO;  // the ring failed: nothing was read
      item.slot->result.head.clear();
    }
    if (item.fd >= 0 && item.slot->result.read_error == 0) Finish(&item);
    int fd = item.fd;
    Publish(&item);
    if (fd >= 0) QueueClose(fd);
  }
  io_uring_submit(&ring_);
  queued_ = 0;
}

}  // namespace ahead

bool UringWorks() {
  io_uring ring;
  if (!ahead::SetUpReadingRing(&ring, 4)) return false;
  io_uring_queue_exit(&ring);
  return true;
}

}  // namespace qorva
