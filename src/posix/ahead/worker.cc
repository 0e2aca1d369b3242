#include "posix/ahead/worker.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace qorva {
namespace ahead {
namespace {

// Closes [first, last], one by one where the kernel has no close_range.
void CloseRange(unsigned first, unsigned last) {
  if (::close_range(first, last, 0) == 0 || errno != ENOSYS) return;
  DIR* dir = ::opendir("/proc/thread-self/fd");
  if (dir == nullptr) return;
  // Numbers are gathered before any is closed, since closing during the walk would change the
  // directory being listed. The listing's own descriptor is left to closedir.
  std::vector<unsigned> open;
  while (dirent* e = ::readdir(dir)) {
    char* end = nullptr;
    unsigned long fd = std::strtoul(e->d_name, &end, 10);
    if (*end == '\0' && end != e->d_name && fd >= first && fd <= last &&
        static_cast<int>(fd) != ::dirfd(dir)) {
      open.push_back(static_cast<unsigned>(fd));
    }
  }
  ::closedir(dir);
  for (unsigned fd : open) ::close(static_cast<int>(fd));
}

// Closes every copied descriptor this table has no use for. Left open, a copy would keep
// the caller's files open, and a lock taken on one held, after the caller closes them,
// for as long as the table lives (which is a little past the thread's join).
void KeepOnly(const std::vector<BulletinDir>& roots, int socket) {
  std::vector<unsigned> keep = {0, 1, 2, static_cast<unsigned>(socket)};
  for (const BulletinDir& root : roots)
    if (root.fd && root.fd->get() >= 0) keep.push_back(static_cast<unsigned>(root.fd->get()));
  std::sort(keep.begin(), keep.end());
  unsigned from = 0;
  for (unsigned fd : keep) {
    // Closes the gap below each kept number. With 0, 1, 2, 5 and 8 kept, this closes 3 to 4, then
    // 6 to 7, and the call after the loop closes 9 upward; a number kept twice leaves no gap.
    if (fd > from) CloseRange(from, fd - 1);
    from = std::max(from, fd + 1);
  }
  CloseRange(from, ~0U);
}

}  // namespace

void Worker::Run() {
  // A table of our own: opening and closing here takes no lock the others wait on. The
  // bulletin directories keep their numbers in the copy.
  pthread_setname_np(pthread_self(), "qorva-ahead");
  unshared_ = ::unshare(CLONE_FILES) == 0;
  // Done only after a successful unshare: in a shared table this would close files other threads
  // are using.
  if (unshared_) KeepOnly(engine_->roots(), socket_);
  if (want_uring_) has_ring_ = OpenRing();
  engine_->Ready();
  Item items[kBatch];
  for (;;) {
    uint64_t first = 0;
    int n = engine_->Claim(&first, batch_);
    if (n == 0) break;
    for (int i = 0; i < n; ++i) {
      items[i] = Item();
      items[i].slot = &engine_->slot(first + i);
      items[i].index = first + i;
      items[i].slot->result.Clear();
      Reach(&items[i]);
    }
    if (has_ring_) {
      BatchByRing(items, n);
    } else {
      BatchByCalls(items, n);
    }
    for (int i = 0; i < n; ++i) items[i].parent.reset();
    // Halved once per batch however many opens failed, say 32 to 16 to 8, never below 1 and never
    // raised again.
    if (table_full_) batch_ = std::max(1, batch_ / 2);
    table_full_ = false;
  }
  if (has_ring_) CloseRing();
  dirs_.Clear();
  ::close(socket_);
}

void Worker::Reach(Item* item) {
  Slot& slot = *item->slot;
  const std::string& rel = slot.relative;
  size_t slash = rel.rfind('/');
  // Points into the slot's own string, so it is valid only while the slot is ours: "a/b/c" gives
  // "c", and a path without a slash is the name itself.
  item->name = rel.c_str() + (slash == std::string::npos ? 0 : slash + 1);
  const auto& roots = engine_->roots();
  if (slot.root < 0 || static_cast<size_t>(slot.root) >= roots.size() || !PlainName(item->name)) {
    slot.result.open_error = EINVAL;
    return;
  }
  slot.result.open_error = dirs_.Reach(roots[slot.root], rel, &item->parent).code();
}

void Worker::Finish(Item* item) {
  AheadResult& r = item->slot->result;
  const BulletinJudge& judge = engine_->judge();
  r.whole = r.head.empty();
  BulletinJudgment judged = judge(r.head, r.whole);
  // If the first read gave 300 bytes and this one gives 0, the file is whole and is judged again
  // as such. If more bytes come, the first judgment stands and the head grows, to less than twice
  // kAheadBytes.
  if (judged.need == BulletinNeed::kFile && !r.whole && r.head.size() < kAheadBytes) {
    // A short first read: one more tells whether that was the end, as the reader would.
    char more[kAheadBytes];
    ssize_t got;
    do {
      got = ::read(item->fd, more, sizeof more);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
      r.read_error = errno;
    } else if (got == 0) {
      r.whole = true;
      judged = judge(r.head, true);
    } else {
      r.head.append(more, static_cast<size_t>(got));
    }
  }
  r.need = judged.need;
  r.note = judged.note;
  r.read_again = judged.read_again;
  if (r.need != BulletinNeed::kNothing) {
    r.identified = IdentifyFd(item->fd, &r.id);
    if (!r.identified) r.id_error = errno;
  }
}

void Worker::Publish(Item* item) {
  Slot& slot = *item->slot;
  if (item->fd >= 0 && slot.result.need == BulletinNeed::kFile && slot.result.read_error == 0) {
    uint64_t index = item->index;
    iovec iov{&index, sizeof index};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &item->fd, sizeof(int));
    ssize_t r;
    do {
      r = ::sendmsg(socket_, &msg, MSG_NOSIGNAL);
    } while (r < 0 && errno == EINTR);
    if (r == static_cast<ssize_t>(sizeof index)) {
      slot.worker = id_;
    } else {
      slot.result.hand_error = r < 0 ? errno : EPROTO;
    }
  }
  // Sequentially consistent, not just a release: notify_one() wakes the consumer only
  // when it finds it counted among the waiters, and with a release store that look may
  // pass the store (x86 lets a load go ahead of an earlier store). The consumer, counted
  // just after the look, then read done as 0 and slept for good while done was 1.
  slot.done.store(1, std::memory_order_seq_cst);
  slot.done.notify_one();
}

