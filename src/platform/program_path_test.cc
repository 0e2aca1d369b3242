/*
 * Checks path text against a table of expected results, so none of the directories named need
 * exist.
 */
#include "platform/program_path.h"

#include <gtest/gtest.h>

namespace qorva {
namespace {

TEST(ProgramPathTest, NormalisePath) {
  struct Case {
    std::string path, cwd, want;
  };
  const Case cases[] = {
      {"./x/../QORVA", "/st/EXTERN", "/st/EXTERN/QORVA"},
      {"//a//b/./c", "/ignored", "/a/b/c"},
      {"QORVA", "/", "/QORVA"},
      {"/QORVA", "/", "/QORVA"},
      {"../../../QORVA", "/st/EXTERN", "/QORVA"},  // ".." stops at the root
      {"EXTERN/./QORVA/", "/st", "/st/EXTERN/QORVA"},
      {"/a/b/..", "/", "/a"},
      {"..", "/", "/"},
  };
  // EXPECT_EQ lets later rows run after a mismatch; the streamed path and cwd identify the failing
  // row.
  for (const Case& c : cases)
    EXPECT_EQ(NormalisePath(c.path, c.cwd), c.want) << c.path << " in " << c.cwd;
}

}  // namespace
}  // namespace qorva
