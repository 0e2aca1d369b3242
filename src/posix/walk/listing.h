// One directory of a walk, opened and its entries read and sorted.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "posix/identity.h"

namespace qorva {

// Names packed end to end, so that a directory of many files costs little more than
// its names.
class NameList {
 public:
  void Add(const char* name) {
    starts_.push_back(static_cast<uint32_t>(text_.size()));
    text_.append(name).push_back('\0');
  }
  // Byte order, as strcmp compares unsigned bytes.
  void Sort();
  size_t size() const { return starts_.size(); }
  // Room for names of `bytes` in all, so that a big directory's names are not copied
  // again and again as they grow: a copy holds the old names and the new at once.
  void Reserve(size_t bytes) {
    text_.reserve(bytes);
    starts_.reserve(bytes / kLeastEntryBytes);
  }
  // The memory its names take (room reserved and never used is never touched).
  size_t bytes() const { return text_.size() + starts_.size() * sizeof(uint32_t); }
  const char* operator[](size_t i) const { return text_.data() + starts_[i]; }

 private:
  // A directory entry takes this much of its directory's size at least (ext4's smallest).
  static constexpr size_t kLeastEntryBytes = 12;
  std::string text_;
  std::vector<uint32_t> starts_;
};

// One directory, opened, with its entries read and sorted.
struct Listing {
  int fd = -1;         // the open directory, for its holder to close
  int open_error = 0;  // opening it failed with this errno
  // A bulletin directory only: it was opened, but its identity could not be taken (closed).
  int identify_error = 0;
  bool elsewhere = false;  // it lies on another mount, or one not told: not entered
  FileIdentity id;         // a bulletin directory's own
  int read_error = 0;      // reading its entries failed part way with this errno
  NameList files, subdirs;
};

// Opens directory `name` below `parent` as OpenSubdirectory() does, entering it only when
// it lies on the mount of `top`; or, with no `top`, the directory at the path `name`
// (links followed, as the operator laid the store out). Then reads its regular files and
// subdirectories through `buf`, each sorted; other types are passed over.
void ReadListing(int parent, const std::string& name, const std::optional<FileIdentity>& top,
                 std::vector<char>* buf, Listing* out);

}  // namespace qorva
