// The store a scan works on, as the run names it.
#pragma once

#include <string>

namespace qorva {

struct Store {
  std::string bulls;  // the directory that holds the bulletin directories "0" to "9"
  std::string list;   // the bulletin list file

  // Bulletin directory `n` (0-9).
  std::string dir(int n) const { return bulls + "/" + std::to_string(n); }
};

}  // namespace qorva
