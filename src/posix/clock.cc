// The system clock.
#include <ctime>

#include "posix/posix.h"

namespace qorva {
namespace {

// Reads the system's real-time clock afresh on each call and converts it to local time.
class SystemClock : public Clock {
 public:
  Date Today() override {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // tm_mon counts from 0 and tm_year from 1900.
    return Date{local.tm_mday, local.tm_mon + 1, local.tm_year + 1900};
  }

  Instant Now() override {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    std::tm local{};
    localtime_r(&ts.tv_sec, &local);
    // Nanoseconds are cut to whole microseconds: 5 s and 1,999 ns give 5000001.
    return Instant{int64_t{ts.tv_sec} * 1000000 + ts.tv_nsec / 1000,
                   static_cast<int>(local.tm_gmtoff)};
  }
};

}  // namespace

std::unique_ptr<Clock> NewSystemClock() { return std::make_unique<SystemClock>(); }

}  // namespace qorva
