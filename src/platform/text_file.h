// Text-mode files. Reading drops every carriage return and ends the data at a Ctrl-Z;
// writing turns each line feed into CR LF. Both are buffered.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/file_system.h"

namespace qorva {

class TextReader {
 public:
  // Reads from `file`, which must outlive the reader (or the next Reset).
  explicit TextReader(SequentialFile* file = nullptr) { Reset(file); }

  // Starts over on another file, keeping the buffer.
  void Reset(SequentialFile* file);

  // The next character without consuming it, or -1 when the data has ended. Finding the
  // end is what sets the end-of-file indicator.
  int Peek() {
    if (pos_ < len_ && buf_[pos_] != '\r') return static_cast<unsigned char>(buf_[pos_]);
    return PeekSlow();
  }
  // Consumes and returns the next character, or -1 at the end.
  int Get() {
    int c = Peek();
    if (c >= 0) ++pos_;
    return c;
  }
  // The characters buffered from the read position on, up to the next carriage return
  // (empty at the end of the data). Nothing is consumed; see Skip().
  std::string_view Available();
  // Consumes the first `n` characters of Available().
  void Skip(size_t n) { pos_ += n; }
  // Consumes and returns Available(); for copying the rest of a file quickly.
  std::string_view NextRun() {
    std::string_view run = Available();
    pos_ += run.size();
    return run;
  }

  // The end-of-file indicator: set only by a read that found no more data.
  bool eof() const { return eof_; }
  // True once any data read since the last Reset() held a NUL byte; until then no text
  // taken from this reader can hold one.
  bool saw_nul() const { return saw_nul_; }
  // The first read error met; the data counts as ended from there on.
  const Status& status() const { return status_; }

 private:
  bool Fill();
  int PeekSlow();

  static constexpr size_t kFirstFill = 512;  // a whole typical header in one read
  static constexpr size_t kLaterFill = 64 * 1024;
  SequentialFile* file_ = nullptr;
  std::unique_ptr<char[]> buf_;
  size_t cap_ = 0, pos_ = 0, len_ = 0, next_fill_ = kFirstFill;
  size_t next_cr_ = 0;  // where the next carriage return at or after pos_ lies (or len_)
  bool ended_ = false, eof_ = false, saw_nul_ = false;
  Status status_;
};

class TextWriter {
 public:
  // Writes to `file`, which the writer owns, ending lines with `line_break` (CR LF, as
  // the station's files have them, unless told otherwise).
  explicit TextWriter(std::unique_ptr<WritableFile> file, std::string_view line_break = "\r\n")
      : file_(std::move(file)), line_break_(line_break) {}
  ~TextWriter();

  // Queues `text`, each "\n" becoming the line break. After a failure nothing more is
  // written.
  void Write(std::string_view text);
  // Queues the parts of one line, none of which holds a line feed, and its line break.
  void WriteLine(std::string_view a, std::string_view b) {
    if (!status_.ok()) return;
    buffer_.append(a).append(b).append(line_break_);
    if (buffer_.size() >= kFlushAt) Flush();
  }
  // Writes out what is queued; returns the first failure so far.
  Status Flush();
  // Writes out what is queued and puts the file on disk; returns the first failure so far.
  Status Sync();
  // Writes out what is queued and closes the file; returns the first failure of all.
  Status Close();
  // The first failure so far.
  const Status& status() const { return status_; }

  // Writes out what is queued and remembers where the file then ends, for Rollback();
  // returns the first failure so far.
  Status Mark();
  // Goes back to the last Mark(): what was queued or written since is gone from the
  // buffer and the file, and so is any failure met since. Returns the outcome.
  Status Rollback();

 private:
  static constexpr size_t kFlushAt = 64 * 1024;
  std::unique_ptr<WritableFile> file_;
  const std::string line_break_;
  std::string buffer_;
  uint64_t appended_ = 0;  // what the file took
  uint64_t mark_ = 0;
  Status status_;
};

}  // namespace qorva
