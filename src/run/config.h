// The configuration file: the HKEEP day limit.
#pragma once

#include <optional>
#include <string>

#include "platform/file_system.h"

namespace qorva {

// Reads the day limit with "%d" (first integer only, low 16 bits). Nothing when the file
// is missing, unreadable or empty, does not begin with an integer, or gives a value below
// 0: a limit made up from nothing would let HKEEP delete the whole store. Something other
// than a regular file at `path` (a FIFO, a device) is an error the run must stop at: it
// goes to `*refused`, when given.
std::optional<int> ReadDayLimit(FileSystem* fs, const std::string& path, Status* refused = nullptr);

}  // namespace qorva
