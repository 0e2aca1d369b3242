/*
 * Turns file bytes into text on reading, and queued text into file bytes on writing. The reader
 * holds one block at a time: Fill() replaces it and cuts it at a Ctrl-Z, while PeekSlow() and
 * Available() step over carriage returns in place. The writer gathers converted text in a buffer
 * that Flush() hands to the file, and its first failure sticks until Rollback() replaces it.
 */
#include "platform/text_file.h"

#include <cstring>

namespace qorva {

namespace {
constexpr char kCtrlZ = 0x1A;
}

void TextReader::Reset(SequentialFile* file) {
  file_ = file;
  pos_ = len_ = 0;
  next_cr_ = 1;
  next_fill_ = kFirstFill;
  ended_ = file == nullptr;
  eof_ = false;
  saw_nul_ = false;
  status_ = Status();
}

bool TextReader::Fill() {
  if (ended_) return false;
  // The old block is used up by the time this runs, so a larger buffer needs no copying.
  if (cap_ < next_fill_) {
    buf_.reset(new char[next_fill_]);
    cap_ = next_fill_;
  }
  size_t got = 0;
  Status s = file_->Read(buf_.get(), next_fill_, &got);
  next_fill_ = kLaterFill;
  pos_ = 0;
  len_ = got;
  next_cr_ = len_ + 1;  // not yet known
  if (!s.ok()) {
    status_ = s;
    ended_ = true;
    len_ = 0;
  } else if (got == 0) {
    ended_ = true;
  } else if (void* z = std::memchr(buf_.get(), kCtrlZ, got)) {
    len_ = static_cast<size_t>(static_cast<char*>(z) - buf_.get());
    ended_ = true;  // nothing from a Ctrl-Z on is data
  }
  // Runs after the cut at Ctrl-Z, so a NUL beyond it does not count.
  if (!saw_nul_ && len_ > 0 && std::memchr(buf_.get(), '\0', len_)) saw_nul_ = true;
  return len_ > 0;
}

int TextReader::PeekSlow() {
  // A block may hold nothing but carriage returns, so one fill is not always enough.
  for (;;) {
    while (pos_ < len_) {
      unsigned char c = static_cast<unsigned char>(buf_[pos_]);
      if (c != '\r') return c;
      ++pos_;
    }
    if (!Fill()) {
      eof_ = true;
      return -1;
    }
  }
}

std::string_view TextReader::Available() {
  if (Peek() < 0) return {};
  // Searches again only when the read position has passed the known carriage return or a fill has
  // made it unknown. For "ab\rcd" it is 2, then 5, the end, once "ab" is consumed.
  if (next_cr_ < pos_ || next_cr_ > len_) {
    const char* start = buf_.get() + pos_;
    const char* cr = static_cast<const char*>(std::memchr(start, '\r', len_ - pos_));
    next_cr_ = cr ? static_cast<size_t>(cr - buf_.get()) : len_;
  }
  return std::string_view(buf_.get() + pos_, next_cr_ - pos_);
}

TextWriter::~TextWriter() {
  if (file_) Close();
}

void TextWriter::Write(std::string_view text) {
  if (!status_.ok()) return;
  for (;;) {
    size_t nl = text.find('\n');
    if (nl == std::string_view::npos) {
      buffer_.append(text);
      break;
    }
    buffer_.append(text.substr(0, nl));
    buffer_.append(line_break_);
    text.remove_prefix(nl + 1);
  }
  if (buffer_.size() >= kFlushAt) Flush();
}

Status TextWriter::Flush() {
  if (status_.ok() && !buffer_.empty() && file_) {
    status_ = file_->Append(buffer_);
    if (status_.ok()) appended_ += buffer_.size();
  }
  // Dropped even when the append failed, so the same text is never sent twice.
  buffer_.clear();
  return status_;
}

Status TextWriter::Mark() {
  Flush();
  mark_ = appended_;
  return status_;
}

Status TextWriter::Rollback() {
  buffer_.clear();
  if (appended_ == mark_ && status_.ok()) return status_;
  // A write that failed may have left part of itself behind.
  status_ = file_ ? file_->Truncate(mark_) : Status();
  appended_ = mark_;
  return status_;
}

Status TextWriter::Sync() {
  Flush();
  if (status_.ok() && file_) status_ = file_->Sync();
  return status_;
}

Status TextWriter::Close() {
  Flush();
  if (file_) {
    Status s = file_->Close();
    // An earlier failure outranks one from closing.
    if (status_.ok()) status_ = s;
    file_.reset();
  }
  return status_;
}

}  // namespace qorva
