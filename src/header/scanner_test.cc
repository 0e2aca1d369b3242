/*
 * Runs Scan over literal inputs and checks the completed count, the written bits, the stored
 * values, the end-of-data flag and the next unread character. Targets start with marker values, so
 * one the scan did not reach can be told from one that received an empty text. The text and number
 * tables run twice, with large reads and with one byte per read, because a word or number may then
 * span several reads.
 */
#include "header/scanner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "testing/fake_file_system.h"

namespace qorva {
namespace {

// A text stream over `data`.
struct Input {
  explicit Input(std::string data, size_t chunk = 1 << 20) : file(std::move(data), chunk) {}
  // Declared before the reader that points to it: members are built in this order and destroyed in
  // reverse, so the file outlives the reader.
  StringFile file;
  TextReader in{&file};
};

// Whole reads and one byte per read must scan the same.
constexpr size_t kChunks[] = {1 << 20, 1};

// Differs from any byte and from the -1 that the tables use for the end, so it cannot hide a real
// expectation.
constexpr int kAny = -2;  // the next character is not checked

const std::string kOld = "old";

TEST(ScannerTest, TextConversions) {
  struct Case {
    const char* name;
    std::string data;
    const char* format;
    // Counts completed conversions only. An empty set sets its bit in `written` without being
    // counted, so the two can disagree.
    int count;
    std::vector<std::string> want;  // the first targets; the others must keep kOld
    uint32_t written;
    bool eof;
    int next;
  };
  const std::string x32767(32767, 'x');
  // For ":x" both sets stop at the colon and store empty texts, then the word takes ":x": count 1,
  // written 0b111. For "\n" the empty set is written but nothing completes before the end, hence
  // -1 together with 0b1. Data holding a NUL is built with an explicit length, since it would
  // otherwise stop there. "\x1A" is a literal of its own where a hex digit follows, because the
  // escape would swallow that digit.
  const Case cases[] = {
      {"blank skips white space across lines",
       "one \t\n\v\f two rest",
       "%s %s",
       2,
       {"one", "two"},
       0b11,
       false,
       ' '},
      {"blank matches an empty run", "ab:cd", "%[^:] %[^\n]", 2, {"ab", ":cd"}, 0b11, true, -1},
      {"blank meeting the end ends the scan", "one  \n ", "%s %s", 1, {"one"}, 0b1, true, -1},
      {"one word then the end", "one", "%s %s", 1, {"one"}, 0b1, true, -1},
      {"targets not reached keep their values", "a b", "%s %s %s", 2, {"a", "b"}, 0b11, true, -1},
      {"%s skips white space first", " \n\tword next", "%s", 1, {"word"}, 0b1, false, ' '},
      {"%s stops at a line break, end still clear", "ab\n", "%s", 1, {"ab"}, 0b1, false, '\n'},
      {"%s on white space only", " \n ", "%s", -1, {}, 0, true, -1},
      {"%s on no data", "", "%s", -1, {}, 0, true, -1},
      {"trailing blank eats white space", "ab \n cd", "%s ", 1, {"ab"}, 0b1, false, 'c'},
      {"trailing blank up to the end", "ab\n", "%s ", 1, {"ab"}, 0b1, true, -1},
      {"%[^:] runs across lines", "ab\ncd:ef", "%[^:]", 1, {"ab\ncd"}, 0b1, false, ':'},
      {"a NUL ends a stored word",
       std::string("ab\0cd ef", 8),
       "%s %s",
       2,
       {"ab", "ef"},
       0b11,
       true,
       -1},
      {"a NUL ends a stored set", std::string("x\0y:z", 5), "%[^:]", 1, {"x"}, 0b1, false, ':'},
      {"a set that starts with a NUL is taken, and stores nothing",
       std::string("\0y\nz", 4),
       "%[^\n] %s",
       2,
       {"", "z"},
       0b11,
       true,
       -1},
      {"%[^:] skips nothing first", "  ab:", "%[^:]", 1, {"  ab"}, 0b1, false, ':'},
      {"%[^:] runs to the end", "abc", "%[^:]", 1, {"abc"}, 0b1, true, -1},
      {"%[^\\n] takes the rest of the line",
       "  a b\t c \nnext",
       "%[^\n]",
       1,
       {"  a b\t c "},
       0b1,
       false,
       '\n'},
      {"empty %[^:] lets the scan go on",
       ":rest\nmore",
       "%[^:] %[^\n]",
       1,
       {"", ":rest"},
       0b11,
       false,
       '\n'},
      {"empty %[^\\n] then a word on the next line",
       "\nword rest",
       "%[^\n] %s",
       1,
       {"", "word"},
       0b11,
       false,
       ' '},
      {"one word, then the next line without its indent",
       "word\n \t title text \nnext",
       "%s %[^\n]",
       2,
       {"word", "title text "},
       0b11,
       false,
       '\n'},
      {"empty sets in a row", ":x", "%[^:]%[^:]%s", 1, {"", "", ":x"}, 0b111, true, -1},
      {"empty set, then the end", "\n", "%[^\n] %s", -1, {""}, 0b1, true, -1},
      {"set at the end of the data keeps its target", "abc", "%s%[^\n]", 1, {"abc"}, 0b1, true, -1},
      {"set on no data", "", "%[^\n]", -1, {}, 0, true, -1},
      {"%s takes at most 32767", x32767 + "xxxxx", "%s%s", 2, {x32767, "xxxxx"}, 0b11, true, -1},
      {"%s of exactly 32767", x32767 + " y", "%s", 1, {x32767}, 0b1, false, ' '},
      {"set takes at most 32767",
       std::string(40000, 'a') + "\nz",
       "%[^\n]%[^\n]",
       2,
       {std::string(32767, 'a'), std::string(40000 - 32767, 'a')},
       0b11,
       false,
       '\n'},
      {"carriage returns are dropped",
       "a\rb\r\n\r\rcd",
       "%[^\n] %s",
       2,
       {"ab", "cd"},
       0b11,
       true,
       -1},
      {"Ctrl-Z ends a word", "one\x1A two three", "%s %s", 1, {"one"}, 0b1, true, -1},
      {"Ctrl-Z ends a line",
       "ab\x1A"
       "cd\nef",
       "%[^\n]",
       1,
       {"ab"},
       0b1,
       true,
       -1},
      {"Ctrl-Z first",
       "\x1A"
       "abc",
       "%s",
       -1,
       {},
       0,
       true,
       -1},
  };
  for (const Case& c : cases) {
    for (size_t chunk : kChunks) {
      SCOPED_TRACE(std::string(c.name) + ", chunk " + std::to_string(chunk));
      Input input(c.data, chunk);
      // One target more than the longest format here has conversions, so the last must keep its
      // marker in each case.
      std::string t[4] = {kOld, kOld, kOld, kOld};
      ScanResult r = Scan(input.in, c.format, {&t[0], &t[1], &t[2], &t[3]});
      EXPECT_EQ(r.count, c.count);
      EXPECT_EQ(r.written, c.written);
      for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(t[i], i < c.want.size() ? c.want[i] : kOld) << "target " << i;
      }
      // Has to be checked before the Get below, since reading at the end can itself set the flag.
      // "ab\n" shows the difference: the word stops at the line break and the flag is still clear.
      EXPECT_EQ(input.in.eof(), c.eof);
      EXPECT_EQ(input.in.Get(), c.next);
    }
  }
}

TEST(ScannerTest, Numbers) {
  struct Case {
    std::string data;
    const char* format;
    int count;
    int16_t a, b;
    uint32_t written;
    bool eof;
    int next;
  };
  // Not the expected result of any conversion below, so it marks a target that was left alone.
  constexpr int16_t kOldNumber = 1234;
  // The low 16 bits are read as a signed number: 70000 - 65536 = 4464, and 99999 - 131072 =
  // -31073. For 99999999999 the tenth digit passes the 32-bit limit; the clamped 2147483647 ends
  // in 16 one bits, giving -1, and the last 9 is left for the second conversion. The negative
  // limit ends in 16 zero bits, giving 0. The 32767 zeros use up the first conversion's whole
  // allowance, so "12" goes to the second.
  const Case cases[] = {
      {"7", "%d", 1, 7, kOldNumber, 0b1, true, -1},
      {"7\n99", "%d", 1, 7, kOldNumber, 0b1, false, '\n'},
      {"7\n99", "%d %d", 2, 7, 99, 0b11, true, -1},
      {" \n\t-42x", "%d", 1, -42, kOldNumber, 0b1, false, 'x'},
      {"+15 ", "%d", 1, 15, kOldNumber, 0b1, false, ' '},
      {"1\r2", "%d", 1, 12, kOldNumber, 0b1, true, -1},
      {"32767 ", "%d", 1, 32767, kOldNumber, 0b1, false, ' '},
      {"32768 ", "%d", 1, -32768, kOldNumber, 0b1, false, ' '},
      {"65535 ", "%d", 1, -1, kOldNumber, 0b1, false, ' '},
      {"65536 ", "%d", 1, 0, kOldNumber, 0b1, false, ' '},
      {"70000 ", "%d", 1, 4464, kOldNumber, 0b1, false, ' '},
      {"99999 ", "%d", 1, -31073, kOldNumber, 0b1, false, ' '},
      {"-32769 ", "%d", 1, 32767, kOldNumber, 0b1, false, ' '},
      {"2147483646 ", "%d", 1, -2, kOldNumber, 0b1, false, ' '},
      {"-2147483646 ", "%d", 1, 2, kOldNumber, 0b1, false, ' '},
      // Too big for 32 bits: read up to the digit where it overflows, the rest stays.
      {"99999999999", "%d%d", 2, -1, 9, 0b11, true, -1},
      {"-99999999999", "%d%d", 2, 0, 9, 0b11, true, -1},
      {std::string(32767, '0') + "12", "%d%d", 2, 0, 12, 0b11, true, -1},
      {"abc", "%d", 0, kOldNumber, kOldNumber, 0, false, 'a'},
      {"-x", "%d %d", 0, kOldNumber, kOldNumber, 0, false, kAny},
      {"", "%d", -1, kOldNumber, kOldNumber, 0, true, -1},
      {"  \n", "%d", -1, kOldNumber, kOldNumber, 0, true, -1},
      {"\x1A"
       "7",
       "%d", -1, kOldNumber, kOldNumber, 0, true, -1},
  };
  for (const Case& c : cases) {
    for (size_t chunk : kChunks) {
      // Shortened for the failure message, as one case is over 32000 characters long.
      const std::string start = c.data.substr(0, 20);
      SCOPED_TRACE("\"" + start + "\" " + c.format + ", chunk " + std::to_string(chunk));
      Input input(c.data, chunk);
      int16_t a = kOldNumber, b = kOldNumber;
      ScanResult r = Scan(input.in, c.format, {&a, &b});
      EXPECT_EQ(r.count, c.count);
      EXPECT_EQ(r.written, c.written);
      EXPECT_EQ(a, c.a);
      EXPECT_EQ(b, c.b);
      EXPECT_EQ(input.in.eof(), c.eof);
      // For "-x" the sign is already consumed when the conversion fails, and the table leaves the
      // position after it open.
      if (c.next != kAny) {
        EXPECT_EQ(input.in.Get(), c.next);
      }
    }
  }
}

TEST(ScannerTest, CharactersAndMixedTargets) {
  struct Case {
    std::string data;
    const char* format;  // conversions in the order %c, then text
    int count;
    char c;
    std::string s;
    uint32_t written;
    bool eof;
    int next;
  };
  // "%c" skips no white space, so " x" yields the blank itself, while the blank in " %c" skips
  // ahead to the x. Taking the single "a" leaves the end flag clear, although the next Get returns
  // -1; a word has to look for its end and would set the flag.
  const Case cases[] = {
      {" x", "%c", 1, ' ', kOld, 0b1, false, 'x'},
      {"\r\nY", "%c", 1, '\n', kOld, 0b1, false, 'Y'},
      // The last character taken by %c does not look past it.
      {"a", "%c", 1, 'a', kOld, 0b1, false, -1},
      {"", "%c", -1, '?', kOld, 0, true, -1},
      {"\x1A"
       "a",
       "%c", -1, '?', kOld, 0, true, -1},
      {" \n\tx", " %c", 1, 'x', kOld, 0b1, false, -1},
      {"B From: G4ABC", "%c%[^:]", 2, 'B', " From", 0b11, false, ':'},
      {"Y 123 ALL", "%c %s", 2, 'Y', "123", 0b11, false, ' '},
      {"Y", "%c %s", 1, 'Y', kOld, 0b1, true, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("\"" + c.data + "\" " + c.format);
    Input input(c.data);
    // No case expects "?" to be read, so finding it means that the target was not written.
    char ch = '?';
    std::string s = kOld;
    // Formats with a single conversion leave the text target unused, and it must then still hold
    // its marker.
    ScanResult r = Scan(input.in, c.format, {&ch, &s});
    EXPECT_EQ(r.count, c.count);
    EXPECT_EQ(r.written, c.written);
    EXPECT_EQ(ch, c.c);
    EXPECT_EQ(s, c.s);
    EXPECT_EQ(input.in.eof(), c.eof);
    EXPECT_EQ(input.in.Get(), c.next);
  }
}

TEST(ScannerTest, EmptySetBeforeCharacterTakesTheColon) {
  Input input(":G4ABC");
  std::string s = kOld;
  char ch = '?';
  // This pair opens the labelled header format. Under the usual rules the empty set would be a
  // matching failure and end the scan with `ch` untouched. Here it stores an empty text, and "%c"
  // takes the colon, which leaves G as the next character.
  ScanResult r = Scan(input.in, "%[^:] %c", {&s, &ch});
  EXPECT_EQ(r.count, 1);
  EXPECT_EQ(r.written, 0b11u);
  EXPECT_EQ(s, "");
  EXPECT_EQ(ch, ':');
  EXPECT_EQ(input.in.Get(), 'G');
}

TEST(ScannerTest, StreamThatFailedToOpenWritesNothing) {
  // A reader without a file behaves like one at the end of its data: the first conversion ends the
  // scan, giving -1 and no written bits.
  TextReader in(nullptr);
  std::string s = kOld;
  char ch = '?';
  ScanResult r = Scan(in, "%c%s", {&ch, &s});
  EXPECT_EQ(r.count, -1);
  EXPECT_EQ(r.written, 0u);
  EXPECT_EQ(ch, '?');
  EXPECT_EQ(s, kOld);
}

}  // namespace
}  // namespace qorva