void Worker::TableFull() { table_full_ = true; }

void Worker::BatchByCalls(Item* items, int n) {
  for (int i = 0; i < n; ++i) {
    Item& item = items[i];
    AheadResult& r = item.slot->result;
    if (r.open_error == 0) {
      item.fd = ::openat(item.parent->get(), item.name, kOpenFlags);
      // Letting go of kept directories may free a number for one more try; this item's own parent
      // stays open because the item holds it.
      if (item.fd < 0 && OutOfDescriptors(errno) && dirs_.Shed())
        item.fd = ::openat(item.parent->get(), item.name, kOpenFlags);
      if (item.fd < 0) r.open_error = errno;
      if (OutOfDescriptors(r.open_error)) TableFull();
    }
    if (item.fd < 0) {
      r.head.clear();  // nothing to read
    } else {
      r.head.resize(kAheadBytes);
      ssize_t got;
      do {
        got = ::read(item.fd, r.head.data(), kAheadBytes);
      } while (got < 0 && errno == EINTR);
      r.head.resize(got > 0 ? static_cast<size_t>(got) : 0);
      if (got < 0) {
        r.read_error = errno;
      } else {
        Finish(&item);
      }
    }
    Publish(&item);
    if (item.fd >= 0) ::close(item.fd);
  }
}

}  // namespace ahead
}  // namespace qorva
