#include "scan/copy_names.h"

#include <algorithm>
#include <functional>

namespace qorva {
namespace {

std::string Suffixed(const std::string& name, int n) { return name + "." + std::to_string(n); }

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
  if (2 * (count_ + 1) > table_.size()) {
    // Half full at most, so that a search ends soon on a free slot.
    std::vector<uint32_t> old(std::max<size_t>(64, 2 * table_.size()), 0);
    old.swap(table_);
    for (uint32_t entry : old)
      if (entry != 0) table_[Slot(At(entry - 1))] = entry;
  }
  table_[Slot(name)] = static_cast<uint32_t>(text_.size()) + 1;
  text_.append(name).push_back('\0');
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
