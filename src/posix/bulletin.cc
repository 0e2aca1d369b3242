#include "posix/bulletin.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "posix/holding.h"

namespace qorva {
namespace {

class PosixBulletin : public Bulletin, public SplitRemoval {
 public:
  // `relative` lies below `root`, in the directory `parent`.
  PosixBulletin(int fd, const BulletinDir& root, std::shared_ptr<Fd> parent, std::string relative,
                OutputDirs* outputs, const CopySettings* settings)
      : fd_(fd),
        root_(root),
        parent_(std::move(parent)),
        relative_(std::move(relative)),
        outputs_(outputs),
        settings_(settings) {}

  // The bulletin as it was opened and read before its turn: its first bytes and, when it
  // is to be acted on, which file it is.
  void TakeEarly(EarlyRead* early) {
    early_ = true;
    head_ = std::move(early->head);
    whole_ = early->whole;
    note_ = early->note;
    tail_error_ = early->tail_error;
    identified_ = early->identified;
    id_ = early->id;
    verdict_ = std::move(early->verdict);
    // The early reader looked at the very descriptor handed over: Verify() need not look
    // again.
    whole_id_ = identified_ && verdict_.ok() && fd_.get() >= 0;
  }

  Status Read(char* buf, size_t n, size_t* got) override {
    *got = 0;
    if (head_pos_ < head_.size()) {
      *got = std::min(n, head_.size() - head_pos_);
      std::memcpy(buf, head_.data() + head_pos_, *got);
      head_pos_ += *got;
      return Status();
    }
    if (early_ && whole_) return Status();
    if (early_ && fd_.get() < 0) return Status::Error(tail_error_, path());
    if (fd_.get() < 0) return Status::Error(EBADF, path());
    return ReadFd(fd_.get(), buf, n, got, path());
  }

  Status Verify() override {
    // Looked at once, and only for a bulletin that is acted on or dumped: a plain scan
    // needs no more than open, read and close.
    if (!verified_) {
      verified_ = true;
      if (early_ && !verdict_.ok()) {
        // what the early reader met stands
      } else if (fd_.get() < 0) {
        verdict_ = Status::Error(EBADF, path());
      } else if (!whole_id_ && !IdentifyFd(fd_.get(), &id_)) {
        verdict_ = Status::Error(errno, path());
      } else if (!S_ISREG(id_.mode)) {
        verdict_ = Status::Error(EINVAL, path() + " (not a regular file)");
      } else if (!SameMount(root_.id, id_)) {
        verdict_ = Status::Error(EXDEV, path() + " (on another file system)");
      }
    }
    return verdict_;
  }

  Status Remove() override {
    RemovalCall call;
    Status s;
    if (!BeginRemove(&call, &s)) return s;
    if (call.to) {
      const std::string full = path();
      return outputs_->holding()->HoldIn(parent_->get(), name(), id_, BelowRoot(full), full,
                                         call.to->get());
    }
    return EndRemove(::unlinkat(parent_->get(), call.name.c_str(), 0) != 0 ? errno : 0);
  }

  bool BeginRemove(RemovalCall* call, Status* status) override {
    Status s = Identify();  // done already when it was closed
    if (s.ok()) s = Confirm();
    if (s.ok() && outputs_->holding()) {
      const std::string full = path();
      const std::string& store_root = outputs_->holding()->holding().store_root;
      if (full.compare(0, store_root.size(), store_root) != 0) {
        s = Status::Error(EINVAL, full + " (not below the store root: cannot be held)");
      } else {
        s = outputs_->holding()->HoldDir(BelowRoot(full), full, &call->to);
      }
    }
    if (!s.ok()) {
      *status = std::move(s);
      return false;
    }
    call->dir = parent_;
    call->name = name();
    return true;
  }

  Status EndRemove(int error) override {
    HoldingArea* area = outputs_->holding();
    if (error == 0) return Status();
    if (!area) return Status::Error(error, path());
    // What the ring could not move, Remove() moves as it always has: link and unlink
    // where RENAME_NOREPLACE is missing, a copy across file systems, each after the
    // name is shown again to hold the file that was read.
    if (error == EINVAL || error == EXDEV) return Remove();
    const std::string full = path();
    return area->HoldFailed(error, BelowRoot(full), full);
  }

