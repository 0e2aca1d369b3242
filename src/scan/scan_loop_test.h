// The fixture the tests of the scan loop share: a fake store and its report.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "scan/scan_loop.h"
#include "station.h"
#include "testing/fake_file_system.h"
#include "testing/string_console.h"

namespace qorva {

// Not in an unnamed namespace: the tests of two files share the one fixture class.

using testing::Bulletin;

const std::string kWanted = Bulletin("G0XYZ", "GB7ABC@GBR.EU", "30-Mar", "For the node");
const std::string kOther = Bulletin("G0XYZ", "GB7DEF", "15-Apr", "Not for it");

inline std::string Backspaces(size_t n) { return std::string(n, '\b'); }
inline std::string Wipe(size_t n) { return Backspaces(n) + std::string(n, ' ') + Backspaces(n); }

// What the console shows before the first entry.
const std::string kStart =
    "Building File List..." + Backspaces(21) + std::string(21, ' ') + "\nSearching Bulletins ";
const std::string kDeleting = " Found & Deleting" + Wipe(17);
const std::string kCopying = " Copying Message..." + Wipe(19);

// The counter for entry `n`, then as many backspaces as it has digits.
inline std::string Counter(int n) {
  std::string digits = std::to_string(n);
  return digits + Backspaces(digits.size());
}

inline bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

inline std::string Reason(int code) { return std::strerror(code); }

class ScanLoopTest : public ::testing::Test {
 protected:
  // Runs `job` over the store with a fresh report and keeps what the report got after
  // its header in `report_`.
  int Scan(const Job& job, bool fix = false) {
    std::unique_ptr<Report> report;
    EXPECT_TRUE(Report::Create(&fs_, kReport, &report).ok());
    int status = ScanStore(job, fix, store_, &fs_, &console_, report.get());
    report->Close();
    const std::string& bytes = fs_.files[kReport];
    const std::string head = testing::ReportHeader();
    EXPECT_EQ(bytes.compare(0, head.size(), head), 0) << "the report header is damaged";
    report_ = bytes.size() > head.size() ? bytes.substr(head.size()) : "";
    return status;
  }

  Job MakeJob(Command command, const std::string& node = "") const {
    Job job;
    job.command = command;
    job.node = node;
    job.limit = 14;
    job.today = 135;  // 15-Apr: HKEEP deletes dates below 121 (31-Mar)
    job.output_dir = kOutput;
    job.copy_log = "qorva.out";
    return job;
  }

  void Put(const std::string& path, const std::string& content = "") { fs_.files[path] = content; }
  const std::string& List() { return fs_.files[store_.list]; }

  FakeFileSystem fs_;
  StringConsole console_;
  // The store of a program installed as /st/EXTERN/QORVA.
  const Store store_{"/st/bulls", "/st/EXTERN/QORVA.TMP"};
  static constexpr char kReport[] = "/st/EXTERN/QORVA.REP";
  static constexpr char kOutput[] = "/st/EXTERN/output";
  std::string report_;
};

}  // namespace qorva
