/*
 * Resolves a DOS path one component at a time, listing the directory reached so far, so that each
 * name found there decides where the next one is looked up.
 */
#include "platform/drive_map.h"

#include <algorithm>

#include "platform/paths.h"
#include "platform/text_case.h"

namespace qorva {

std::optional<std::string> DriveMap::Resolve(const std::string& dos_path) const {
  if (dos_path.size() < 2 || dos_path[1] != ':' || !IsAsciiLetter(dos_path[0])) return {};
  char drive = AsciiUpper(dos_path[0]);
  std::optional<std::string> setting = getenv_(std::string("QORVA_DRIVE_") + drive);
  // An empty setting counts as none.
  if ((!setting || setting->empty()) && drive != 'C') return {};
  std::string path = setting && !setting->empty() ? *setting : std::string("/");
  for (std::string part : PathComponents(std::string_view(dos_path).substr(2), "\\/")) {
    std::string dir = path.empty() ? "/" : path;
    if (path.empty() || path.back() != '/') path += '/';
    std::vector<std::string> names;
    if (fs_->ListNames(dir, &names).ok() &&
        std::find(names.begin(), names.end(), part) == names.end()) {
      // Makes the choice independent of listing order: for "readme", README wins over Readme. With
      // no match the part stays as written.
      std::sort(names.begin(), names.end());
      for (const std::string& name : names) {
        if (EqualsIgnoringAsciiCase(name, part)) {
          part = name;
          break;
        }
      }
    }
    path += part;
  }
  return path;
}

}  // namespace qorva
