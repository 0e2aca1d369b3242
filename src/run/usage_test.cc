/*
 * Checks the terminal texts by content and the choice between them by a table of argument lists,
 * calling the functions directly with no rig.
 */
#include "run/usage.h"

#include <gtest/gtest.h>

namespace qorva {
namespace {

TEST(UsageTest, UsageNamesTheHostCallTheCommandsAndTheManual) {
  const std::string usage = UsageText();
  // Each part may stand anywhere in the text, so rewording around it passes; a failure prints the
  // part not found.
  for (const char* part : {"/station/EXTERN/QORVA 1 GB7ABC 3 GB7ABC TO GB7XYZ", "TO node",
                           "COPY node", "HKEEP", "TEST", "HELP", "FIX", "PREVIEW", "qorva(1)"})
    EXPECT_NE(usage.find(part), std::string::npos) << part;
  EXPECT_EQ(usage.back(), '\n');
}

TEST(UsageTest, OnlyALoneOptionIsAnswered) {
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> answer;
  };
  // The list with the program path alone also covers the case where args[1] does not exist.
  const Case cases[] = {
      {{"/p", "--help"}, UsageText()},
      {{"/p", "--version"}, VersionText()},
      {{"/p"}, std::nullopt},
      {{"/p", "--help", "--version"}, std::nullopt},
      {{"/p", "1", "G4ABC", "3", "G4ABC", "--help"}, std::nullopt},
      {{"/p", "-h"}, std::nullopt},
      {{"/p", "--Help"}, std::nullopt},
      {{"/p", "--help="}, std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TerminalAnswer(c.args), c.answer) << ::testing::PrintToString(c.args);
  // rfind() from position 0 can match only at the very start, so 0 means that the text begins with
  // this line.
  EXPECT_EQ(VersionText().rfind("qorva " QORVA_VERSION "\n", 0), 0u);
}

}  // namespace
}  // namespace qorva
