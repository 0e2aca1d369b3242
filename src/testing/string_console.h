// A console that keeps what was written, for tests.
#pragma once

#include <string>
#include <string_view>

#include "platform/console.h"

namespace qorva {

class StringConsole : public Console {
 public:
  void Write(std::string_view text) override { text_.append(text); }
  void Flush() override {}
  bool AtLineStart() const override { return text_.empty() || text_.back() == '\n'; }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

}  // namespace qorva