  Status CopyInto(const std::string& dir, const std::string& name) override {
    if (fd_.get() < 0) return Status::Error(EBADF, path());
    Status s = Verify();
    if (s.ok()) s = Confirm();
    if (!s.ok()) return s;
    // A copy that found no descriptor left nothing behind, and is made again.
    return WithRoom(
        [&] {
          int dir_fd = -1;
          Status opened = outputs_->Open(dir, &dir_fd);
          if (!opened.ok()) return opened;
          return CopyFdInto(fd_.get(), id_.mode, dir_fd, WithSlash(dir), name, *settings_);
        },
        outputs_->make_room());
  }

  void Close() override {
    // What was read stays known, so that a delete after the close still acts only on it.
    Identify();
    fd_.Reset();
  }

  uint32_t JudgeNote() const override { return note_; }

 private:
  std::string name() const { return relative_.substr(relative_.rfind('/') + 1); }
  // The full path, for messages only.
  std::string path() const { return PathOf(root_, relative_); }
  // The path `full` (which lies below the store root) below the store root.
  std::string BelowRoot(const std::string& full) const {
    return full.substr(outputs_->holding()->holding().store_root.size());
  }

  // Learns which file was opened, as a delete needs no more: one fstat, cheaper than
  // Verify(). The name's own look (Confirm) shows whether it is a regular file on the
  // bulletin directory's mount, and the same file.
  Status Identify() {
    if (verified_ || identified_) return verdict_;
    identified_ = true;
    struct stat st;
    if (fd_.get() < 0) {
      verdict_ = Status::Error(EBADF, path());
    } else if (::fstat(fd_.get(), &st) != 0) {
      verdict_ = Status::Error(errno, path());
    } else {
      id_.dev = st.st_dev;
      id_.ino = st.st_ino;
    }
    return verdict_;
  }

  // Just before a delete or copy: the bulletin's name in its directory still holds the
  // very file that was opened (known from Identify or Verify), a regular file on the
  // bulletin directory's own mount.
  Status Confirm() {
    FileIdentity now;
    if (!IdentifyAt(parent_->get(), name().c_str(), &now)) return Status::Error(errno, path());
    if (!S_ISREG(now.mode)) return Status::Error(EINVAL, path() + " (not a regular file)");
    if (!SameMount(root_.id, now))
      return Status::Error(EXDEV, path() + " (on another file system)");
    if (now.dev != id_.dev || now.ino != id_.ino)
      return Status::Error(ESTALE, path() + " (replaced since it was read)");
    return Status();
  }

  Fd fd_;
  const BulletinDir& root_;
  std::shared_ptr<Fd> parent_;  // the directory the bulletin was opened in
  std::string relative_;
  FileIdentity id_;          // the file that was opened, once verified
  bool verified_ = false;    // id_ complete and checked
  bool identified_ = false;  // id_.dev and id_.ino known
  bool whole_id_ = false;    // id_ is all of the open descriptor's identity, not checked yet
  Status verdict_;
  OutputDirs* outputs_;
  const CopySettings* settings_;
  // Opened and read before its turn (TakeEarly).
  bool early_ = false;
  std::string head_;
  size_t head_pos_ = 0;
  bool whole_ = false;
  int tail_error_ = 0;
  uint32_t note_ = 0;
};

}  // namespace

Status OpenBulletinAt(const BulletinDir& root, const std::string& relative, DirStack* stack,
                      OutputDirs* outputs, const CopySettings* settings,
                      std::unique_ptr<Bulletin>* bulletin) {
  std::shared_ptr<Fd> parent;
  Status s = stack->Reach(root, relative, &parent);
  if (!s.ok()) return s;
  std::string name = relative.substr(relative.rfind('/') + 1);
  if (!PlainName(name)) return Status::Error(EINVAL, PathOf(root, relative));
  Fd fd(::openat(parent->get(), name.c_str(),
                 O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) return Status::Error(errno, PathOf(root, relative));
  *bulletin = std::make_unique<PosixBulletin>(fd.Release(), root, std::move(parent), relative,
                                              outputs, settings);
  return Status();
}

std::unique_ptr<Bulletin> EarlyBulletin(const BulletinDir& root, std::shared_ptr<Fd> parent,
                                        const std::string& relative, EarlyRead* early,
                                        OutputDirs* outputs, const CopySettings* settings) {
  auto bulletin = std::make_unique<PosixBulletin>(early->fd, root, std::move(parent), relative,
                                                  outputs, settings);
  early->fd = -1;
  bulletin->TakeEarly(early);
  return bulletin;
}

}  // namespace qorva
