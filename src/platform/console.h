// The console: what the operator sees while a run goes on, buffered, flushed on demand.
#pragma once

#include <string>
#include <string_view>

namespace qorva {

class Console {
 public:
  virtual ~Console() = default;
  // Queues `text` for the console; line breaks are plain LF.
  virtual void Write(std::string_view text) = 0;
  // Hands everything queued to the terminal (before the hook runs, and at the end).
  virtual void Flush() = 0;
  // True when nothing was written yet or the last text ended with a line break.
  virtual bool AtLineStart() const = 0;
};

// `text` made safe to show on a terminal: control bytes (C0, DEL, and C1 whether raw or
// encoded as UTF-8) become "\ooo" octal escapes of their bytes, so that a file name can
// neither move the cursor nor start an escape sequence. Everything else, valid UTF-8 and
// other bytes, is kept.
std::string ForTerminal(std::string_view text);

// A notice of our own on a line to itself, so that the counter display around it stays
// readable. The names in it are shown through ForTerminal().
inline void Notice(Console& console, std::string_view text) {
  console.Write("\n");
  console.Write(ForTerminal(text));
  console.Write("\n");
}

}  // namespace qorva
