// The store a scan works on, as the run names it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qorva {

struct Store {
  std::string bulls;  // the directory that holds the bulletin directories "0" to "9"
  std::string list;   // the bulletin list file

  // Bulletin directory `n` (0-9).
  std::string dir(int n) const { return bulls + "/" + std::to_string(n); }
};

// Where a list entry lies: bulletin directory `dir` (0-9) and the path below it, a part of
// the entry's own text.
struct StorePlace {
  int dir;
  std::string_view relative;
};

// The place of `path` inside the bulletin directories of `store`; nothing when it lies
// outside them, names a directory, or holds an empty, "." or ".." component.
std::optional<StorePlace> Locate(const Store& store, std::string_view path);

}  // namespace qorva
