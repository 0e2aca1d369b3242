/*
 * Checks the splitting of program paths and the names joined from the parts against literal
 * strings; no file system takes part, so none of the paths need exist.
 */
#include "run/names.h"

#include <gtest/gtest.h>

#include <string>

namespace qorva {
namespace {

TEST(NamesTest, DeriveNames) {
  struct Case {
    std::string program, dir, base, store_root;
  };
  // The last two rows reach the store root "/" by different ways: a slash at position 0, and no
  // slash left at all.
  const Case cases[] = {
      {"/st/EXTERN/qorva.exe", "/st/EXTERN/", "qorva", "/st"},
      {"/st/EXTERN/QORVA", "/st/EXTERN/", "QORVA", "/st"},
      {"/st/EXTERN/a.b.c", "/st/EXTERN/", "a.b", "/st"},
      {"/st/EXTERN/housekeeping", "/st/EXTERN/", "housekeeping", "/st"},  // not cut to 8
      {"/x/y/EXTERN/qorva", "/x/y/EXTERN/", "qorva", "/x/y"},
      {"/EXTERN/qorva", "/EXTERN/", "qorva", "/"},
      {"/qorva", "/", "qorva", "/"},
  };
  for (const Case& c : cases) {
    ProgramNames n = DeriveNames(c.program);
    EXPECT_EQ(n.dir, c.dir) << c.program;
    EXPECT_EQ(n.base, c.base) << c.program;
    EXPECT_EQ(n.store_root, c.store_root) << c.program;
  }
}

TEST(NamesTest, DerivedFileNames) {
  // A program called hk shows which names follow it: the .CFG, .REP and .TMP files do, bstart.com
  // and output do not.
  ProgramNames n = DeriveNames("/st/EXTERN/hk.exe");
  EXPECT_EQ(n.hook(), "/st/EXTERN/bstart.com");
  EXPECT_EQ(n.config(), "/st/EXTERN/hk.CFG");
  EXPECT_EQ(n.report(), "/st/EXTERN/hk.REP");
  EXPECT_EQ(n.list(), "/st/EXTERN/hk.TMP");
  EXPECT_EQ(n.lock(), "/st/bulls");
  EXPECT_EQ(n.output(), "/st/EXTERN/output");
  EXPECT_EQ(n.bulls(), "/st/bulls");
  EXPECT_EQ(n.bulletin_dir(0), "/st/bulls/0");
  EXPECT_EQ(n.bulletin_dir(9), "/st/bulls/9");
}

TEST(NamesTest, BulletinDirBelowTheRootDirectory) {
  EXPECT_EQ(DeriveNames("/EXTERN/qorva").bulletin_dir(3), "/bulls/3");
  EXPECT_EQ(DeriveNames("/qorva").bulletin_dir(0), "/bulls/0");
  // A path outside a station is split like the others; whether the directory exists is for the
  // caller to check.
  EXPECT_EQ(DeriveNames("/usr/bin/qorva").bulls(), "/usr/bulls");
  EXPECT_EQ(DeriveNames("/qorva").bulls(), "/bulls");
}

}  // namespace
}  // namespace qorva
