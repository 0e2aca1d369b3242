// Maps DOS drive-letter paths ("C:\dos\qorva.asc") onto Linux paths.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/file_system.h"

namespace qorva {

class DriveMap {
 public:
  // `getenv` looks up settings by name; drive X is the directory in QORVA_DRIVE_X, and
  // drive C defaults to "/".
  DriveMap(FileSystem* fs, std::function<std::optional<std::string>(const std::string&)> getenv)
      : fs_(fs), getenv_(std::move(getenv)) {}

  // The Linux path for `dos_path`. Each component is taken as written when that name
  // exists, else as the first name in byte order that equals it ignoring ASCII case.
  // Returns nothing for a path without a drive letter or on an unmapped drive.
  std::optional<std::string> Resolve(const std::string& dos_path) const;

 private:
  FileSystem* fs_;
  std::function<std::optional<std::string>(const std::string&)> getenv_;
};

}  // namespace qorva
