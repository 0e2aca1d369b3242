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

}  // namespace
}  // namespace qorva
