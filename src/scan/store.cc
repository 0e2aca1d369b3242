#include "scan/store.h"

namespace qorva {

namespace {

// True unless `relative` surely has only plain components. A few linear searches, as a
// deep path has thousands of components: only "//", "/." or a "/" or "." at either end
// can make one that is not plain.
bool MaybeOdd(std::string_view relative) {
  return relative.empty() || relative.front() == '/' || relative.front() == '.' ||
         relative.back() == '/' || relative.find("//") != std::string_view::npos ||
         relative.find("/.") != std::string_view::npos;
}

// True when every component of `relative` is a plain name (no "", "." or "..").
bool PlainComponents(std::string_view relative) {
  if (!MaybeOdd(relative)) return true;
  int dots = 0;  // the current component so far: 0, 1 or 2 dots alone, or 3 (anything else)
  for (char c : relative) {
    if (c == '/') {
      if (dots < 3) return false;  // "", "." or ".."
      dots = 0;
    } else {
      dots = c == '.' && dots < 2 ? dots + 1 : 3;
    }
  }
  return dots == 3;
}

}  // namespace

std::optional<StorePlace> Locate(const Store& store, std::string_view path) {
  // bulls + "/" + one digit + "/" + a relative path of plain components
  std::string_view rest = path;
  if (rest.size() < store.bulls.size() + 4 || rest.substr(0, store.bulls.size()) != store.bulls ||
      rest[store.bulls.size()] != '/')
    return std::nullopt;
  rest.remove_prefix(store.bulls.size() + 1);
  if (rest[0] < '0' || rest[0] > '9' || rest[1] != '/') return std::nullopt;
  int dir = rest[0] - '0';
  rest.remove_prefix(2);
  if (!PlainComponents(rest)) return std::nullopt;
  return StorePlace{dir, rest};
}

}  // namespace qorva
