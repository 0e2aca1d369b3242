// A throw-away station tree for end-to-end tests: the real binary installed in a
// program directory below a store root, run as the host runs it.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "platform/clock.h"

namespace qorva::testing {

// Today's date on the local clock, as the program reads it.
Date LocalToday();

// A header date ("07-Dec") that HKEEP, by the program's own ageing rules, finds at least
// `least` and at most `most` days old today; negative ages lie ahead of today. Leave a few
// days either side of a day limit: a run that crosses midnight then judges the bulletin
// the same way (at a month's end the day numbers move by up to four). Throws when no
// date of the last two years and the next week has such an age.
std::string DateAged(int least, int most);

// Whether this process runs under a faked clock (libfaketime), which takes descriptors and
// time of its own in every program it is loaded into.
bool ClockIsFaked();

// The qorva binary under test: QORVA_BINARY when set, else the one this build made.
std::string BinaryPath();

// How a program is started by Start().
struct Launch {
  std::vector<std::string> argv;  // argv[0] is the path started
  std::vector<std::string> env;   // "NAME=value" each, the whole environment
  std::string cwd;                // "" for the current directory
  // Standard output a pseudo-terminal (as an operator's console is), else a pipe (as
  // under cron or a journal). Standard error is a pipe; standard input /dev/null.
  bool terminal = true;
  std::chrono::seconds watchdog{120};  // killed after this long
};

// How a started program ended, and what it wrote.
struct Ended {
  int status = -1;    // the exit status, or 128 + the signal
  bool hung = false;  // killed by the watchdog
  std::string out, err;
};

// Starts `launch`, collects both streams and waits for it.
Ended Start(const Launch& launch);

class Station {
 public:
  // Creates a store root with its "bulls" directory in a new temporary directory, with the
  // program installed as `program_dir`/`program_name` (a copy of the binary).
  explicit Station(const std::string& program_name = "QORVA",
                   const std::string& program_dir = "EXTERN");
  ~Station();
  Station(const Station&) = delete;
  Station& operator=(const Station&) = delete;

  const std::string& root() const { return root_; }
  // The program directory, with its trailing "/".
  std::string dir() const { return root_ + "/" + program_dir_ + "/"; }
  std::string program() const { return dir() + program_name_; }

  // Writes `content` to `relative` below the root, creating directories on the way.
  void Write(const std::string& relative, const std::string& content) const;
  // Creates the directory `relative` below the root (and its parents).
  void MakeDir(const std::string& relative) const;
  bool Exists(const std::string& relative) const;
  // The bytes of `relative` below the root ("" when missing).
  std::string Read(const std::string& relative) const;
  // Every regular file and symbolic link below the root, relative and sorted.
  std::vector<std::string> Files() const;

  struct Result {
    int status = -1;
    std::string holding;  // HoldingConsole() of the program's holding area before the run
    std::string console;  // everything on standard output (a terminal unless asked)
    std::string errors;   // everything on standard error (always expected empty)
    std::string report;   // the report file's bytes after the run
  };
  // Runs the program with `args` as positions 1 and on, from `cwd` (default the root),
  // with QORVA_DRIVE_C set to root/drive_c unless `env` names it. Waits for it.
  // `program` (default program()) is the path started and passed as position 0; a
  // relative one is taken from `cwd`. Its standard output is a terminal, or with
  // `terminal` false a pipe.
  Result Run(const std::vector<std::string>& args,
             const std::map<std::string, std::string>& env = {}, const std::string& cwd = "",
             const std::string& program = "", bool terminal = true) const;

  // Arguments as the host passes them: the station and caller callsigns at positions 2
  // and 4, then the command words.
  static std::vector<std::string> Args(const std::string& station, const std::string& caller,
                                       const std::vector<std::string>& words);

 private:
  std::string root_, program_dir_, program_name_;
};

// A labelled bulletin header with CR LF line ends, then `body`.
std::string Bulletin(const std::string& from, const std::string& to, const std::string& date,
                     const std::string& title, const std::string& body = "Body line.\r\n");

// The report's header bytes, with which every report begins.
std::string ReportHeader();

// `text` with each line feed written as CR LF.
std::string Crlf(const std::string& text);

// The report: its header, then `text` with each line break written as CR LF.
std::string Report(const std::string& text);

// `text` as the console shows a name: each byte below 0x20 and DEL as "\ooo".
std::string OnTerminal(const std::string& text);

// The console texts of a bulletin deleted or copied, with their wipes.
extern const std::string kDeleting;
extern const std::string kCopying;

// One list entry as the scan shows it: its path, and 'D' (deleted), 'C' (copied), 'U'
// (kept by HKEEP because its date, `date`, gives no day number) or 0.
struct Step {
  std::string path;
  char act = 0;
  std::string date = {};
};

// The console of a scan over `steps` that ends at the end of the list, from "Building
// File List...": `fix` echoes each path (as OnTerminal shows it) and a blank, `notices`
// are what the listing said.
std::string ScanConsole(const std::vector<Step>& steps, bool fix = false,
                        const std::string& notices = "");

// The list file for `steps`: one full path per line, CR LF.
std::string ListFile(const std::vector<Step>& steps);

// The two console lines that a run with `args` (positions 1 on) shows before its scan
// when its command is TO or HKEEP (else ""): nothing purged, with the holding days at 7,
// and the size of the holding area `area` as it is now. Call it before the run.
std::string HoldingConsole(const std::string& area, const std::vector<std::string>& args);

}  // namespace qorva::testing
