// The console: what the operator sees while a run goes on, buffered, flushed on demand.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qorva {

// Which consoles show a text.
enum class Shown {
  kAlways,      // what lasts: the banner, the lines, the notices
  kOnTerminal,  // what a terminal redraws in place: the counter, its backspaces, the flashes
  kPlainOnly,   // what a plain console says instead of that progress: the closing line
  kFailure,     // why the run ends with exit status 2: on standard error when plain
};

class Console {
 public:
  virtual ~Console() = default;
  // Queues `text` for the consoles that `shown` names; line breaks are plain LF.
  virtual void Put(std::string_view text, Shown shown) = 0;
  // Hands everything queued to the terminal (before the hook runs, and at the end).
  virtual void Flush() = 0;
  // True when nothing was written yet or the last text shown ended with a line break.
  virtual bool AtLineStart() const = 0;
  // False when this console never shows texts put as `shown`.
  virtual bool Shows(Shown) const { return true; }

  // Text that every console shows.
  void Write(std::string_view text) { Put(text, Shown::kAlways); }
  // Progress that only a terminal shows.
  void Transient(std::string_view text) { Put(text, Shown::kOnTerminal); }
};

// Console text kept to be put on a console later, in the order it came.
class HeldText {
 public:
  // Keeps `text`, to be put as `shown`.
  void Add(std::string_view text, Shown shown);
  // Puts everything kept on `out`, in order.
  void PutOn(Console* out) const;
  // Whether what is kept ends at the start of a line, by the last text that every console
  // shows; nothing when it holds no such text.
  std::optional<bool> AtLineStart() const;
  // How many bytes are kept.
  size_t bytes() const { return bytes_; }
  // Forgets what is kept, and the room it took.
  void Clear();

 private:
  struct Piece {
    Shown shown;
    std::string text;
  };
  std::vector<Piece> pieces_;
  size_t bytes_ = 0;
};

// The two forms of the console. A terminal gets the progress display, redrawn in place
// with backspaces. Anything else (a pipe, a file, a journal, cron's mail) gets plain
// lines: no progress, no empty lines, no trailing blanks, a closing line, and the reason
// for a failed run on standard error.
enum class ConsoleStyle { kTerminal, kPlain };

// What a console of one style shows of the texts of a run, as the bytes of its two
// streams. The plain form hands on only whole lines.
class ConsoleView {
 public:
  explicit ConsoleView(ConsoleStyle style) : style_(style) {}
  ConsoleStyle style() const { return style_; }
  // Appends what `text`, shown as `shown`, adds to standard output (`out`) and to
  // standard error (`err`).
  void Put(std::string_view text, Shown shown, std::string* out, std::string* err);
  // Plain: ends the lines in progress, so that whatever the hook prints starts on a line
  // of its own. A terminal's lines are left as they are.
  void EndLines(std::string* out, std::string* err);
  // True when standard output is at the start of a line.
  bool AtLineStart() const;
  // False when texts put as `shown` add nothing to either stream.
  bool Shows(Shown shown) const {
    return style_ == ConsoleStyle::kTerminal ? shown != Shown::kPlainOnly
                                             : shown != Shown::kOnTerminal;
  }

 private:
  // One plain stream: the line in progress.
  struct Lines {
    std::string line;
    void Add(std::string_view text, std::string* to);
    void End(std::string* to);
  };
  ConsoleStyle style_;
  bool terminal_at_line_start_ = true;
  Lines out_lines_, err_lines_;
};

// `text` made safe to show on a terminal: control bytes (C0, DEL, and C1 whether raw or
// encoded as UTF-8) and the bidirectional controls (U+061C, U+200E, U+200F, U+202A to
// U+202E, U+2066 to U+2069) become "\ooo" octal escapes of their bytes, so that a file
// name can neither move the cursor, nor start an escape sequence, nor turn the text after
// it round. Everything else, valid UTF-8 and other bytes, is kept.
std::string ForTerminal(std::string_view text);

// A notice of our own on a line to itself, so that the counter display around it stays
// readable. The names in it are shown through ForTerminal().
inline void Notice(Console& console, std::string_view text) {
  console.Write("\n");
  console.Write(ForTerminal(text));
  console.Write("\n");
}

// A notice, as Notice() shows it, of why the run ends with exit status 2.
inline void FailureNotice(Console& console, std::string_view text) {
  console.Put("\n", Shown::kFailure);
  console.Put(ForTerminal(text), Shown::kFailure);
  console.Put("\n", Shown::kFailure);
}

}  // namespace qorva
