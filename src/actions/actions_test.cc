#include "actions/actions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "days/days.h"
#include "station.h"
#include "testing/fake_file_system.h"
#include "testing/string_console.h"

namespace qorva {
namespace {

Header Labelled(const std::string& recipient, const std::string& date) {
  Header h;
  h.type = 'F';
  h.recipient = recipient;
  h.date = date;
  h.supplied = Header::kType | Header::kRecipient | Header::kDate;
  return h;
}

Job MakeJob(Command command, const std::string& node, std::optional<int> limit, int today) {
  Job job;
  job.command = command;
  job.node = node;
  job.limit = limit;
  job.today = today;
  return job;
}

struct WantedCase {
  const char* what;
  Job job;
  Header header;
  bool wanted;
};

// 15-Apr is day number 135: with a limit of 14 the threshold is 121 (31-Mar, 01-Apr).
TEST(WantedTest, Table) {
  // A day number here is the day plus the days up to the end of its month: 15-Apr is 120 + 15 =
  // 135, and both 31-Mar (90 + 31) and 01-Apr (120 + 1) give 121. 30-Mar gives 120, so its age is
  // 15 and it goes under a limit of 14, while the two dates at 121 are 14 days old and stay.
  const WantedCase cases[] = {
      {"TO same name", MakeJob(Command::kTo, "GB7ABC", 14, 135), Labelled("GB7ABC", "01-Jan"),
       true},
      {"TO other case", MakeJob(Command::kTo, "gb7abc", 14, 135), Labelled("Gb7AbC", ""), true},
      {"TO other node", MakeJob(Command::kTo, "GB7ABD", 14, 135), Labelled("GB7ABC", ""), false},
      {"TO prefix only", MakeJob(Command::kTo, "GB7AB", 14, 135), Labelled("GB7ABC", ""), false},
      {"TO longer node", MakeJob(Command::kTo, "GB7ABC1", 14, 135), Labelled("GB7ABC", ""), false},
      {"TO non-ASCII letters not folded", MakeJob(Command::kTo, "\xC4X", 14, 135),
       Labelled("\xE4X", ""), false},
      {"TO empty recipient, empty node", MakeJob(Command::kTo, "", 14, 135), Labelled("", ""),
       false},
      {"TO empty recipient", MakeJob(Command::kTo, "GB7ABC", 14, 135), Labelled("", "01-Jan"),
       false},
      {"TO ignores the date", MakeJob(Command::kTo, "GB7ABC", 14, 135), Labelled("GB7ABC", "xx"),
       true},
      {"COPY same name", MakeJob(Command::kCopy, "gb7abc", 14, 135), Labelled("GB7ABC", ""), true},
      {"COPY empty recipient", MakeJob(Command::kCopy, "", 14, 135), Labelled("", ""), false},
      {"COPY other node", MakeJob(Command::kCopy, "X", 14, 135), Labelled("GB7ABC", ""), false},
      {"HKEEP one below threshold", MakeJob(Command::kHkeep, "", 14, 135), Labelled("", "30-Mar"),
       true},
      {"HKEEP at threshold", MakeJob(Command::kHkeep, "", 14, 135), Labelled("", "31-Mar"), false},
      {"HKEEP at threshold, other spelling", MakeJob(Command::kHkeep, "", 14, 135),
       Labelled("", "01-apr"), false},
      {"HKEEP above threshold", MakeJob(Command::kHkeep, "", 14, 135), Labelled("", "15-Apr"),
       false},
      {"HKEEP month as number", MakeJob(Command::kHkeep, "", 14, 135), Labelled("", "20-3"), true},
      {"HKEEP limit 0, yesterday", MakeJob(Command::kHkeep, "", 0, 135), Labelled("", "14-Apr"),
       true},
      {"HKEEP limit 0, today", MakeJob(Command::kHkeep, "", 0, 135), Labelled("", "15-Apr"), false},
      {"HKEEP huge limit", MakeJob(Command::kHkeep, "", 400, 135), Labelled("", "01-Jan"), false},
      {"HKEEP no limit", MakeJob(Command::kHkeep, "", std::nullopt, 135), Labelled("", "01-Jan"),
       false},
      {"HKEEP month 04 gives no day number", MakeJob(Command::kHkeep, "", 14, 135),
       Labelled("", "01-04"), false},
      {"HKEEP one-digit day gives no day number", MakeJob(Command::kHkeep, "", 14, 135),
       Labelled("", "5-Jan"), false},
      {"HKEEP empty date", MakeJob(Command::kHkeep, "", 14, 135), Labelled("", ""), false},
      {"HKEEP ignores the recipient", MakeJob(Command::kHkeep, "GB7ABC", 14, 135),
       Labelled("GB7ABC", "15-Apr"), false},
      {"TEST never", MakeJob(Command::kTest, "GB7ABC", 0, 396), Labelled("GB7ABC", "01-Jan"),
       false},
  };
  for (const WantedCase& c : cases) EXPECT_EQ(Wanted(c.job, c.header), c.wanted) << c.what;
}

// Around the turn of the year, limits 0, 14 and 30: `deleted` says for each limit in turn
// whether the bulletin goes ('D') or stays ('-').
TEST(WantedTest, HkeepAcrossTheTurnOfTheYear) {
  struct Case {
    Date today;
    const char* date;
    const char* deleted;
  };
  // The dates carry no year, so the rows fix where a date stops being slightly ahead and becomes
  // last year's. On 1 January, 08-Jan is seven days ahead and stays under all limits, but 09-Jan
  // is eight ahead and counts as nearly a year old. The same edge lies between 17-Jan and 18-Jan
  // on 10 January, between 04-Mar and 05-Mar on 28 February, and between 07-Jan and 08-Jan on 31
  // December.
  const Case cases[] = {
      {{1, 1, 2025}, "01-Jan", "---"},   {{1, 1, 2025}, "31-Dec", "D--"},
      {{1, 1, 2025}, "20-Dec", "D--"},   {{1, 1, 2025}, "17-Dec", "DD-"},
      {{1, 1, 2025}, "01-Dec", "DDD"},   {{1, 1, 2025}, "02-Jan", "---"},
      {{1, 1, 2025}, "08-Jan", "---"},   {{1, 1, 2025}, "09-Jan", "DDD"},
      {{10, 1, 2025}, "20-Dec", "DD-"},  // 21 days old: kept by the year-blind rule
      {{10, 1, 2025}, "27-Dec", "D--"},  {{10, 1, 2025}, "01-Dec", "DDD"},
      {{10, 1, 2025}, "01-Jan", "D--"},  {{10, 1, 2025}, "10-Jan", "---"},
      {{10, 1, 2025}, "11-Jan", "---"},  {{10, 1, 2025}, "17-Jan", "---"},
      {{10, 1, 2025}, "18-Jan", "DDD"},  {{28, 2, 2025}, "31-Dec", "DDD"},
      {{28, 2, 2025}, "14-Feb", "D--"},  // 14 days: not more than the limit
      {{28, 2, 2025}, "13-Feb", "DD-"},  {{28, 2, 2025}, "29-Feb", "---"},
      {{28, 2, 2025}, "04-Mar", "---"},  {{28, 2, 2025}, "05-Mar", "DDD"},
      {{31, 12, 2025}, "31-Dec", "---"}, {{31, 12, 2025}, "17-Dec", "D--"},
      {{31, 12, 2025}, "16-Dec", "DD-"}, {{31, 12, 2025}, "01-Dec", "DD-"},
      {{31, 12, 2025}, "30-Nov", "DDD"}, {{31, 12, 2025}, "01-Jan", "---"},
      {{31, 12, 2025}, "07-Jan", "---"}, {{31, 12, 2025}, "08-Jan", "DDD"},
      {{31, 12, 2025}, "32-Dec", "---"}, {{31, 12, 2025}, "39-Dec", "---"},
  };
  // Position i of `deleted` belongs to limits[i], so reordering these would change the meaning of
  // every row. For example, 20-Dec seen on 10 January is 21 days old: over 0 and 14 but not 30,
  // hence "DD-".
  const int limits[] = {0, 14, 30};
  for (const Case& c : cases) {
    for (int i = 0; i < 3; ++i) {
      const Job job = MakeJob(Command::kHkeep, "", limits[i], TodayDayNumber(c.today));
      EXPECT_EQ(Wanted(job, Labelled("", c.date)), c.deleted[i] == 'D')
          << c.date << " on " << c.today.day << "." << c.today.month << ", limit " << limits[i];
    }
  }
}

// A limit is taken as written, however large: a bulletin 356 days old outlives every
// limit from 356 on.
TEST(WantedTest, HkeepLargeLimits) {
  // Day 396 is 31-Dec (365 + 31) and 09-Jan is 40 (31 + 9), which gives the age of 356. The last
  // limit is the largest 32-bit int, so arithmetic that added to the limit could overflow here.
  for (int limit : {356, 365, 4464, 70000, 2147483647}) {
    EXPECT_FALSE(Wanted(MakeJob(Command::kHkeep, "", limit, 396), Labelled("", "09-Jan"))) << limit;
  }
  // One day less and the same bulletin goes, which shows that the limits above are what kept it.
  EXPECT_TRUE(Wanted(MakeJob(Command::kHkeep, "", 355, 396), Labelled("", "09-Jan")));
}

// The reader fills no recipient for a type-Y file, so even its addressee word never
// matches.
TEST(WantedTest, TypeYNeverMatches) {
  StringFile file("Y 1 GB7ABC G0XYZ Title of it\r\nBody\r\n");
  TextReader in(&file);
  Header h = ReadHeader(in);
  ASSERT_TRUE(h.type_y());
  ASSERT_EQ(h.addressee, "GB7ABC");
  EXPECT_FALSE(Wanted(MakeJob(Command::kTo, "GB7ABC", 14, 135), h));
  EXPECT_FALSE(Wanted(MakeJob(Command::kCopy, "gb7abc", 14, 135), h));
  EXPECT_FALSE(Wanted(MakeJob(Command::kHkeep, "", 0, 396), h));
}

// The report bytes that follow its header after a dump of `message`.
std::string DumpOf(const std::string& message, size_t chunk, const std::string& path) {
  FakeFileSystem fs;
  std::unique_ptr<Report> report;
  EXPECT_TRUE(Report::Create(&fs, "/r.REP", &report).ok());
  StringFile file(message, chunk);
  // The header and the dump share one reader: Dump() carries on from where ReadHeader() stopped,
  // so a second reader would repeat the header.
  TextReader in(&file);
  Header h = ReadHeader(in);
  Dump(&in, h, path, report.get());
  // Closing comes before the bytes are looked at, so that nothing still buffered by the report is
  // missed.
  EXPECT_TRUE(report->Close().ok());
  const std::string& bytes = fs.files["/r.REP"];
  const std::string head = testing::ReportHeader();
  // The report's own header is checked here once for all callers and then cut off, leaving them
  // just the dump.
  EXPECT_EQ(bytes.compare(0, head.size(), head), 0);
  return bytes.substr(head.size());
}

// The text opens with its own line break, so a body that already ends in one is followed by an
// empty line before "To". The last line has no break after it.
const char kLines[] = "\r\nTo        = GB7ABC\r\nDate      = 15-Apr\r\nFile Path = /st/bulls/0/m";

TEST(DumpTest, Bytes) {
  // The recipient and the date carry extra text on purpose: kLines expects GB7ABC without "@GBR"
  // and 15-Apr without the time.
  const std::string head = testing::Bulletin("G0XYZ", "GB7ABC@GBR", "15-Apr 1200", "Subject", "");
  // In the Ctrl-Z row the literal is split because the hex escape would otherwise swallow the
  // following "c" as another digit. The NUL row passes its length, 7, since a plain C string would
  // end at the NUL.
  struct Case {
    const char* what;
    std::string body, dumped;
  } cases[] = {
      {"line breaks as CR LF", "a\r\nb\nc\r\n", "a\r\nb\r\nc\r\n"},
      {"other CRs left out", "a\rb\r\r\nc", "ab\r\nc"},
      {"nothing from Ctrl-Z on",
       "a\r\nb\x1A"
       "c\r\nd",
       "a\r\nb"},
      {"NUL and high bytes kept", std::string("a\0b\xFF\xCD\r\n", 7),
       std::string("a\0b\xFF\xCD\r\n", 7)},
      {"no body", "", ""},
  };
  for (const Case& c : cases) {
    // The dump starts at the line break after the title line.
    EXPECT_EQ(DumpOf(head + c.body, 1 << 20, "/st/bulls/0/m"), "\r\n" + c.dumped + kLines)
        << c.what;
  }
}

// A body far larger than one buffer, delivered in odd-sized reads: every character
// once, in order, whatever the read boundaries.
TEST(DumpTest, LongBodyEveryCharacterOnce) {
  // The fixed seed gives the same body on each run, so a failure can be repeated.
  std::mt19937 rng(7);
  std::string body, dumped;
  // Ctrl-Z is left out: it would end the text early and leave the rest of the body unchecked.
  const char alphabet[] = {'a', 'b', '\r', '\n', '\0', '\xFF', ' '};
  for (int i = 0; i < 150000; ++i) {
    char c = alphabet[rng() % sizeof alphabet];
    body.push_back(c);
    // Builds the expected text by the dump's rules, one character at a time: LF becomes CR LF, a
    // CR is dropped, and the rest, NUL and 0xFF included, is kept. The input a, CR, CR, LF thus
    // becomes a, CR, LF.
    if (c == '\n')
      dumped += "\r\n";
    else if (c != '\r')
      dumped.push_back(c);
  }
  const std::string head = testing::Bulletin("G0XYZ", "GB7ABC", "15-Apr", "Subject", "");
  // The sizes cover a body read in one go, reads whose ends drift against power-of-two buffers,
  // and single bytes, which split every CR LF pair.
  for (size_t chunk : {size_t{1} << 20, size_t{4093}, size_t{1}}) {
    const std::string got = DumpOf(head + body, chunk, "/st/bulls/0/m");
    const std::string want = "\r\n" + dumped + kLines;
    // Giving both ends makes the comparison stop at the shorter text. The failure then reports an
    // offset instead of printing two very long strings.
    auto diff = std::mismatch(got.begin(), got.end(), want.begin(), want.end());
    EXPECT_TRUE(got == want) << "reads of " << chunk << ": " << got.size() << " bytes, "
                             << want.size() << " expected, first difference at "
                             << (diff.first - got.begin());
  }
}

// Removals that end only when the test says so, in any order.
class HeldRemovals : public Removals {
 public:
  void Start(std::unique_ptr<Bulletin> bulletin) override {
    started.push_back(std::move(bulletin));
    outcomes.emplace_back();
  }
  size_t Pending() const override { return outcomes.size() - told; }
  size_t MostRunning() const override { return 256; }  // as many as the real ones hold
  bool Oldest(bool wait, Status* status) override {
    if (told == outcomes.size()) return false;
    if (!outcomes[told]) {
      if (!wait) return false;
      End(told, Status());  // a wait ends it
    }
    *status = *outcomes[told++];
    return true;
  }
  void End(size_t i, Status s) { outcomes[i] = std::move(s); }

