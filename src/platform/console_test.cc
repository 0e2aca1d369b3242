#include "platform/console.h"

#include <gtest/gtest.h>

#include "testing/string_console.h"

namespace qorva {
namespace {

TEST(ForTerminalTest, ControlBytesAreEscapedAndTextIsKept) {
  struct Case {
    std::string in, shown;
  };
  const Case cases[] = {
      {"bulls/0/2001", "bulls/0/2001"},
      {"a\x1b[2Jb", "a\\033[2Jb"},
      {std::string("nul\0x", 5), "nul\\000x"},
      {"\t\n\r\b\x7f", "\\011\\012\\015\\010\\177"},
      {"back\\slash ~", "back\\slash ~"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\xbb", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\xbb"},
      {"csi\xc2\x9b"
       "31m",
       "csi\\302\\23331m"},  // U+009B, the C1 CSI, in UTF-8
      {"raw\x9b"
       "31m",
       "raw\\23331m"},                               // the same control as one raw byte
      {"latin\xe9 \xff\xfe", "latin\xe9 \xff\xfe"},  // not UTF-8, but no control either
      {"cut \xe2\x82", "cut \xe2\\202"},             // a cut sequence: its 0x82 alone is C1
      {"\xed\xa0\x80", "\xed\xa0\\200"},  // an encoded surrogate is no UTF-8; 0x80 alone is C1
      // The bidirectional controls, which turn what follows round: U+202E makes a name
      // ending in "txt.exe" read as "exe.txt".
      {"evil\xe2\x80\xaetxt.exe", "evil\\342\\200\\256txt.exe"},
      {"\xd8\x9c\xe2\x80\x8e\xe2\x80\x8f\xe2\x80\xaa\xe2\x81\xa6\xe2\x81\xa9",
       "\\330\\234\\342\\200\\216\\342\\200\\217\\342\\200\\252\\342\\201\\246\\342\\201\\251"},
      // Their neighbours are text: U+200D (the joiner in emoji), U+202F, U+2065, U+206A.
      {"\xe2\x80\x8d\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa",
       "\xe2\x80\x8d\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ForTerminal(c.in), c.shown) << ::testing::PrintToString(c.in);
}

TEST(ForTerminalTest, NoticesShowNamesEscaped) {
  StringConsole console;
  Notice(console, "Skipped, cannot read /st/bulls/0/\x1b]0;x\x07: Permission denied");
  EXPECT_EQ(console.text(),
            "\nSkipped, cannot read /st/bulls/0/\\033]0;x\\007: Permission denied\n");
}

// What a scan writes, as each console shows it.
TEST(ConsoleViewTest, TerminalAndPlainShowTheSameRun) {
  struct Piece {
    const char* text;
    Shown shown;
  };
  const Piece run[] = {
      {"\nTarnquist:  ", Shown::kAlways},
      {"\nHKEEP Day Limit => 30", Shown::kAlways},
      {"\n", Shown::kPlainOnly},
      {"Building File List...", Shown::kAlways},
      {"\b\b\b   ", Shown::kOnTerminal},
      {"\nSearching Bulletins ", Shown::kAlways},
      {"1", Shown::kOnTerminal},
      {" Found & Deleting\b\b  \b\b", Shown::kOnTerminal},
      {"\nDelete failed: a\n", Shown::kAlways},
      {"\b", Shown::kOnTerminal},
      {"\nCannot read the bulletin list b\n", Shown::kFailure},
      {"\nHKEEP: 1 read, 0 deleted\n", Shown::kPlainOnly},
  };
  std::string terminal_out, terminal_err, plain_out, plain_err;
  ConsoleView terminal(ConsoleStyle::kTerminal), plain(ConsoleStyle::kPlain);
  for (const Piece& p : run) {
    terminal.Put(p.text, p.shown, &terminal_out, &terminal_err);
    plain.Put(p.text, p.shown, &plain_out, &plain_err);
  }
  EXPECT_EQ(terminal_out,
            "\nTarnquist:  \nHKEEP Day Limit => 30Building File List...\b\b\b   \nSearching "
            "Bulletins 1 Found & Deleting\b\b  \b\b\nDelete failed: a\n\b\nCannot read the "
            "bulletin list b\n");
  EXPECT_EQ(terminal_err, "");
  EXPECT_TRUE(terminal.AtLineStart());
  // Whole lines only: no progress, no blank line, no trailing blank; the failure on its own.
  EXPECT_EQ(plain_out,
            "Tarnquist:\nHKEEP Day Limit => 30\nBuilding File List...\nSearching Bulletins\n"
            "Delete failed: a\nHKEEP: 1 read, 0 deleted\n");
  EXPECT_EQ(plain_err, "Cannot read the bulletin list b\n");
  EXPECT_TRUE(plain.AtLineStart());
}

// Before the hook runs the console is flushed: a plain line in progress is ended, so that
// what the hook prints stands on a line of its own. A terminal's line is left open.
TEST(ConsoleViewTest, EndLinesEndsOnlyPlainLines) {
  StringConsole plain(ConsoleStyle::kPlain), terminal;
  for (Console* c : {static_cast<Console*>(&plain), static_cast<Console*>(&terminal)}) {
    c->Write("\nTarnquist:  ");
    c->Put("\nbusy", Shown::kFailure);
    EXPECT_FALSE(c->AtLineStart());
    c->Flush();
    c->Write("\nHKEEP Day Limit => 7");
  }
  EXPECT_EQ(plain.text(), "Tarnquist:\n");
  EXPECT_EQ(plain.errors(), "busy\n");
  EXPECT_FALSE(plain.AtLineStart());
  EXPECT_EQ(terminal.text(), "\nTarnquist:  \nbusy\nHKEEP Day Limit => 7");
  EXPECT_EQ(terminal.errors(), "");
}

}  // namespace
}  // namespace qorva
