#include "e2e.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "station.h"

namespace qorva::testing {

namespace fs = std::filesystem;

// ---- Expected texts -----------------------------------------------------------------------

const std::string kHelp =
    "\nValid Parameters for Qorva\n"
    "\n/QORVA TO NODE     Will delete ALL bulltins to NODE"
    "\n/QORVA COPY NODE   Will copy all NODE bulletins to \\extern\\output"
    "\n/QORVA HKEEP       deletes all messages older than speicified amount of days"
    "\n                   Specified in qorva.cfg (Ues with care!)"
    "\n/QORVA TEST        Used to check compatibility with your system"
    "\n/QORVA TO NODE FIX If you encounter problems try this to find the bad file"
    "\n\nqorva 1.0.0, bulletin housekeeping;"
    " PREVIEW after TO NODE, COPY NODE or HKEEP shows what it would do";

std::string Refusal(const std::string& station, const std::string& caller) {
  return "\nStation callsign is " + station + " Your callsign is " + caller +
         "\nSorry you are not authorised to use this facility";
}

// The end lines of a scan: a line break, then the count and its text.
std::string CountLine(int n, const std::string& text) {
  std::string line = "\n";
  line += std::to_string(n);
  line += text;
  return line;
}
std::string CopiedText(int n) {
  return CountLine(n, " Messages have been copied to \\quessel\\extern\\output");
}
std::string DeletedToText(int n, const std::string& node) {
  return CountLine(n, " Messages to " + node + " has been deleted");
}
std::string DeletedOlderText(int n, int limit) {
  return CountLine(n, " Messages older than " + std::to_string(limit) + " days have been deleted");
}

// The console up to the end of the day-limit line; `limit` empty means no configuration
// file.
std::string Banner(const Station& s, std::optional<int> limit, const std::string& base) {
  return "\nTarnquist:  \nHKEEP Day Limit => " +
         (limit ? std::to_string(*limit) : "none (" + s.dir() + base + ".CFG does not exist)");
}

// The same for a configuration file that gives no limit, saying `why`.
std::string BannerNone(const std::string& why) {
  return "\nTarnquist:  \nHKEEP Day Limit => none (" + why + ")";
}

const std::string kScanStart = "Building File List..." + std::string(21, '\b') +
                               std::string(21, ' ') + "\nSearching Bulletins ";

// ---- Running and the invariant ---------------------------------------------------------------

// Every entry below `root` (directories too, links not followed) with its kind, mode and
// content or link target.
std::map<std::string, std::string> Snapshot(const std::string& root) {
  std::map<std::string, std::string> tree;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    std::string rel = it->path().lexically_relative(root).string();
    fs::file_status st = it->symlink_status();
    std::string mode = std::to_string(static_cast<int>(st.permissions()));
    if (fs::is_symlink(st)) {
      tree[rel] = "link " + fs::read_symlink(it->path()).string();
    } else if (fs::is_directory(st)) {
      tree[rel] = "dir " + mode;
    } else if (it->file_size() > (1 << 20)) {  // the program itself: its size will do
      tree[rel] = "file " + mode + " size " + std::to_string(it->file_size());
    } else {
      std::ifstream in(it->path(), std::ios::binary);
      tree[rel] = "file " + mode + " " + std::string(std::istreambuf_iterator<char>(in), {});
    }
  }
  return tree;
}

// Programs a shell would find for the old command lines; each one leaves a trace.
void InstallTraps(const Station& s) {
  if (s.Exists("trap")) return;
  for (const char* name : {"del", "DEL", "dir", "DIR", "copy", "COPY", "cmd", "command.com", "rm",
                           "cp", "ls", "find", "sh"}) {
    std::string rel = std::string("trap/") + name;
    s.Write(rel, "#!/bin/sh\necho \"$0 $*\" >> " + s.root() + "/TRAPPED\n");
    chmod((s.root() + "/" + rel).c_str(), 0755);
  }
}

// Runs the program and checks what holds for every run: nothing on standard error, no
// command interpreter used, nothing removed outside the bulletin directories, and
// nothing written but the report, the list, the lock, output/ and qorva.out.
Outcome RunChecked(const Station& s, const std::vector<std::string>& args, const Options& opt) {
  InstallTraps(s);
  auto before = Snapshot(s.root());
  Outcome o;
  std::string cwd = opt.cwd.empty() ? s.root() : s.root() + "/" + opt.cwd;
  o.run = s.Run(args, {{"PATH", s.root() + "/trap"}}, cwd, opt.program);
  o.run.report = s.Read("EXTERN/" + opt.base + ".REP");
  auto after = Snapshot(s.root());

  EXPECT_EQ(o.run.errors, "");
  EXPECT_FALSE(s.Exists("TRAPPED")) << s.Read("TRAPPED");
  for (const auto& [rel, what] : before) {
    if (after.count(rel)) continue;
    o.removed.insert(rel);
    bool in_bulletins = rel.size() > 8 && rel.compare(0, 6, "bulls/") == 0 && rel[6] >= '0' &&
                        rel[6] <= '9' && rel[7] == '/';
    // What UNDO puts back, and the purge, leave the holding area.
    bool held = rel.compare(0, 15, "EXTERN/deleted/") == 0;
    EXPECT_TRUE((in_bulletins && what.compare(0, 5, "file ") == 0) || held) << "removed: " << rel;
  }
  std::string prefix = "EXTERN/" + opt.base;
  std::set<std::string> allowed = {
      prefix + ".REP", prefix + ".TMP",  prefix + ".LOG",
      "EXTERN/output", "EXTERN/deleted", (opt.cwd.empty() ? "" : opt.cwd + "/") + "qorva.out"};
  allowed.insert(opt.also_written.begin(), opt.also_written.end());
  for (const auto& [rel, what] : after) {
    auto was = before.find(rel);
    if (was != before.end() && was->second == what) continue;
    EXPECT_TRUE(allowed.count(rel) || rel.compare(0, 14, "EXTERN/output/") == 0 ||
                rel.compare(0, 15, "EXTERN/deleted/") == 0)
        << (was == before.end() ? "added: " : "changed: ") << rel;
  }
  return o;
}

// HKEEP's console notice of the bulletins it kept without an age to go by.
std::string UnagedNotice(int type_y, int undated) {
  return "\nHKEEP kept bulletins it cannot age: " + std::to_string(type_y) + " of type Y, " +
         std::to_string(undated) + " with a date that gives no day number\n";
}

}  // namespace qorva::testing
