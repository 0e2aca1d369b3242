// The names a run's copies take: a taken name moves on to .2, .3 and so on, past those
// taken already, however many names there are.
#include "scan/copy_names.h"

#include <gtest/gtest.h>

#include <string>

namespace qorva {
namespace {

TEST(CopyNamesTest, ATakenNameMovesOnPastEveryTakenSuffix) {
  CopyNames names;
  struct Step {
    std::string name, goes_to;
  };
  const Step steps[] = {
      {"1001", "1001"},
      {"1001", "1001.2"},
      {"1001.3", "1001.3"},
      {"1001", "1001.4"},
      {"1001.2", "1001.2.2"},
      {"other", "other"},
      {"1001", "1001.5"},
      {"", ""},
      {"", ".2"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    std::string to = names.Next(step.name);
    EXPECT_EQ(to, step.goes_to);
    names.Take(to);
  }
}

TEST(CopyNamesTest, ManyNamesStayApartThroughEveryGrowth) {
  CopyNames names;
  for (int i = 0; i < 20000; ++i) {
    std::string name = "B";
    name += std::to_string(i);
    ASSERT_EQ(names.Next(name), name);
    names.Take(name);
  }
  for (int i = 0; i < 20000; i += 997) {
    std::string name = "B";
    name += std::to_string(i);
    EXPECT_EQ(names.Next(name), name + ".2");
  }
  EXPECT_EQ(names.Next("B20000"), "B20000");
  // A name longer than any file name is kept whole too, and so are those after it.
  const std::string long_name(20000, 'L');
  names.Take(long_name);
  names.Take("after");
  EXPECT_EQ(names.Next(long_name), long_name + ".2");
  EXPECT_EQ(names.Next("after"), "after.2");
  EXPECT_EQ(names.Next("B5"), "B5.2");
}

// A name as long as a file name may be has no room for a suffix: it is cut short for it,
// never inside a UTF-8 sequence, and the suffix still moves on past those taken.
TEST(CopyNamesTest, TheLongestNamesAreCutShortForTheirSuffix) {
  for (size_t length : {253u, 254u, 255u}) {
    SCOPED_TRACE(length);
    CopyNames names;
    const std::string name(length, 'n');
    names.Take(names.Next(name));
    std::string second = names.Next(name);
    EXPECT_EQ(second, std::string(std::min<size_t>(length, 253), 'n') + ".2");
    names.Take(second);
    for (int i = 3; i <= 10; ++i) names.Take(names.Next(name));
    std::string eleventh = names.Next(name);
    EXPECT_EQ(eleventh, std::string(std::min<size_t>(length, 252), 'n') + ".11");
  }
  CopyNames names;
  const std::string accented = std::string(252, 'a') + "\xc3\xa9";  // ends in a 2-byte letter
  names.Take(names.Next(accented));
  EXPECT_EQ(names.Next(accented), std::string(252, 'a') + ".2");  // not half of it
}

}  // namespace
}  // namespace qorva
