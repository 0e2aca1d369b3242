// The rig the tests of the run share: a fake station with a fixed clock and recorded hooks.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "report/report.h"
#include "run/run.h"
#include "station.h"
#include "testing/fake_file_system.h"
#include "testing/string_console.h"

namespace qorva {
namespace {

using testing::Bulletin;
using testing::ReportHeader;

constexpr char kProgram[] = "/st/EXTERN/qorva";
constexpr char kConfig[] = "/st/EXTERN/qorva.CFG";
constexpr char kReport[] = "/st/EXTERN/qorva.REP";
constexpr char kList[] = "/st/EXTERN/qorva.TMP";
constexpr char kHook[] = "/st/EXTERN/bstart.com";
constexpr char kBanner[] = "\nTarnquist:  ";
constexpr char kRefusal[] =
    "\r\nStation callsign is G4ABC Your callsign is M0XYZ"
    "\r\nSorry you are not authorised to use this facility";

class FixedClock : public Clock {
 public:
  Date Today() override { return today; }
  Instant Now() override { return now; }
  Date today{20, 3, 2024};
  Instant now{1710936000LL * 1000000 + 123456, 0};  // 2024-03-20 12:00:00.123456 UTC
};

// Remembers how much of the console had been handed on at the last Flush.
class FlushingConsole : public StringConsole {
 public:
  void Flush() override { flushed_ = text().size(); }
  std::string flushed() const { return text().substr(0, flushed_); }

 private:
  size_t flushed_ = 0;
};

// Records each hook run with the console as it stood at that moment.
class RecordingHooks : public HookRunner {
 public:
  explicit RecordingHooks(const FlushingConsole* console) : console_(console) {}
  qorva::Status Run(const std::string& path) override {
    ran.push_back(path);
    console_text = console_->text();
    console_flushed = console_->flushed();
    return {};
  }

  std::vector<std::string> ran;
  std::string console_text, console_flushed;

 private:
  const FlushingConsole* console_;
};

// A run's whole platform, faked.
struct Rig {
  Rig() : hooks(&console) {
    fs.dirs.insert("/st/bulls");
    platform.fs = &fs;
    platform.clock = &clock;
    platform.hooks = &hooks;
    platform.console = &console;
    platform.getenv = [this](const std::string& name) -> std::optional<std::string> {
      auto it = env.find(name);
      if (it == env.end()) return std::nullopt;
      return it->second;
    };
  }

  // The callsigns go to positions 2 and 4, the command words from position 5 on.
  int RunWith(const std::string& station, const std::string& caller,
              const std::vector<std::string>& words, const std::string& program = kProgram) {
    std::vector<std::string> args = {program, "1", station, "3", caller};
    args.insert(args.end(), words.begin(), words.end());
    return Run(args, platform);
  }

  bool WasCreated(const std::string& path) const {
    return std::count(fs.created.begin(), fs.created.end(), path) > 0;
  }
  bool ConsoleHas(const std::string& text) const {
    return console.text().find(text) != std::string::npos;
  }

  FakeFileSystem fs;
  FixedClock clock;
  FlushingConsole console;
  RecordingHooks hooks;
  std::map<std::string, std::string> env;
  Platform platform;
};

// The report a HELP run leaves: the header and the help texts, nothing else.
inline std::string HelpReport() {
  FakeFileSystem scratch;
  std::unique_ptr<Report> report;
  EXPECT_TRUE(Report::Create(&scratch, "/r", &report).ok());
  report->Help();
  EXPECT_TRUE(report->Close().ok());
  return scratch.files["/r"];
}

}  // namespace
}  // namespace qorva
