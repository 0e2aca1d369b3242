// End-to-end runs of the real binary. HKEEP by the real clock: bulletins either side of the day
// limit, dated from today.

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
#include "e2e.h"
#include "station.h"

namespace qorva::testing {
namespace {

namespace fs = std::filesystem;

// ---- HKEEP -------------------------------------------------------------------------------------

struct Dated {
  std::string name, date;
  std::optional<int> day_number;  // by the program's own rule
};

// Bulletins dated 0 to 45 days before today in both month forms, a dozen fixed dates
// across the year, and dates that give no day number.
std::vector<Dated> DatedBulletins(const Date& today) {
  static const char* const kMonth[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::chrono::sys_days base{std::chrono::year{today.year} /
                                   static_cast<unsigned>(today.month) /
                                   static_cast<unsigned>(today.day)};
  std::vector<Dated> out;
  for (int k = 0; k <= 45; ++k) {
    std::chrono::year_month_day d{base - std::chrono::days{k}};
    int day = static_cast<int>(static_cast<unsigned>(d.day()));
    int month = static_cast<int>(static_cast<unsigned>(d.month()));
    char dd[3];
    std::snprintf(dd, sizeof dd, "%02d", day);
    char date[32];
    std::snprintf(date, sizeof date, "%s-%s%s", dd,
                  k % 2 ? std::to_string(month).c_str() : kMonth[month - 1], k % 3 ? " 0930" : "");
    char name[8];
    std::snprintf(name, sizeof name, "k%02d", k);
    // The header's date is its first word.
    out.push_back(
        {name, date, DayNumber(std::string_view(date).substr(0, std::strcspn(date, " ")))});
  }
  for (int m = 1; m <= 12; ++m) {
    char name[8];
    std::snprintf(name, sizeof name, "m%02d", m);
    char date[16];
    std::snprintf(date, sizeof date, "15-%s", kMonth[m - 1]);
    out.push_back({name, date, DayNumber(date)});
  }
  // 1, 7 and 8 day numbers ahead of today.
  for (int k : {1, 7, 8}) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d-%s", today.day + k, kMonth[today.month - 1]);
    char name[8];
    std::snprintf(name, sizeof name, "n%d", k);
    out.push_back({name, text, DayNumber(text)});
  }
  out.push_back({"u1", "15-04", std::nullopt});  // month part 04
  out.push_back({"u2", "5-Jan", std::nullopt});  // month part "an"
  out.push_back({"u3", "", std::nullopt});
  out.push_back({"u4", "Monday", std::nullopt});
  return out;
}

TEST(e2e, HkeepAroundTheThreshold) {
  const Date today = LocalToday();
  const int today_day_number = TodayDayNumber(today);
  const std::vector<Dated> dated = DatedBulletins(today);
  // A limit exactly the age of the bulletin ten days old.
  const int exact = static_cast<int>(AgeInDays(*dated[10].day_number, today_day_number));

  for (int limit : {0, 1, 7, exact, 30, 400}) {
    SCOPED_TRACE(limit);
    Station s;
    s.Write("EXTERN/QORVA.CFG", std::to_string(limit) + "\r\n");
    std::vector<Step> steps;
    Files deleted;
    for (const Dated& d : dated) {
      std::string rel = "bulls/6/" + d.name;
      s.Write(rel, Bulletin("G4ABC", "N0DE", d.date, "Dated " + d.date));
      bool old = d.day_number && AgeInDays(*d.day_number, today_day_number) > limit;
      // An empty date line gives the next line's first word for the date.
      steps.push_back({s.root() + "/" + rel,
                       old            ? 'D'
                       : d.day_number ? '\0'
                                      : 'U',
                       d.date.empty() ? "Msg" : d.date});
      if (old) deleted.insert(rel);
    }
    Outcome o = RunChecked(s, Station::Args("G4ABC", "G4ABC", {"hKeep"}));
    const Date now = LocalToday();
    if (now.day != today.day || now.month != today.month)
      GTEST_SKIP() << "the date changed during the run";
    EXPECT_EQ(o.run.status, 1);
    EXPECT_EQ(o.run.report, Report(DeletedOlderText(static_cast<int>(deleted.size()), limit)));
    EXPECT_EQ(o.run.console,
              Banner(s, limit) + o.run.holding + ScanConsole(steps) + UnagedNotice(0, 4));
    EXPECT_EQ(o.removed, deleted);
  }
}

}  // namespace
}  // namespace qorva::testing
