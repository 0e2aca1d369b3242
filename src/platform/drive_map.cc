/*
 * Walks the path from left to right, starting at the drive's directory and adding one component at
 * a time. The directory reached so far is listed to settle the spelling of the next component, so
 * each choice decides where later ones are looked up.
 */
#include "platform/drive_map.h"

#include <algorithm>

#include "platform/text_case.h"

namespace qorva {

std::optional<std::string> DriveMap::Resolve(const std::string& dos_path) const {
  if (dos_path.size() < 2 || dos_path[1] != ':' || !IsAsciiLetter(dos_path[0])) return {};
  char drive = AsciiUpper(dos_path[0]);
  std::optional<std::string> setting = getenv_(std::string("QORVA_DRIVE_") + drive);
  if ((!setting || setting->empty()) && drive != 'C') return {};
  std::string path = setting && !setting->empty() ? *setting : std::string("/");
  size_t i = 2;
  // For "c:" alone, the pass at i = 2 finds an empty part and sets i to 3, which ends the loop
  // with the drive's directory.
  while (i <= dos_path.size()) {
    size_t end = dos_path.find_first_of("\\/", i);
    if (end == std::string::npos) end = dos_path.size();
    std::string part = dos_path.substr(i, end - i);
    i = end + 1;
    if (part.empty() || part == ".") continue;
    std::string dir = path.empty() ? "/" : path;
    if (path.empty() || path.back() != '/') path += '/';
    std::vector<std::string> names;
    // When the directory cannot be listed, the component stays as written, so a path to something
    // not yet there still resolves.
    if (fs_->ListNames(dir, &names).ok() &&
        std::find(names.begin(), names.end(), part) == names.end()) {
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
