#include "scan/list_feed.h"

#include <algorithm>
#include <cstring>

namespace qorva {

void ListFeed::Push(std::string_view data) {
  if (data.empty()) return;
  std::unique_lock<std::mutex> lock(mu_);
  cv_.wait(lock, [this] { return detached_ || bytes_ < kMostBytes; });
  if (detached_) return;
  chunks_.emplace_back(data);
  bytes_ += data.size();
  cv_.notify_all();
}

void ListFeed::End() {
  std::lock_guard<std::mutex> lock(mu_);
  ended_ = true;
  cv_.notify_all();
}

bool ListFeed::WaitFull() {
  std::unique_lock<std::mutex> lock(mu_);
  cv_.wait(lock, [this] { return ended_ || bytes_ >= kMostBytes; });
  return !ended_;
}

Status ListFeed::Read(char* buf, size_t n, size_t* got) {
  *got = 0;
  std::unique_lock<std::mutex> lock(mu_);
  cv_.wait(lock, [this] { return ended_ || detached_ || !chunks_.empty(); });
  if (chunks_.empty()) return Status();
  const std::string& chunk = chunks_.front();
  *got = std::min(n, chunk.size() - pos_);
  std::memcpy(buf, chunk.data() + pos_, *got);
  pos_ += *got;
  given_ += *got;
  if (pos_ == chunk.size()) {
    bytes_ -= chunk.size();
    chunks_.pop_front();
    pos_ = 0;
    cv_.notify_all();  // room for the walk
  }
  return Status();
}

uint64_t ListFeed::Detach() {
  std::lock_guard<std::mutex> lock(mu_);
  detached_ = true;
  chunks_.clear();
  bytes_ = pos_ = 0;
  cv_.notify_all();
  return given_;
}

Status FeedingFile::Append(std::string_view data) {
  Status s = file_->Append(data);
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
