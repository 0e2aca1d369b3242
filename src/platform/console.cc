/*
 * Turns the texts of a run into the bytes that a terminal or a pair of plain streams gets. For a
 * terminal ConsoleView passes text straight through; otherwise it gathers text into one pending
 * line per stream, handed on only when a line break or EndLines() completes it. HeldText keeps
 * texts with their Shown value, so that PutOn() can replay them through Put() later. ForTerminal()
 * stands apart from both: it has to be applied to names before the text is put, as Notice() does.
 */
#include "platform/console.h"

#include <string>

namespace qorva {
namespace {

// The length of the well-formed UTF-8 sequence at the start of `s`, or 0.
size_t Utf8Length(std::string_view s) {
  auto at = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  auto cont = [&](size_t i, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
    return i < s.size() && at(i) >= lo && at(i) <= hi;
  };
  // `s` must not be empty, as this byte is read without a check. The later ones go through cont(),
  // which is false past the end, so a cut sequence gives 0.
  unsigned char b = at(0);
  if (b >= 0xC2 && b <= 0xDF) return cont(1) ? 2 : 0;
  if (b >= 0xE0 && b <= 0xEF) {
    // Shuts out overlong forms (E0 80 80) and surrogates: ED A0 80 fails because A0 is above 9F.
    unsigned char lo = b == 0xE0 ? 0xA0 : 0x80, hi = b == 0xED ? 0x9F : 0xBF;
    return cont(1, lo, hi) && cont(2) ? 3 : 0;
  }
  if (b >= 0xF0 && b <= 0xF4) {
    // Below F0 90 three bytes would do; above F4 8F lies nothing, U+10FFFF being the last
    // character.
    unsigned char lo = b == 0xF0 ? 0x90 : 0x80, hi = b == 0xF4 ? 0x8F : 0xBF;
    return cont(1, lo, hi) && cont(2) && cont(3) ? 4 : 0;
  }
  return 0;
}

void AppendOctal(std::string* out, unsigned char b) {
  const char digits[] = {'\\', static_cast<char>('0' + (b >> 6)),
                         static_cast<char>('0' + ((b >> 3) & 7)), static_cast<char>('0' + (b & 7))};
  out->append(digits, sizeof digits);
}

}  // namespace

void ConsoleView::Lines::Add(std::string_view text, std::string* to) {
  for (char c : text) {
    if (c != '\n') {
      line.push_back(c);
      continue;
    }
    End(to);
  }
}

void ConsoleView::Lines::End(std::string* to) {
  // A line of blanks alone is dropped, its break included; only spaces count as blanks, not tabs.
  size_t end = line.find_last_not_of(' ');
  if (end != std::string::npos) {
    to->append(line, 0, end + 1);
    to->push_back('\n');
  }
  line.clear();
}

void ConsoleView::Put(std::string_view text, Shown shown, std::string* out, std::string* err) {
  if (text.empty()) return;
  if (style_ == ConsoleStyle::kTerminal) {
    if (shown == Shown::kPlainOnly) return;
    // Failures land here too: a terminal gets everything on `out`, and `err` is left alone.
    out->append(text);
    terminal_at_line_start_ = text.back() == '\n';
    return;
  }
  switch (shown) {
    case Shown::kOnTerminal:
      return;
    case Shown::kFailure:
      err_lines_.Add(text, err);
      return;
    case Shown::kAlways:
    case Shown::kPlainOnly:
      out_lines_.Add(text, out);
      return;
  }
}

void ConsoleView::EndLines(std::string* out, std::string* err) {
  if (style_ == ConsoleStyle::kTerminal) return;
  out_lines_.End(out);
  err_lines_.End(err);
}

bool ConsoleView::AtLineStart() const {
  // Pending blanks count as a line in progress, even though End() would drop them.
  return style_ == ConsoleStyle::kTerminal ? terminal_at_line_start_ : out_lines_.line.empty();
}

void HeldText::Add(std::string_view text, Shown shown) {
  if (text.empty()) return;
  // Neighbours shown alike share a piece. With empty texts turned away above, no piece is empty,
  // which back() in AtLineStart() relies on.
  if (pieces_.empty() || pieces_.back().shown != shown) pieces_.push_back(Piece{shown, ""});
  pieces_.back().text.append(text);
  bytes_ += text.size();
}

void HeldText::PutOn(Console* out) const {
  for (const Piece& piece : pieces_) out->Put(piece.text, piece.shown);
}

std::optional<bool> HeldText::AtLineStart() const {
  for (auto piece = pieces_.rbegin(); piece != pieces_.rend(); ++piece)
    if (piece->shown == Shown::kAlways) return piece->text.back() == '\n';
  return std::nullopt;
}

void HeldText::Clear() {
  pieces_.clear();
  pieces_.shrink_to_fit();
  bytes_ = 0;
}

namespace {

// True for the `n` bytes at the start of `s` (one UTF-8 character) when they encode a
// bidirectional control: U+061C, U+200E and U+200F, U+202A to U+202E, U+2066 to U+2069.
// Raw on a terminal they turn the text after them round, so that a name can show as
// another (a right-to-left override makes "txt.exe" of "exe.txt").
bool IsBidiControl(std::string_view s, size_t n) {
  auto at = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  if (n == 2) return at(0) == 0xD8 && at(1) == 0x9C;
  if (n != 3 || at(0) != 0xE2) return false;
  if (at(1) == 0x80) return at(2) == 0x8E || at(2) == 0x8F || (at(2) >= 0xAA && at(2) <= 0xAE);
  return at(1) == 0x81 && at(2) >= 0xA6 && at(2) <= 0xA9;
}

}  // namespace

std::string ForTerminal(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    unsigned char b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      if (b < 0x20 || b == 0x7F)
        AppendOctal(&out, b);
      else
        out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    // When n is 0 the byte is handled alone and n becomes 1, so the loop moves on: of a cut E2 82,
    // E2 is kept and 82 becomes \202.
    size_t n = Utf8Length(text.substr(i));
    if (n == 2 && b == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
      AppendOctal(&out, b);  // U+0080 to U+009F: the C1 controls
      AppendOctal(&out, static_cast<unsigned char>(text[i + 1]));
    } else if (n > 0 && IsBidiControl(text.substr(i), n)) {
      for (size_t k = 0; k < n; ++k) AppendOctal(&out, static_cast<unsigned char>(text[i + k]));
    } else if (n > 0) {
      out.append(text.substr(i, n));
    } else if (b < 0xA0) {
      AppendOctal(&out, b);  // a raw C1 control
      n = 1;
    } else {
      out.push_back(static_cast<char>(b));
      n = 1;
    }
    i += n;
  }
  return out;
}

}  // namespace qorva
