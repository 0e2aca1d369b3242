// A console that keeps what was written, for tests.
#pragma once

#include <string>
#include <string_view>

#include "platform/console.h"

namespace qorva {

class StringConsole : public Console {
 public:
  explicit StringConsole(ConsoleStyle style = ConsoleStyle::kTerminal) : view_(style) {}
  void Put(std::string_view text, Shown shown) override {
    view_.Put(text, shown, &text_, &errors_);
  }
  void Flush() override { view_.EndLines(&text_, &errors_); }
  bool AtLineStart() const override { return view_.AtLineStart(); }
  bool Shows(Shown shown) const override { return view_.Shows(shown); }
  // What standard output got, and standard error.
  const std::string& text() const { return text_; }
  const std::string& errors() const { return errors_; }

 private:
  ConsoleView view_;
  std::string text_, errors_;
};

}  // namespace qorva
