// The bulletin list handed to the scan while the walk is still writing it, and what the
// scan holds back until the walk has ended.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console.h"
#include "platform/file_system.h"
#include "scan/store.h"

namespace qorva {

// What the walk writes to the list, passed on to the scan as it is written, entry by
// entry. The walk's thread splits the lines and locates each entry in the store, as the
// scan does with a list it reads from the file, so the scan takes them ready. A full feed
// holds the walk back to the scan's pace. Push() and End() are for the walk's thread, the
// rest for the scan's.
class ListFeed {
 public:
  // Past this much waiting to be taken, the walk waits.
  static constexpr size_t kMostBytes = 256 * 1024;

  // Entries are located in `store`, which outlives the feed.
  explicit ListFeed(const Store& store) : store_(store) {}

  // Hands on the list's next bytes, waiting first while the feed is full; once detached,
  // drops them. An entry is handed on once its line break is pushed.
  void Push(std::string_view data);
  // The walk has written its last. A last line without a line break is no entry, as when
  // the list is read from its file; nor is anything from a Ctrl-Z on.
  void End();

  // Waits until the feed is full or the walk has ended; true when the walk goes on.
  bool WaitFull();
  // The next entry, waiting for it: its text (`*path`) and where it lies in the store
  // (`*place`, as Locate() gives it), both valid until the next call. False once the walk
  // has ended and every entry is taken, or the feed is detached.
  bool Next(std::string_view* path, std::optional<StorePlace>* place);
  // Lets the walk go on without the scan: what waits is dropped, and so is everything
  // pushed later. Returns the length of the list up to the line break of the last entry
  // Next() gave: the list file read on from there holds the rest.
  uint64_t Detach();

 private:
  // One entry of a chunk: where its text starts and its size, the size of its part below
  // the bulletin directory (negative `dir`: it lies outside them), and where its line
  // ends in the list, past the line break.
  struct Entry {
    size_t start, size, relative, end;
    int dir;
  };
  // Whole lines of the list, from byte `base` of the file, and their entries.
  struct Chunk {
    uint64_t base = 0;
    std::string text;
    std::vector<Entry> entries;
  };
  static size_t BytesOf(const Chunk& c) { return c.text.size() + c.entries.size() * sizeof(Entry); }

  const Store& store_;
  // The walk's thread only.
  std::string partial_;           // a line whose line break is not pushed yet
  uint64_t written_ = 0;          // the list's length before partial_
  bool ended_at_ctrl_z_ = false;  // nothing pushed later is data
  // Shared.
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Chunk> chunks_;
  size_t bytes_ = 0;  // BytesOf chunks_
  bool ended_ = false, detached_ = false;
  // The scan's thread only.
  Chunk taking_;         // the chunk entries are taken from
  size_t next_ = 0;      // its next entry
  uint64_t resume_ = 0;  // the list's length up to the last entry taken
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
