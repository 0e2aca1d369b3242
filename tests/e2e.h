// What the end-to-end tests share: the texts the program writes, and a run of the real
// binary on a throw-away station that checks what must hold after every run.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "station.h"

namespace qorva::testing {

// ---- Expected texts ----------------------------------------------------------------------

// The report HELP writes, after the report's header.
extern const std::string kHelp;

// The report's lines for a caller who may not run the command.
std::string Refusal(const std::string& station, const std::string& caller);

// The end lines of a scan: a line break, then the count and its text.
std::string CountLine(int n, const std::string& text);
std::string CopiedText(int n);
std::string DeletedToText(int n, const std::string& node);
std::string DeletedOlderText(int n, int limit);

// The console up to the end of the day-limit line; `limit` empty means no configuration
// file.
std::string Banner(const Station& s, std::optional<int> limit, const std::string& base = "QORVA");

// The same for a configuration file that gives no limit, saying `why`.
std::string BannerNone(const std::string& why);

// The console as the list is built and the scan begins.
extern const std::string kScanStart;

// HKEEP's console notice of the bulletins it kept without an age to go by.
std::string UnagedNotice(int type_y, int undated);

// ---- Running and the invariant -----------------------------------------------------------

using Files = std::set<std::string>;

// Every entry below `root` (directories too, links not followed) with its kind, mode and
// content or link target.
std::map<std::string, std::string> Snapshot(const std::string& root);

// Programs a shell would find for the old command lines; each one leaves a trace.
void InstallTraps(const Station& s);

struct Options {
  std::string base = "QORVA";          // the program's base name
  std::string cwd;                     // relative to the root; "" is the root
  std::set<std::string> also_written;  // further paths the run may add or change
  std::string program;                 // the path started, when not the installed one
};

struct Outcome {
  Station::Result run;
  std::set<std::string> removed;  // paths below the root that are gone afterwards
};

// Runs the program and checks what holds for every run: nothing on standard error, no
// command interpreter used, nothing removed outside the bulletin directories, and
// nothing written but the report, the list, the lock, output/ and qorva.out.
Outcome RunChecked(const Station& s, const std::vector<std::string>& args,
                   const Options& opt = {});

}  // namespace qorva::testing
