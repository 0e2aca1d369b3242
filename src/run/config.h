// The configuration file: the HKEEP day limit on its first line, settings by name after.
#pragma once

#include <optional>
#include <string>
#include <vector>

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
    kNotWhole,    // the number's line holds more than the number and white space
    kNegative,    // the number is below 0
    kTooLarge,    // the number is above 2^31 - 1
  };
  Source source = Source::kMissing;
  std::optional<int> days;  // the limit; only for kNumber
  std::string problem;      // kUnreadable: the failure, naming the file
  std::string line;         // kNotWhole: that line, without the white space around it
};

// The day limit: after optional white space an optional sign and decimal digits, then
// nothing but white space to the end of that line. The number is taken whole, never cut to
// fewer bits. There is no limit for anything but a number from 0 to 2^31 - 1: a limit made
// up from nothing would let HKEEP delete the whole store. ReadConfiguration(fs, path)'s.
DayLimit ReadDayLimit(FileSystem* fs, const std::string& path);

// The text the console shows for `limit` after "HKEEP Day Limit => ": the number, or
// "none" and why, naming the file at `path` and quoting a line that is not a number as
// the settings' notices do. It is not yet made safe for a terminal.
std::string DescribeDayLimit(const DayLimit& limit, const std::string& path);

constexpr int kDefaultHoldDays = 7;
constexpr int kMostHoldDays = 3650;

// The settings by name on the lines after the first.
struct Settings {
  int hold_days = kDefaultHoldDays;  // 0 to kMostHoldDays; 0: deletes are not held
  std::vector<std::string> notices;  // one per line not understood, for the console
};

// The settings of the configuration at `path`; a missing or unreadable file gives the
// defaults and no notice (the day limit tells of it). ReadConfiguration(fs, path)'s.
//
// The file is read as text as the day limit is: the data ends at a Ctrl-Z and carriage
// returns are dropped, so lines end in LF or CR LF. The line the day limit is on, the first
// that is not blank, is never a setting; each later line is blank, a comment from "#" to
// its end, or `name = value` with an optional comment after it, white space around name
// and value ignored, the name in any letter case. A line not understood leaves the setting
// as it was (its default, or what an earlier line gave) and gives a notice naming the
// file and the line's number; the rest of the file is still read, and for a setting given
// twice the last valid line counts. After ten such notices the lines not understood are
// only counted, in one more. Only the first 64 KiB are read, with a notice when there is
// more; a read failure after some of the file was read gives the defaults and a notice.
// Every notice is already made safe by ForTerminal(), with a line of the file cut to 60
// bytes and "...": Notice() shows it unchanged.
Settings ReadSettings(FileSystem* fs, const std::string& path);

// The whole configuration at `path`, from one open and one read of the file: the day
// limit of its first line that is not blank, and the settings on the lines after it.
struct Configuration {
  DayLimit day_limit;
  Settings settings;
};
Configuration ReadConfiguration(FileSystem* fs, const std::string& path);

}  // namespace qorva
