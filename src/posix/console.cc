// The console on standard output.
#include <unistd.h>

#include <cerrno>
#include <string>

#include "posix/posix.h"

namespace qorva {
namespace {

class StdoutConsole : public Console {
 public:
  ~StdoutConsole() override { Flush(); }

  void Write(std::string_view text) override {
    if (text.empty()) return;
    buffer_.append(text);
    at_line_start_ = text.back() == '\n';
    if (buffer_.size() >= kFlushAt) Flush();
  }

  bool AtLineStart() const override { return at_line_start_; }

  void Flush() override {
    size_t done = 0;
    while (done < buffer_.size()) {
      ssize_t n = ::write(1, buffer_.data() + done, buffer_.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    buffer_.clear();
  }

 private:
  static constexpr size_t kFlushAt = 16 * 1024;
  std::string buffer_;
  bool at_line_start_ = true;
};

}  // namespace

std::unique_ptr<Console> NewStdoutConsole() { return std::make_unique<StdoutConsole>(); }

}  // namespace qorva
