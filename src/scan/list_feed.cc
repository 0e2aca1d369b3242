/*
 * Turns the bytes of a list into located entries on the writing thread and passes them to the
 * scanning thread, while console text can be held back. Push() cuts whole lines into a chunk
 * without the lock, then queues it; Next() takes chunks off the queue and serves their entries.
 * One mutex and condition variable guard the queue, its byte count and the two end flags.
 */
#include "scan/list_feed.h"

#include <string>
#include <utility>

namespace qorva {

void ListFeed::Push(std::string_view data) {
  {
    // Released again before the splitting, so the scan need not wait for it; a Detach() meanwhile
    // is caught by the second check below.
    std::lock_guard<std::mutex> lock(mu_);
    if (detached_) return;
  }
  // As in the list file read back, nothing from a Ctrl-Z on is data.
  if (ended_at_ctrl_z_) return;
  if (const size_t z = data.find('\x1A'); z != std::string_view::npos) {
    data = data.substr(0, z);
    ended_at_ctrl_z_ = true;
  }
  const size_t last = data.rfind('\n');
  if (last == std::string_view::npos) {
    partial_.append(data);
    return;
  }
  // With "/b/0/o" left over and "ne\n/b/1" pushed, the chunk is "/b/0/one\n", written_ grows by 9
  // and "/b/1" is left over.
  Chunk chunk;
  chunk.base = written_;
  chunk.text.reserve(partial_.size() + last + 1);
  chunk.text.append(partial_).append(data.substr(0, last + 1));
  partial_.assign(data.substr(last + 1));
  written_ += chunk.text.size();
  // The lines as ListReader reads them: every carriage return dropped, and an empty line
  // no entry. Only the one before each line break is usual; a line with others is kept
  // without them after the chunk's own text.
  const size_t raw = chunk.text.size();
  for (size_t start = 0; start < raw;) {
    const size_t end = chunk.text.find('\n', start);
    std::string_view line = std::string_view(chunk.text).substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    size_t at = start;
    if (line.find('\r') != std::string_view::npos) {
      std::string kept(line);
      std::erase(kept, '\r');
      // Entries keep offsets, not views, since this append may move the text.
      at = chunk.text.size();
      chunk.text.append(kept);
      line = std::string_view(chunk.text).substr(at);
    }
    if (!line.empty()) {
      const std::optional<StorePlace> place = Locate(store_, line);
      chunk.entries.push_back(
          {at, line.size(), place ? place->relative.size() : 0, end + 1, place ? place->dir : -1});
    }
    start = end + 1;
  }
  std::unique_lock<std::mutex> lock(mu_);
  // Tested before adding, so one chunk may overshoot the bound, and one larger than the bound
  // still gets through.
  cv_.wait(lock, [this] { return detached_ || bytes_ < kMostBytes; });
  if (detached_) return;
  bytes_ += BytesOf(chunk);
  chunks_.push_back(std::move(chunk));
  cv_.notify_all();
}

void ListFeed::End() {
  std::lock_guard<std::mutex> lock(mu_);
  ended_ = true;
  cv_.notify_all();
}

bool ListFeed::WaitFull() {
  std::unique_lock<std::mutex> lock(mu_);
  // An ended walk wins over a full feed. Detach() does not end this wait.
  cv_.wait(lock, [this] { return ended_ || bytes_ >= kMostBytes; });
  return !ended_;
}

bool ListFeed::Next(std::string_view* path, std::optional<StorePlace>* place) {
  while (next_ == taking_.entries.size()) {  // a chunk of blank lines has none
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [this] { return ended_ || detached_ || !chunks_.empty(); });
    if (detached_ || chunks_.empty()) return false;
    // Must precede the move, which empties the chunk being measured.
    bytes_ -= BytesOf(chunks_.front());
    taking_ = std::move(chunks_.front());
    chunks_.pop_front();
    next_ = 0;
    cv_.notify_all();  // room for the walk
  }
  const Entry& e = taking_.entries[next_++];
  *path = std::string_view(taking_.text).substr(e.start, e.size);
  if (e.dir >= 0)
    place->emplace(StorePlace{e.dir, path->substr(e.size - e.relative)});
  else
    place->reset();
  // Counts dropped carriage returns too: base 100 and "/b/0/x\r\n" give 108.
  resume_ = taking_.base + e.end;
  return true;
}

uint64_t ListFeed::Detach() {
  std::lock_guard<std::mutex> lock(mu_);
  detached_ = true;
  chunks_.clear();
  bytes_ = 0;
  // Ends the views Next() gave last; resume_ stays, 0 if nothing was taken.
  taking_ = Chunk();
  next_ = 0;
  cv_.notify_all();
  return resume_;
}

Status FeedingFile::Append(std::string_view data) {
  Status s = file_->Append(data);
  // File first, so the feed never runs ahead of it. This may block while the feed is full.
  if (s.ok()) feed_->Push(data);
  return s;
}

void ListHold::Put(std::string_view text, Shown shown) {
  if (!holding_) {
    out_->Put(text, shown);
    return;
  }
  if (out_->Shows(shown)) held_.Add(text, shown);
}

void ListHold::Flush() {
  if (!holding_) out_->Flush();
}

bool ListHold::AtLineStart() const { return held_.AtLineStart().value_or(out_->AtLineStart()); }

void ListHold::Release() {
  holding_ = false;
  held_.PutOn(out_);
  held_.Clear();
}

void ListHold::Discard() {
  holding_ = false;
  held_.Clear();
}

}  // namespace qorva
