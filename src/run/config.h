// The configuration file: the HKEEP day limit.
#pragma once

#include <optional>
#include <string>

#include "platform/file_system.h"

namespace qorva {

// What the configuration file gave.
struct DayLimit {
  enum class Source {
    kNumber,      // a number from 0 to 2^31 - 1: the limit
    kMissing,     // the file does not exist
    kUnreadable,  // the file cannot be opened or read (`problem` says why)
    kNotAFile,    // a FIFO or a device stands in its place (`problem` says so): the run
                  // must stop
    kEmpty,       // nothing in it but white space
    kNoNumber,    // it does not begin with a number
    kNegative,    // the number is below 0
    kTooLarge,    // the number is above 2^31 - 1
  };
  Source source = Source::kMissing;
  std::optional<int> days;  // the limit; only for kNumber
  std::string problem;      // kUnreadable: the failure, naming the file
};

// Reads the day limit: after optional white space an optional sign and decimal digits, up
// to the first other character; nothing after the number is read. The number is taken
// whole, never cut to fewer bits. There is no limit for anything but a number from 0 to
// 2^31 - 1: a limit made up from nothing would let HKEEP delete the whole store.
DayLimit ReadDayLimit(FileSystem* fs, const std::string& path);

// The text the console shows for `limit` after "HKEEP Day Limit => ": the number, or
// "none" and why, naming the file at `path`.
std::string DescribeDayLimit(const DayLimit& limit, const std::string& path);

}  // namespace qorva
