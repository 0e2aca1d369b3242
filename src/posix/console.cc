// The console on standard output, and standard error for what ends a run.
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "posix/posix.h"

namespace qorva {
namespace {

void WriteAll(int fd, std::string* buffer) {
  size_t done = 0;
  while (done < buffer->size()) {
    ssize_t n = ::write(fd, buffer->data() + done, buffer->size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  buffer->clear();
}

class StdoutConsole : public Console {
 public:
  explicit StdoutConsole(ConsoleStyle style) : view_(style) {}
  ~StdoutConsole() override { Flush(); }

  void Put(std::string_view text, Shown shown) override {
    view_.Put(text, shown, &out_, &err_);
    // A plain console's lines are few and go to a log as they come.
    if (out_.size() >= kFlushAt || !err_.empty() ||
        (view_.style() == ConsoleStyle::kPlain && !out_.empty()))
      Send();
  }

  bool AtLineStart() const override { return view_.AtLineStart(); }
  bool Shows(Shown shown) const override { return view_.Shows(shown); }

  void Flush() override {
    view_.EndLines(&out_, &err_);
    Send();
  }

 private:
  // Standard output first: what led up to a failure stands before it in a shared log.
  void Send() {
    WriteAll(1, &out_);
    WriteAll(2, &err_);
  }

  static constexpr size_t kFlushAt = 16 * 1024;
  ConsoleView view_;
  std::string out_, err_;
};

}  // namespace

ConsoleStyle ChooseConsoleStyle(const char* setting, std::string* problem) {
  if (setting && *setting) {
    if (::strcasecmp(setting, "terminal") == 0) return ConsoleStyle::kTerminal;
    if (::strcasecmp(setting, "plain") == 0) return ConsoleStyle::kPlain;
    *problem =
        std::string("QORVA_CONSOLE=") + setting + " is not understood: it takes terminal or plain";
  }
  return ::isatty(1) ? ConsoleStyle::kTerminal : ConsoleStyle::kPlain;
}

std::unique_ptr<Console> NewStdoutConsole(ConsoleStyle style) {
  return std::make_unique<StdoutConsole>(style);
}

}  // namespace qorva
