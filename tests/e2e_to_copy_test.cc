// End-to-end runs of the real binary. TO and COPY on real stores: what is deleted, what is copied and what the caller is told.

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

#include "actions/holding.h"
#include "days/days.h"
#include "station.h"
#include "e2e.h"

namespace qorva::testing {
namespace {

namespace fs = std::filesystem;

// ---- TO and COPY ------------------------------------------------------------------------------

TEST(e2e, ToNestedStoreCaseInsensitiveWithDistribution) {
  Station s;
  s.Write("EXTERN/QORVA.CFG", "7");
  const std::string r = s.root() + "/bulls/";
  s.Write("bulls/0/b", Bulletin("G4ABC", "n0de", "01-Jan", "Lower case"));
  s.Write("bulls/0/a", Bulletin("G4ABC", "OTHER", "01-Jan", "Not for us"));
  s.Write("bulls/0/sub/c", Bulletin("G4ABC", "N0DE@#ESS.GBR.EU", "02-Feb 1200", "Distribution"));
  s.Write("bulls/0/sub/deeper/d", Bulletin("G4ABC", "N0DEX", "01-Jan", "Longer name"));
  s.Write("bulls/0/sub/deeper/e", Bulletin("G4ABC", "N0De @ WW", "01-Jan", "Blank then at"));
  s.Write("bulls/0/sub/b2", Bulletin("G4ABC", "@N0DE", "01-Jan", "At first"));
  s.Write("bulls/0/zz/f", Bulletin("G4ABC", "XN0DE", "01-Jan", "Suffix"));
  s.Write("bulls/3/g", Bulletin("G4ABC", "N0DE", "01-Jan", "Three"));
  s.Write("bulls/9/x/y/z/h", Bulletin("G4ABC", "N0DE@ALL", "01-Jan", "Deep"));
  s.MakeDir("bulls/5/empty");
  Outcome o = RunChecked(s, Station::Args("G4ABC", "G4ABC", {"to", "N0de"}));

  // Own files first in byte order, then subdirectories in byte order, directories 0 to 9.
  const std::vector<Step> steps = {
      {r + "0/a"},          {r + "0/b", 'D'},       {r + "0/sub/b2"},
      {r + "0/sub/c", 'D'}, {r + "0/sub/deeper/d"}, {r + "0/sub/deeper/e", 'D'},
      {r + "0/zz/f"},       {r + "3/g", 'D'},       {r + "9/x/y/z/h", 'D'},
  };
  EXPECT_EQ(o.run.status, 1);
  EXPECT_EQ(o.run.report, Report(DeletedToText(5, "N0de")));
  EXPECT_EQ(o.run.console, Banner(s, 7) + o.run.holding + ScanConsole(steps) + "\n");
  EXPECT_EQ(s.Read("EXTERN/QORVA.TMP"), ListFile(steps));
  EXPECT_EQ(o.removed, (Files{"bulls/0/b", "bulls/0/sub/c", "bulls/0/sub/deeper/e", "bulls/3/g",
                              "bulls/9/x/y/z/h"}));
  EXPECT_TRUE(s.Exists("bulls/9/x/y/z"));  // directories stay
}

TEST(e2e, CopyTwiceCopiesAgainAndLeavesBulletins) {
  Station s;
  s.Write("EXTERN/QORVA.CFG", "7");
  const std::string r = s.root() + "/bulls/";
  // Copies are byte for byte: CR, lone CR and Ctrl-Z stay as they are.
  const std::string m1 = Bulletin("G4ABC", "N0DE", "01-Jan", "One", "a\rb\r\n\x1Atail\n");
  const std::string m2 = Bulletin("G4ABC", "n0de@WW", "01-Jan", "Two", "");
  s.Write("bulls/1/m1", m1);
  s.Write("bulls/1/other", Bulletin("G4ABC", "OTHER", "01-Jan", "Other"));
  s.Write("bulls/5/deep/m2", m2);
  s.MakeDir("work");
  Options opt;
  opt.cwd = "work";
  const std::vector<Step> steps = {{r + "1/m1", 'C'}, {r + "1/other"}, {r + "5/deep/m2", 'C'}};
  const std::string log = "Copied " + r + "5/deep/m2 to " + s.dir() + "output/m2\r\n";

  ASSERT_FALSE(s.Exists("EXTERN/output"));
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    if (run == 1) s.Write("EXTERN/output/m1", "an earlier copy");
    Outcome o = RunChecked(s, Station::Args("G4ABC", "G4ABC", {"COPY", "N0DE"}), opt);
    EXPECT_EQ(o.run.status, 1);
    EXPECT_EQ(o.run.report, Report(CopiedText(2)));
    EXPECT_EQ(o.run.console, Banner(s, 7) + o.run.holding + ScanConsole(steps) + "\n");
    EXPECT_EQ(o.removed, Files{});
    EXPECT_EQ(s.Read("EXTERN/output/m1"), m1);
    EXPECT_EQ(s.Read("EXTERN/output/m2"), m2);
    EXPECT_EQ(s.Read("work/qorva.out"), log);
    EXPECT_FALSE(s.Exists("qorva.out"));
    std::set<std::string> copies;
    for (const auto& entry : fs::directory_iterator(s.dir() + "output"))
      copies.insert(entry.path().filename().string());
    EXPECT_EQ(copies, (Files{"m1", "m2"}));  // no temporary left behind
  }
}

// Bulletins of one file name in different directories each keep their copy; a copy an
// earlier run left is replaced.
TEST(e2e, CopySameNameFromTwoDirectoriesKeepsBoth) {
  Station s;
  s.Write("EXTERN/QORVA.CFG", "7");
  const std::string r = s.root() + "/bulls/";
  const std::string one = Bulletin("G4ABC", "N0DE", "01-Jan", "One");
  const std::string two = Bulletin("G4ABC", "N0DE", "02-Jan", "Two");
  const std::string three = Bulletin("G4ABC", "N0DE", "03-Jan", "Three");
  s.Write("bulls/1/1001", one);
  s.Write("bulls/2/1001", two);
  s.Write("bulls/2/deep/1001", three);
  s.Write("EXTERN/output/1001", "an earlier run's copy");
  s.Write("EXTERN/output/1001.3", "an earlier run's copy");
  Outcome o = RunChecked(s, Station::Args("G4ABC", "G4ABC", {"COPY", "N0DE"}));
  EXPECT_EQ(o.run.status, 1);
  EXPECT_EQ(o.run.report, Report(CopiedText(3)));
  EXPECT_EQ(o.run.console,
            Banner(s, 7) +
                ScanConsole({{r + "1/1001", 'C'}, {r + "2/1001", 'C'}, {r + "2/deep/1001", 'C'}}) +
                "\n");
  EXPECT_EQ(s.Read("EXTERN/output/1001"), one);
  EXPECT_EQ(s.Read("EXTERN/output/1001.2"), two);
  EXPECT_EQ(s.Read("EXTERN/output/1001.3"), three);
  EXPECT_EQ(s.Read("qorva.out"), "Copied " + r + "2/deep/1001 to " + s.dir() + "output/1001.3\r\n");
}

// The longest names have no room for ".2": the second copy's name is cut short for it,
// on every run, and the copy log names it.
TEST(e2e, CopyOfTheLongestNamesTakesASuffixAllTheSame) {
  for (size_t length : {254u, 255u}) {
    SCOPED_TRACE(length);
    Station s;
    s.Write("EXTERN/QORVA.CFG", "7");
    const std::string name(length, 'n');
    const std::string one = Bulletin("G4ABC", "N0DE", "01-Jan", "One");
    const std::string two = Bulletin("G4ABC", "N0DE", "02-Jan", "Two");
    s.Write("bulls/1/" + name, one);
    s.Write("bulls/2/" + name, two);
    for (int run = 0; run < 2; ++run) {
      Outcome o = RunChecked(s, Station::Args("G4ABC", "G4ABC", {"COPY", "N0DE"}));
      EXPECT_EQ(o.run.status, 1);
      EXPECT_EQ(o.run.report, Report(CopiedText(2)));
      EXPECT_EQ(s.Read("EXTERN/output/" + name), one);
      EXPECT_EQ(s.Read("EXTERN/output/" + std::string(253, 'n') + ".2"), two);
      EXPECT_EQ(s.Read("qorva.out"), "Copied " + s.root() + "/bulls/2/" + name + " to " + s.dir() +
                                         "output/" + std::string(253, 'n') + ".2\r\n");
    }
  }
}

// A bulletin named like a temporary copy keeps its copy: the next COPY does not take it
// for what an interrupted copy left.
TEST(e2e, CopyOfABulletinNamedLikeATemporaryOneIsKept) {
  Station s;
  s.Write("EXTERN/QORVA.CFG", "7");
  const std::string one = Bulletin("G4ABC", "N0DE", "01-Jan", "One");
  s.Write("bulls/1/.qorva-copy-123", one);
  for (int run = 0; run < 2; ++run) {
    Outcome o = RunChecked(s, Station::Args("G4ABC", "G4ABC", {"COPY", "N0DE"}));
    EXPECT_EQ(o.run.status, 1);
    EXPECT_EQ(o.run.report, Report(CopiedText(1)));
    EXPECT_EQ(o.run.console.find("interrupted"), std::string::npos) << o.run.console;
    EXPECT_EQ(s.Read("EXTERN/output/.qorva-copy-123"), one);
  }
}

// A copy that fails is told after the end text.
TEST(e2e, CopyFailuresAreCountedInTheReport) {
  Station s;
  s.Write("EXTERN/QORVA.CFG", "7");
  s.Write("EXTERN/output", "a file where the directory belongs");
  s.Write("bulls/1/a", Bulletin("G4ABC", "N0DE", "01-Jan", "One"));
  s.Write("bulls/1/b", Bulletin("G4ABC", "N0DE", "01-Jan", "Two"));
  Outcome o = RunChecked(s, Station::Args("G4ABC", "G4ABC", {"COPY", "N0DE"}));
  EXPECT_EQ(o.run.status, 1);
  EXPECT_EQ(o.run.report, Report(CopiedText(0) + "\n2 Messages could not be copied"));
  EXPECT_EQ(s.Read("EXTERN/output"), "a file where the directory belongs");
  EXPECT_FALSE(s.Exists("qorva.out"));
}

// `text` with every `root` in it written ROOT, for runs in two stations to compare.
std::string Rooted(std::string text, const std::string& root) {
  for (size_t at = text.find(root); at != std::string::npos; at = text.find(root, at))
    text.replace(at, root.size(), "ROOT");
  return text;
}

// Many copies at once, as the read-ahead paths make them, tell and name everything as one
// copy after another does: bulletins of one name in several directories (their ".2",
// ".3" names), an output name another run's file holds (replaced) and one a directory
// holds (every copy to it fails, in the middle of the others, and leaves it as it was).
// Each run is compared with the same station copied on QORVA_IO=sequential, on a
// terminal and in plain lines.
TEST(e2e, ManyCopiesAtOnceAreToldAndNamedAsOneAfterAnother) {
  struct Told {
    std::string console, errors, report, copy_log, run_log;
    std::map<std::string, std::string> output;  // name: bytes
    int status = -1;
  };
  auto run = [](bool sequential, bool terminal) {
    Station s;
    s.Write("EXTERN/QORVA.CFG", "7");
    for (int i = 0; i < 1200; ++i) {
      // Names repeat across the directories; a fifth of the bulletins are not for the node.
      const std::string dir = "bulls/" + std::to_string(i % 10) + (i % 7 == 0 ? "/sub/" : "/");
      std::string name = "m";
      name.append(std::to_string(i % 97));
      if (i % 5 != 4) name.append("-").append(std::to_string(i));  // most are unique
      std::string body = "copy ";
      body.append(std::to_string(i));
      s.Write(dir + name, Bulletin("G4ABC", i % 9 == 8 ? "OTHER" : "N0DE", "01-Jan", body));
    }
    // One after another in the list, so that each is named while the one before is copied.
    for (const char* dir : {"a/", "b/", "c/", "d/"}) {
      s.Write("bulls/1/" + std::string(dir) + "dup", Bulletin("G4ABC", "N0DE", "01-Jan", dir));
      s.Write("bulls/2/" + std::string(dir) + "taken", Bulletin("G4ABC", "N0DE", "01-Jan", dir));
    }
    s.Write("EXTERN/output/dup", "an earlier run's copy");
    s.MakeDir("EXTERN/output/taken/kept");
    std::map<std::string, std::string> env;
    if (sequential) env["QORVA_IO"] = "sequential";
    Station::Result r =
        s.Run(Station::Args("G4ABC", "G4ABC", {"COPY", "N0DE"}), env, "", "", terminal);
    Told t;
    t.status = r.status;
    // The closing line and the end of the run log tell how long the run took.
    const std::regex seconds("[0-9]+\\.[0-9]+ seconds|seconds=[0-9.]+");
    t.console = std::regex_replace(Rooted(r.console, s.root()), seconds, "SECONDS");
    t.errors = Rooted(r.errors, s.root());
    t.report = r.report.empty() ? s.Read("EXTERN/QORVA.REP") : r.report;
    t.copy_log = Rooted(s.Read("qorva.out"), s.root());
    std::istringstream log(s.Read("EXTERN/QORVA.LOG"));
    for (std::string line; std::getline(log, line);) {
      const size_t event = line.find(" event=");
      if (event != std::string::npos)
        t.run_log +=
            std::regex_replace(Rooted(line.substr(event), s.root()), seconds, "SECONDS") + "\n";
    }
    for (const auto& entry : fs::directory_iterator(s.dir() + "output")) {
      const std::string name = entry.path().filename().string();
      t.output[name] = entry.is_directory() ? "(a directory)" : s.Read("EXTERN/output/" + name);
    }
    EXPECT_TRUE(s.Exists("EXTERN/output/taken/kept"));
    return t;
  };
  for (bool terminal : {true, false}) {
    SCOPED_TRACE(terminal ? "terminal" : "plain");
    const Told at_once = run(false, terminal);
    const Told one_by_one = run(true, terminal);
    EXPECT_EQ(at_once.status, 1);
    EXPECT_EQ(at_once.status, one_by_one.status);
    EXPECT_EQ(at_once.console, one_by_one.console);
    EXPECT_EQ(at_once.errors, one_by_one.errors);
    EXPECT_EQ(at_once.report, one_by_one.report);
    EXPECT_EQ(at_once.copy_log, one_by_one.copy_log);
    EXPECT_EQ(at_once.run_log, one_by_one.run_log);
    EXPECT_EQ(at_once.output, one_by_one.output);
    // What the sequential path does, as it always did: the suffixes, the earlier run's
    // copy replaced, and the name a directory holds refused to every copy meant for it.
    EXPECT_NE(at_once.output.at("dup").find("a/"), std::string::npos);
    EXPECT_NE(at_once.output.at("dup.2").find("b/"), std::string::npos);
    EXPECT_NE(at_once.output.at("dup.3").find("c/"), std::string::npos);
    EXPECT_NE(at_once.output.at("dup.4").find("d/"), std::string::npos);
    EXPECT_EQ(at_once.output.at("taken"), "(a directory)");
    EXPECT_EQ(at_once.output.count("taken.2"), 0u);
    const std::string& told = at_once.console;
    size_t failures = 0;
    for (size_t at = told.find("Copy failed: ROOT/EXTERN/output/taken: Is a directory");
         at != std::string::npos; at = told.find("Copy failed: ROOT/EXTERN/output/taken", at + 1))
      ++failures;
    EXPECT_EQ(failures, 4u) << told;
    EXPECT_NE(at_once.report.find("\n4 Messages could not be copied"), std::string::npos);
  }
}

// Runs `run` with every file the program writes limited to `bytes` (none with 0), and
// SIGXFSZ ignored, so that a write past the limit fails with EFBIG; the program started
// inherits both.
template <typename Run>
auto WithFileSizeLimit(rlim_t bytes, Run run) {
  if (bytes == 0) return run();
  struct sigaction ignore = {}, was_handled = {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGXFSZ, &ignore, &was_handled);
  rlimit was, limit;
  ::getrlimit(RLIMIT_FSIZE, &was);
  limit = was;
  limit.rlim_cur = bytes;
  ::setrlimit(RLIMIT_FSIZE, &limit);
  auto result = run();
  ::setrlimit(RLIMIT_FSIZE, &was);
  ::sigaction(SIGXFSZ, &was_handled, nullptr);
  return result;
}

// A list long enough (over 256 KiB) to be read while it is still written (on a machine of
// 12 cores or more; with fewer both sides write it first). Whatever is
// asked, and whichever file fails, the caller and the operator are told what they are
// told when the list is written whole first (QORVA_IO=sequential), and the store ends the
// same; a list that fails part way deletes nothing.
TEST(e2e, ALongListReadAsItIsWrittenIsToldAsIfWrittenFirst) {
  constexpr int kBulletins = 9000;
  struct Told {
    int status = -1;
    std::string console, errors, report;
    Files store;
    size_t list_bytes = 0, report_bytes = 0;
  };
  auto run = [](const std::vector<std::string>& words, bool sequential, bool terminal,
                rlim_t file_limit) {
    Station s;
    s.Write("EXTERN/QORVA.CFG", "7");
    // An earlier run's long list: only after one does the walk run beside the scan.
    s.Write("EXTERN/QORVA.TMP", std::string(300 * 1024, 'x'));
    for (int i = 0; i < kBulletins; ++i) {
      const std::string dir = "bulls/" + std::to_string(i % 10) + (i % 4 == 0 ? "/sub/" : "/");
      const std::string name = "bulletin-" + std::to_string(i);
      if (i % 2 == 0) {  // type Y: a listing line in the report, longer than the entry
        s.Write(dir + name, "Y 12 ALL G4ABC " + std::string(200, 'T') + "\r\nBody\r\n");
      } else {
        s.Write(dir + name, Bulletin("G4ABC", i % 7 == 1 ? "N0DE" : "OTHER", "01-Jan", "t"));
      }
    }
    std::map<std::string, std::string> env;
    if (sequential) env["QORVA_IO"] = "sequential";
    Station::Result r = WithFileSizeLimit(file_limit, [&] {
      return s.Run(Station::Args("G4ABC", "G4ABC", words), env, "", "", terminal);
    });
    Told t;
    t.status = r.status;
    const std::regex seconds("[0-9]+\\.[0-9]+ seconds");
    t.console = std::regex_replace(Rooted(r.console, s.root()), seconds, "SECONDS");
    t.errors = Rooted(r.errors, s.root());
    t.report = Rooted(r.report, s.root());
    t.report_bytes = r.report.size();
    t.list_bytes = s.Read("EXTERN/QORVA.TMP").size();
    for (const std::string& f : s.Files())
      if (f.rfind("bulls/", 0) == 0) t.store.insert(f);
    return t;
  };

  // The sizes the limits fall between.
  const Told whole = run({"TO", "NOMATCH"}, true, false, 0);
  ASSERT_EQ(whole.status, 1);
  ASSERT_GT(whole.list_bytes, 320u * 1024);
  ASSERT_GT(whole.report_bytes, whole.list_bytes + 64 * 1024);
  ASSERT_EQ(whole.store.size(), static_cast<size_t>(kBulletins));
  const rlim_t list_fails = 300 * 1024;                      // past the first 256 KiB read
  const rlim_t report_fails = whole.list_bytes + 32 * 1024;  // the list fits

  struct Case {
    const char* name;
    std::vector<std::string> words;
    bool terminal;
    rlim_t file_limit;
  };
  const Case cases[] = {
      {"deletes, on a terminal", {"TO", "N0DE"}, true, 0},
      {"deletes, in plain lines", {"TO", "N0DE"}, false, 0},
      {"nothing found, on a terminal", {"TO", "NOMATCH"}, true, 0},
      {"every entry echoed, past what is held", {"TO", "NOMATCH", "FIX"}, false, 0},
      {"a preview", {"HKEEP", "PREVIEW"}, false, 0},
      {"the list failing, with deletes to make", {"TO", "N0DE"}, false, list_fails},
      {"the list failing, on a terminal", {"TO", "NOMATCH"}, true, list_fails},
      {"the report failing", {"TO", "NOMATCH"}, false, report_fails},
      {"the report failing, with deletes to make", {"TO", "N0DE"}, true, report_fails},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Told read_as_written = run(c.words, false, c.terminal, c.file_limit);
    const Told written_first = run(c.words, true, c.terminal, c.file_limit);
    EXPECT_EQ(read_as_written.status, written_first.status);
    EXPECT_EQ(read_as_written.console, written_first.console);
    EXPECT_EQ(read_as_written.errors, written_first.errors);
    EXPECT_EQ(read_as_written.report, written_first.report);
    EXPECT_EQ(read_as_written.store, written_first.store);
    if (c.file_limit == list_fails) {
      EXPECT_EQ(read_as_written.status, 2);
      EXPECT_EQ(read_as_written.store, whole.store);
      EXPECT_NE((read_as_written.console + read_as_written.errors)
                    .find("Cannot write the bulletin list ROOT/EXTERN/QORVA.TMP"),
                std::string::npos)
          << read_as_written.console << read_as_written.errors;
    }
  }
}

}  // namespace
}  // namespace qorva::testing