  std::vector<std::unique_ptr<Bulletin>> started;
  std::vector<std::optional<Status>> outcomes;
  size_t told = 0;
};

TEST(DeleteQueueTest, AFailureIsToldWhereADeleteAtOnceWouldTellIt) {
  FakeFileSystem fs;
  for (const char* name : {"/b/1", "/b/2", "/b/3"}) fs.files[name] = "x";
  StringConsole console;
  auto removals = std::make_unique<HeldRemovals>();
  // The queue takes ownership of the removals, so this pointer is good only until the queue is
  // destroyed at the end of the block.
  HeldRemovals* held = removals.get();
  int64_t deleted = 0;
  {
    DeleteQueue queue(&console, std::move(removals));
    for (const char* name : {"/b/1", "/b/2", "/b/3"}) {
      std::unique_ptr<Bulletin> b;
      // Skipping three characters drops "/b/" and leaves the name within the directory.
      ASSERT_TRUE(fs.OpenBulletin("/b", name + 3, &b).ok());
      queue.Write(std::string("[") + name + "]");
      // No path is given: it would only reach the `told` callback, which this queue lacks, and the
      // failure notice takes its path from the status.
      queue.Delete(std::move(b));
      queue.Write("<after " + std::string(name) + ">");
    }
    // The last ends first, the second fails: nothing after the first shows yet.
    held->End(2, Status());
    held->End(1, Status::Error(EACCES, "/b/2"));
    EXPECT_EQ(console.text().find("after /b/1"), std::string::npos);
    held->End(0, Status());
    // Settles in start order whatever the order of the endings: 1 succeeds, 2 fails, 3 succeeds,
    // so the result is 2.
    deleted = queue.Settle();
  }
  // " Found & Deleting" is 17 characters long, hence the three runs of 17.
  const std::string wipe = std::string(17, '\b') + std::string(17, ' ') + std::string(17, '\b');
  const std::string deleting = " Found & Deleting" + wipe;
  EXPECT_EQ(console.text(), "[/b/1]" + deleting + "<after /b/1>[/b/2]" + deleting +
                                "\nDelete failed: /b/2: Permission denied\n<after /b/2>[/b/3]" +
                                deleting + "<after /b/3>");
  EXPECT_EQ(deleted, 2);
}

TEST(DeleteQueueTest, GivenUpEarlyItStillTellsEveryDelete) {
  FakeFileSystem fs;
  fs.files["/b/1"] = "x";
  StringConsole console;
  {
    DeleteQueue queue(&console, fs.StartRemovals());
    std::unique_ptr<Bulletin> b;
    ASSERT_TRUE(fs.OpenBulletin("/b", "1", &b).ok());
    // Set after the open, so that it is the removal that fails. Nothing calls Settle() here:
    // leaving the block runs the destructor, which must wait for the delete and tell it.
    fs.remove_errors["/b/1"] = EIO;
    queue.Delete(std::move(b));
    queue.Write("<end>");
  }
  EXPECT_NE(console.text().find("Delete failed: /b/1"), std::string::npos);
  // Text held behind a failed delete is still released, after the notice.
  EXPECT_EQ(console.text().substr(console.text().size() - 5), "<end>");
}

}  // namespace
}  // namespace qorva
