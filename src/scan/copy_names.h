// The names this run's copies took in the copy destination. A copy never replaces
// another copy of the same run: a later bulletin of a taken name goes to name.2,
// name.3 and so on, the name cut short where the suffix would make it longer than a file
// name may be. A copy an earlier run left is replaced, as ever.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace qorva {

// The longest file name, in bytes (NAME_MAX of Linux file systems).
constexpr size_t kMostNameBytes = 255;

class CopyNames {
 public:
  // The name the next copy of a bulletin named `name` goes to.
  std::string Next(const std::string& name);
  // Marks `name` as holding a copy of this run.
  void Take(std::string_view name);

 private:
  bool Taken(std::string_view name) const;
  size_t Slot(std::string_view name) const;  // where `name` is, or the free slot it would take
  std::string_view At(uint32_t place) const {
    return chunks_[place >> 16].get() + (place & 0xffff);
  }

  // The names, each ended by a NUL, in chunks that are filled and never moved (a copy
  // costs little more than its name), and an open-addressed table of their places (plus
  // one; 0 is free): chunk << 16 | offset, room for a thousand million bytes of names.
  static constexpr size_t kChunk = 16 * 1024;
  std::vector<std::unique_ptr<char[]>> chunks_;
  size_t used_ = kChunk;  // of the last chunk
  std::vector<uint32_t> table_;
  size_t count_ = 0;
  std::unordered_map<std::string, int> tried_;  // a name's suffixes below this are taken
};

}  // namespace qorva
