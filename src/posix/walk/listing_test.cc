// A directory's file names read in runs, held by what they share, put in one order, and
// told once.
#include "posix/walk/listing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace qorva {
namespace {

// Whatever the runs they are read in, the names come once each, in byte order, each
// after the path they are told below, which is given back as it was.
TEST(NameRunsTest, EveryNameComesOnceInByteOrderWhateverTheRuns) {
  std::vector<std::string> names = {"0000015.MSG", "0000015.MS", "0000016.MSG", "ab",  "abc",
                                    "abcd",        "ab\xe9",     "A",           "\xff"};
  // Names that share more of their beginning than one byte can tell.
  names.push_back(std::string(300, 'x') + "b");
  names.push_back(std::string(300, 'x') + "a");
  names.push_back(std::string(300, 'x'));
  std::mt19937 random(11);
  const std::string alphabet = "0aA.\x7f\x80\xff";
  while (names.size() < 6000) {
    std::string n(1 + random() % 14, ' ');
    for (char& c : n) c = alphabet[random() % alphabet.size()];
    if (std::find(names.begin(), names.end(), n) == names.end()) names.push_back(n);
  }
  std::vector<std::string> sorted = names;
  std::sort(sorted.begin(), sorted.end(), [](const std::string& a, const std::string& b) {
    return std::strcmp(a.c_str(), b.c_str()) < 0;
  });

  // Exactly the names' room as a list: the last name ends the one run they fill.
  size_t exact = 0;
  for (const std::string& n : names) exact += n.size() + 1 + sizeof(uint32_t);
  // A run of one name each, of a few, of many, one run that the names fill, and all in
  // one (sorted as they are).
  for (size_t run_bytes : {size_t{1}, size_t{64}, size_t{4096}, exact, NameRuns::kRunBytes}) {
    SCOPED_TRACE(run_bytes);
    NameRuns runs(run_bytes);
    for (const std::string& n : names) runs.Add(n.c_str());
    runs.Finish();
    EXPECT_EQ(runs.size(), names.size());
    std::string path = "a/b/";
    std::vector<std::string> told;
    runs.Drain(&path, [&told](const std::string& p) {
      ASSERT_EQ(p.compare(0, 4, "a/b/"), 0) << p;
      told.push_back(p.substr(4));
    });
    EXPECT_EQ(path, "a/b/");
    EXPECT_EQ(told, sorted);
    // Told, the names are let go.
    EXPECT_EQ(runs.size(), 0u);
    EXPECT_EQ(runs.bytes(), 0u);
  }

  // A directory without files has none to tell.
  NameRuns none;
  none.Finish();
  std::string path = "a/";
  int calls = 0;
  none.Drain(&path, [&calls](const std::string&) { ++calls; });
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(path, "a/");
}

}  // namespace
}  // namespace qorva
