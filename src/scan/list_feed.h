// The bulletin list handed to the scan while the walk is still writing it, and what the
// scan holds back until the walk has ended.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/console.h"
#include "platform/file_system.h"

namespace qorva {

// What the walk writes to the list, passed on to the scan as it is written. A full feed
// holds the walk back to the scan's pace. Push() and End() are for the walk's thread, the
// rest for the scan's.
class ListFeed {
 public:
  // Past this much waiting to be read, the walk waits.
  static constexpr size_t kMostBytes = 256 * 1024;

  // Hands `data` on, waiting first while the feed is full; once detached, drops it.
  void Push(std::string_view data);
  // The walk has written its last.
  void End();

  // Waits until the feed is full or the walk has ended; true when the walk goes on.
  bool WaitFull();
  // Reads what the walk handed on, waiting for it; 0 bytes once the walk has ended (or
  // the feed is detached).
  Status Read(char* buf, size_t n, size_t* got);
  // Lets the walk go on without the scan: what waits is dropped, and so is everything
  // pushed later. Returns how many bytes Read() gave in all.
  uint64_t Detach();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> chunks_;
  size_t bytes_ = 0;    // in chunks_
  size_t pos_ = 0;      // read of the first chunk
  uint64_t given_ = 0;  // read in all
  bool ended_ = false, detached_ = false;
};

// The list file, each Append that succeeds also handed to `feed`.
class FeedingFile : public WritableFile {
 public:
  FeedingFile(std::unique_ptr<WritableFile> file, ListFeed* feed)
      : file_(std::move(file)), feed_(feed) {}
  Status Append(std::string_view data) override;
  Status Sync() override { return file_->Sync(); }
  Status Close() override { return file_->Close(); }

 private:
  std::unique_ptr<WritableFile> file_;
  ListFeed* feed_;
};

// The list as the scan reads it: from the feed, then, once switched, from a file.
class ListSource : public SequentialFile {
 public:
  explicit ListSource(ListFeed* feed) : feed_(feed) {}
  Status Read(char* buf, size_t n, size_t* got) override {
    return rest_ ? rest_->Read(buf, n, got) : feed_->Read(buf, n, got);
  }
  // Reads on from `file`, which must stand where the feed stopped and outlive this.
  void Switch(SequentialFile* file) { rest_ = file; }

 private:
  ListFeed* feed_;
  SequentialFile* rest_ = nullptr;
};

// Console text held back while the walk runs beside the scan: the walk's own notices,
// and the end of its progress text, come first. Nothing reaches `out` while holding, so
// the walk's thread has it to itself. A text that `out` never shows is not kept.
class ListHold : public Console {
 public:
  explicit ListHold(Console* out) : out_(out) {}

  void Put(std::string_view text, Shown shown) override;
  // Nothing while holding.
  void Flush() override;
  bool AtLineStart() const override;
  bool Shows(Shown shown) const override { return out_->Shows(shown); }

  // Holds what follows.
  void Hold() { holding_ = true; }
  // Puts what was held on `out`, and what follows from now on.
  void Release();
  // Forgets what was held, and puts what follows on `out`.
  void Discard();
  // How many bytes are held.
  size_t held() const { return held_.bytes(); }

 private:
  Console* out_;
  bool holding_ = false;
  HeldText held_;
};

}  // namespace qorva
