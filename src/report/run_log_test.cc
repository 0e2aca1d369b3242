#include "report/run_log.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "testing/fake_file_system.h"

namespace qorva {
namespace {

// The key under which the tests find the log in the fake's `files` and plant errors in
// `create_errors` and `write_errors`, so it must be the path RunLog::Open is given.
constexpr char kLog[] = "/st/EXTERN/QORVA.LOG";

// Reads a value back as a reader of the log would, or fails the test when it cannot.
std::string Unescaped(const std::string& value) {
  std::string in = value, out;
  // A leading quote alone marks the value as quoted. The closing one is then required and both are
  // taken off, so a quote met in the loop has to be an escaped one.
  const bool quoted = !in.empty() && in.front() == '"';
  if (quoted) {
    EXPECT_TRUE(in.size() >= 2 && in.back() == '"') << value;
    in = in.substr(1, in.size() - 2);
  }
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '\\') {
      EXPECT_FALSE(in[i] == '"') << "a bare quote in " << value;
      out.push_back(in[i]);
    } else if (i + 1 < in.size() && (in[i + 1] == '\\' || (quoted && in[i + 1] == '"'))) {
      // An escaped quote is accepted only between quotes, a doubled backslash in either form. The
      // ++i steps onto the escaped character and the loop's own ++i then passes it.
      out.push_back(in[++i]);
    } else if (i + 3 < in.size() && in[i + 1] >= '0' && in[i + 1] <= '3') {
      // The first digit is held to 0 to 3 so that the three fit a byte: \377 is 255, but \400
      // would be 256. \012 gives 1 * 8 + 2 = 10, a line feed.
      out.push_back(static_cast<char>(std::stoi(in.substr(i + 1, 3), nullptr, 8)));
      i += 3;
    } else {
      ADD_FAILURE() << "a lone backslash in " << value;
    }
  }
  return out;
}

TEST(LogValueTest, Cases) {
  const struct {
    std::string value, want;
  } cases[] = {
      {"G4ABC", "G4ABC"},
      {"", R"("")"},
      {"TO G4ABC", R"("TO G4ABC")"},
      {"a=b", R"("a=b")"},
      {R"(say "hi")", R"("say \"hi\"")"},
      {R"(C:\bulls\0)", R"(C:\\bulls\\0)"},  // doubled even without quotes
      {R"(\012)", R"(\\012)"},               // an escape a name cannot forge
      {"two\nlines", R"(two\012lines)"},
      {"cr\r", R"(cr\015)"},
      {"tab\there", R"(tab\011here)"},
      {"\x1b[2J", R"(\033[2J)"},
      {"del\x7f", R"(del\177)"},
      {"raw \x9b C1", R"("raw \233 C1")"},
      {"utf8 \xc2\x9b C1", R"("utf8 \302\233 C1")"},
      {"M\xc3\xbcller", "M\xc3\xbcller"},  // valid UTF-8 is kept
      {"a b\\\n\"", R"("a b\\\012\"")"},
      {std::string("nul\0", 4), R"(nul\000)"},
      {"evil\xe2\x80\xaetxt.exe", R"(evil\342\200\256txt.exe)"},  // U+202E, turned round
  };
  for (const auto& c : cases) EXPECT_EQ(LogValue(c.value), c.want) << c.value;
}

// Whatever a name holds, its value is one field on one line, and reads back as the name.
TEST(LogValueTest, EveryValueReadsBackAndStaysInItsField) {
  std::vector<std::string> values;
  // Three values per byte: alone, beside a backslash and a quote, and after 0xC2. In the third,
  // bytes 0x80 to 0xBF complete a two-byte UTF-8 character while the others leave 0xC2 as a broken
  // lead byte.
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    values.push_back(std::string(1, c));
    values.push_back(std::string("x") + c + "\\" + c + "\"");
    values.push_back(std::string("\xc2") + c + " =");
  }
  for (const std::string& v : values) {
    const std::string got = LogValue(v);
    EXPECT_EQ(Unescaped(got), v) << got;
    const bool quoted = got.front() == '"';
    // Unsigned, because where char is signed a kept UTF-8 byte such as 0xC3 would be negative and
    // fail the comparison with 0x20.
    for (unsigned char b : got) {
      EXPECT_TRUE(b >= 0x20 && b != 0x7F) << got;
      EXPECT_TRUE(quoted || (b != ' ' && b != '=')) << got;
    }
  }
}

