#include "scan/copy_names.h"

#include <algorithm>
#include <cstring>
#include <functional>

namespace qorva {
namespace {

// `name` with the suffix ".n". A file name cut short to leave room for it, never inside a
// UTF-8 sequence; a name too long to be one is not a file's, and stays whole.
std::string Suffixed(const std::string& name, int n) {
  const std::string digits = std::to_string(n);
  const size_t suffix = digits.size() + 1;
  size_t keep = name.size();
  if (keep <= kMostNameBytes && keep + suffix > kMostNameBytes) {
    keep = kMostNameBytes - std::min(suffix, kMostNameBytes);
    while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
  }
  std::string out;
  out.reserve(keep + suffix);
  out.append(name, 0, keep).append(1, '.').append(digits);
  return out;
}

}  // namespace

std::string CopyNames::Next(const std::string& name) {
  if (!Taken(name)) return name;
  int& n = tried_[name];
  if (n < 2) n = 2;
  while (Taken(Suffixed(name, n))) ++n;
  return Suffixed(name, n);
}

void CopyNames::Take(std::string_view name) {
  if (Taken(name)) return;
  if (4 * (count_ + 1) > 3 * table_.size()) {
    // Three quarters full at most, so that a search ends soon on a free slot.
    std::vector<uint32_t> old(std::max<size_t>(64, 2 * table_.size()), 0);
    old.swap(table_);
    for (uint32_t entry : old)
      if (entry != 0) table_[Slot(At(entry - 1))] = entry;
  }
  const size_t size = name.size() + 1;
  if (used_ + size > kChunk) {
    // A name too long for a chunk (longer than any file name) has one of its own.
    chunks_.push_back(std::make_unique<char[]>(std::max(kChunk, size)));
    used_ = 0;
  }
  const uint32_t place = static_cast<uint32_t>((chunks_.size() - 1) << 16 | used_);
  std::memcpy(chunks_.back().get() + used_, name.data(), name.size());
  chunks_.back()[used_ + name.size()] = '\0';
  used_ = size > kChunk ? kChunk : used_ + size;
  table_[Slot(name)] = place + 1;
  ++count_;
}

bool CopyNames::Taken(std::string_view name) const {
  return !table_.empty() && table_[Slot(name)] != 0;
}

size_t CopyNames::Slot(std::string_view name) const {
  const size_t mask = table_.size() - 1;  // a power of two
  for (size_t i = std::hash<std::string_view>()(name) & mask;; i = (i + 1) & mask) {
    if (table_[i] == 0 || At(table_[i] - 1) == name) return i;
  }
}

}  // namespace qorva
