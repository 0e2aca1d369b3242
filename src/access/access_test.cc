#include "access/access.h"

#include <gtest/gtest.h>

#include <string>

namespace qorva {
namespace {

TEST(AccessTest, CallsignsAndMarker) {
  struct Case {
    std::string station, caller;
    bool marker;
    bool admitted, asked;
  };
  const Case cases[] = {
      {"G4ABC", "G4ABC", false, true, false},
      {"G4ABC", "g4aBc", false, true, false},  // equal ignoring case: the marker is not asked
      {"G4ABC", "M0XYZ", true, true, true},
      {"G4ABC", "M0XYZ", false, false, true},
      {"G4ABC", "G4ABC-1", false, false, true},
      {"G4ABC", "G4AB", false, false, true},
      {"\xC9", "\xE9", false, false, true},  // only ASCII letters fold
      {"G4[BC", "G4{BC", false, false, true},
  };
  for (const Case& c : cases) {
    int asked = 0;
    bool admitted = Admitted(c.station, c.caller, [&] {
      ++asked;
      return c.marker;
    });
    EXPECT_EQ(admitted, c.admitted) << c.station << " " << c.caller;
    EXPECT_EQ(asked, c.asked ? 1 : 0) << c.station << " " << c.caller;
  }
}

}  // namespace
}  // namespace qorva