// The offset, in seconds, is added before the date is worked out: -19800 is five and a half hours,
// so 02:40:09 becomes 21:10:09 on the day before. Fractions of a second are rounded down, not
// toward zero: -500000 microseconds lie in second -1, hence 23:59:59 in 1969. The 2024 case leaves
// 29 February through its offset.
TEST(LogTimeTest, LocalTimeWithItsOffset) {
  constexpr int64_t k0240 = 1798252809;  // 2026-12-26T02:40:09Z
  const struct {
    int64_t micros;
    int offset;
    const char* want;
  } cases[] = {
      {k0240 * 1000000, 3600, "2026-12-26T03:40:09+01:00"},
      {k0240 * 1000000, 0, "2026-12-26T02:40:09+00:00"},
      {k0240 * 1000000 + 999999, -19800, "2026-12-25T21:10:09-05:30"},
      {int64_t{1709251199} * 1000000 + 999999, 3600, "2024-03-01T00:59:59+01:00"},
      {-500000, 0, "1969-12-31T23:59:59+00:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatLocalTime(Instant{c.micros, c.offset}), c.want);
}

// Every day from 1900 to 2200 (at a different second each), against the C library.
TEST(LogTimeTest, DatesAgreeWithGmtime) {
  // Each step is 7 seconds longer than a day, and since 7 shares no factor with 86400, a time of
  // day comes back only after 86400 steps. The range holds 1900 and 2100, which are not leap
  // years, and 2000, which is.
  for (int64_t t = -2208988800; t < 7258118400; t += 86400 + 7) {
    const std::time_t tt = static_cast<std::time_t>(t);
    std::tm utc{};
    ASSERT_NE(gmtime_r(&tt, &utc), nullptr);
    char want[40];
    std::strftime(want, sizeof want, "%Y-%m-%dT%H:%M:%S+00:00", &utc);
    ASSERT_EQ(FormatLocalTime(Instant{t * 1000000, 0}), want) << t;
  }
}

// The lines `write` wrote into a fresh log; `*synced` is set when the log was put on
// disk before it was closed.
std::string Logged(const std::function<void(RunLog&)>& write, bool* synced = nullptr) {
  // Declared before the log, so the log is destroyed first and never outlives the file system it
  // was opened on.
  FakeFileSystem fs;
  std::unique_ptr<RunLog> log;
  EXPECT_TRUE(RunLog::Open(&fs, kLog, "r7", &log).ok());
  write(*log);
  EXPECT_TRUE(log->Close().ok());
  // Looked at after Close(), so it speaks for the events only as long as Close() does not sync by
  // itself; the cases of the Lines test that expect false would fail if it did.
  if (synced) *synced = !fs.synced.empty();
  return fs.files[kLog];
}

// The command is written in capitals while the words keep their case, and a limit that was not set
// prints as "none". The 123456 microseconds vanish from the time. Only the run line carries a
// time; the others are tied to it by the run's name.
TEST(RunLogTest, ToRun) {
  RunStart start;
  start.time = Instant{int64_t{1798252800} * 1000000 + 123456, 3600};  // 02:40:00Z
  start.command = "to";
  start.words = {"to", "g4abc"};
  start.caller = "G4ABC";
  start.station = "GB7ABC";
  start.hold_days = 7;
  RunCounts counts;
  counts.read = 12;
  counts.held = 2;
  counts.failed = 1;
  counts.kept = 9;
  const std::string got = Logged([&](RunLog& log) {
    log.Start(start);
    log.Held("/st/bulls/0/a b", "/st/HELD/r7/0/a b");
    log.Held("/st/bulls/1/c", "/st/HELD/r7/1/c");
    log.Failed("/st/bulls/2/d", LogAction::kHold, "/st/bulls/2/d: Permission denied");
    // 2044500 microseconds are 2044.5 milliseconds, and the half goes up: 2.045.
    log.End(counts, std::chrono::microseconds(2044500));  // rounded to the millisecond
  });
  EXPECT_EQ(got,
            "time=2026-12-26T03:40:00+01:00 run=r7 event=run command=TO words=\"to g4abc\" "
            "caller=G4ABC station=GB7ABC limit=none hold-days=7 preview=no\n"
            "run=r7 event=held path=\"/st/bulls/0/a b\" held=\"/st/HELD/r7/0/a b\"\n"
            "run=r7 event=held path=/st/bulls/1/c held=/st/HELD/r7/1/c\n"
            "run=r7 event=failed path=/st/bulls/2/d action=hold "
            "why=\"/st/bulls/2/d: Permission denied\"\n"
            "run=r7 event=end read=12 deleted=0 held=2 copied=0 restored=0 failed=1 kept=9 "
            "seconds=2.045\n");
}

// Checks one event per log, so `want` is the whole file and an extra line fails the case. In the
// last case 61005123 microseconds print as 61.005, with no split into minutes.
TEST(RunLogTest, Lines) {
  const std::string p = "/st/bulls/0/x";
  const struct {
    std::function<void(RunLog&)> write;
    std::string want;
    bool synced;  // what changes the store (or fails to) is put on disk; the rest need not be
  } cases[] = {
      {[&](RunLog& l) { l.Deleted(p); }, "run=r7 event=deleted path=/st/bulls/0/x\n", true},
      {[&](RunLog& l) { l.Copied(p, "/st/OUT/x"); },
       "run=r7 event=copied path=/st/bulls/0/x to=/st/OUT/x\n", true},
      {[&](RunLog& l) { l.Restored(p, "/st/HELD/r1/0/x"); },
       "run=r7 event=restored path=/st/bulls/0/x from=/st/HELD/r1/0/x\n", true},
      {[&](RunLog& l) { l.Failed(p, LogAction::kDelete, "gone"); },
       "run=r7 event=failed path=/st/bulls/0/x action=delete why=gone\n", true},
      {[&](RunLog& l) { l.Failed(p, LogAction::kCopy, "full"); },
       "run=r7 event=failed path=/st/bulls/0/x action=copy why=full\n", true},
      {[&](RunLog& l) { l.Failed(p, LogAction::kRestore, "taken"); },
       "run=r7 event=failed path=/st/bulls/0/x action=restore why=taken\n", true},
      {[&](RunLog& l) { l.Undated(p, "31 Feb"); },
       "run=r7 event=undated path=/st/bulls/0/x date=\"31 Feb\"\n", false},
      {[&](RunLog& l) { l.Undated(p, ""); }, "run=r7 event=undated path=/st/bulls/0/x date=\"\"\n",
       false},
      {[&](RunLog& l) { l.WouldDelete(p); }, "run=r7 event=would-delete path=/st/bulls/0/x\n",
       false},
      {[&](RunLog& l) { l.WouldCopy(p); }, "run=r7 event=would-copy path=/st/bulls/0/x\n", false},
      {[&](RunLog& l) { l.WouldRestore(p, "/st/HELD/r1/0/x"); },
       "run=r7 event=would-restore path=/st/bulls/0/x from=/st/HELD/r1/0/x\n", false},
      // A name cannot end its line or forge another.
      {[&](RunLog& l) { l.Deleted("/st/bulls/0/y\nrun=r7 event=end"); },
       "run=r7 event=deleted path=\"/st/bulls/0/y\\012run=r7 event=end\"\n", true},
      {[&](RunLog& l) { l.End(RunCounts{}, std::chrono::microseconds(61005123)); },
       "run=r7 event=end read=0 deleted=0 held=0 copied=0 restored=0 failed=0 kept=0 "
       "seconds=61.005\n",
       false},
  };
  for (const auto& c : cases) {
    bool synced = false;
    EXPECT_EQ(Logged(c.write, &synced), c.want);
    // Checked both ways: a change that is not synced fails, and so does a sync for a preview,
    // undated or end line.
    EXPECT_EQ(synced, c.synced) << c.want;
  }
}

// Five hours back from 04:05:59Z on 2 February is 23:05:59 on 1 February. The space in the caller
// brings quotes, and `hold_days`, left unset, prints as 0.
TEST(RunLogTest, HkeepPreviewRunLine) {
  RunStart start;
  start.time = Instant{int64_t{1801541159} * 1000000, -5 * 3600};  // 04:05:59Z
  start.command = "HKEEP";
  start.words = {"HKEEP", "PREVIEW"};
  start.caller = "G4 ABC";  // the caller's words are the caller's
  start.station = "GB7ABC";
  start.limit = 30;
  start.preview = true;
  EXPECT_EQ(Logged([&](RunLog& log) { log.Start(start); }),
            "time=2027-02-01T23:05:59-05:00 run=r7 event=run command=HKEEP "
            "words=\"HKEEP PREVIEW\" caller=\"G4 ABC\" station=GB7ABC limit=30 hold-days=0 "
            "preview=yes\n");
}

TEST(RunLogTest, AppendsToAnEarlierLog) {
  FakeFileSystem fs;
  // A line of an earlier run; opening the log must not truncate it.
  fs.files[kLog] = "run=r6 event=deleted path=a\n";
  std::unique_ptr<RunLog> log;
  ASSERT_TRUE(RunLog::Open(&fs, kLog, "r7", &log).ok());
  log->Deleted("b");
  ASSERT_TRUE(log->Close().ok());
  EXPECT_EQ(fs.files[kLog], "run=r6 event=deleted path=a\nrun=r7 event=deleted path=b\n");
}

TEST(RunLogTest, OpenFailureNamesTheLog) {
  FakeFileSystem fs;
  fs.create_errors[kLog] = EACCES;
  std::unique_ptr<RunLog> log;
  Status s = RunLog::Open(&fs, kLog, "r7", &log);
  EXPECT_EQ(s.code(), EACCES);
  EXPECT_EQ(s.message(), std::string(kLog) + ": " + std::strerror(EACCES));
  // A failed Open leaves the pointer null, so a caller can tell that there is no log to write to.
  EXPECT_EQ(log, nullptr);
}

// The run goes on when its log cannot be written: the first failure is kept for Close(),
// and nothing is written after it.
TEST(RunLogTest, FirstWriteFailureIsKeptAndLaterLinesDropped) {
  FakeFileSystem fs;
  // The fake takes 10 bytes and then fails. "run=r7 eve" is 10 bytes long, so the first line stays
  // in the file cut in the middle of a word.
  fs.write_errors[kLog] = {10, ENOSPC};
  std::unique_ptr<RunLog> log;
  ASSERT_TRUE(RunLog::Open(&fs, kLog, "r7", &log).ok());
  log->Deleted("a");
  Status s = log->Flush();
  EXPECT_EQ(s.code(), ENOSPC);
  EXPECT_EQ(log->status().message(), s.message());
  // The file can be written again from here, so the missing line for "b" shows that RunLog itself
  // drops it. Written, it would run on from the cut line.
  fs.write_errors.clear();
  log->Deleted("b");
  EXPECT_EQ(log->Flush().code(), ENOSPC);
  EXPECT_EQ(log->Close().message(), std::string(kLog) + ": " + std::strerror(ENOSPC));
  EXPECT_EQ(fs.files[kLog], "run=r7 eve");
}

// Records each Append, to see what reaches the file at a time.
class Appends : public WritableFile {
 public:
  explicit Appends(std::vector<std::string>* appends) : appends_(appends) {}
  // Copies the bytes, so the record does not depend on the caller's buffer after the call.
  Status Append(std::string_view data) override {
    appends_->emplace_back(data);
    return Status();
  }
  Status Close() override { return Status(); }

 private:
  // Not owned: the vector must outlive the log that holds this file, as the test below ensures by
  // declaring it first.
  std::vector<std::string>* appends_;
};

TEST(RunLogTest, LongRunsAreAppendedInWholeLines) {
  std::vector<std::string> appends;
  RunLog log(std::make_unique<Appends>(&appends), "r7");
  std::string all;
  // Lines of 80 to 83 bytes, about 248 KB in all, to make the log hand over text before Close().
  for (int i = 0; i < 3000; ++i) {
    const std::string path =
        "/st/bulls/" + std::to_string(i % 10) + "/" + std::string(40, 'b') + std::to_string(i);
    log.Deleted(path);
    all += "run=r7 event=deleted path=" + path + "\n";
  }
  EXPECT_TRUE(log.Close().ok());
  EXPECT_GT(appends.size(), 1u);  // not all held back to the end
  std::string joined;
  for (const std::string& a : appends) {
    EXPECT_EQ(a.back(), '\n');
    joined += a;
  }
  // Equal text means that nothing was lost, doubled or reordered where the pieces meet.
  EXPECT_EQ(joined, all);
}

// `kept` is set to 6 to show that this line leaves it out, unlike the log's end line. The second
// call shows that a quote in the caller brings quotes even without a space or "=".
TEST(SystemLogLineTest, CountsAndEscaping) {
  RunCounts counts;
  counts.read = 40;
  counts.deleted = 3;
  counts.held = 2;
  counts.copied = 1;
  counts.restored = 4;
  counts.failed = 5;
  counts.kept = 6;
  EXPECT_EQ(SystemLogLine("TO", "G4ABC", counts),
            "command=TO caller=G4ABC read=40 deleted=3 held=2 copied=1 restored=4 failed=5");
  EXPECT_EQ(SystemLogLine("undo", "G4\x1b\"x", RunCounts{}),
            "command=UNDO caller=\"G4\\033\\\"x\" read=0 deleted=0 held=0 copied=0 restored=0 "
            "failed=0");
}

}  // namespace
}  // namespace qorva
