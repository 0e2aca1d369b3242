// The system log of the machine.
#include <syslog.h>

#include <climits>

#include "posix/posix.h"

namespace qorva {
namespace {

class PosixSystemLog : public SystemLog {
 public:
  PosixSystemLog() { ::openlog("qorva", LOG_PID, LOG_USER); }
  ~PosixSystemLog() override { ::closelog(); }
  void Write(std::string_view line) override {
    // "%.*s": the line is never read as a format, and needs no terminating NUL.
    const int n = line.size() > INT_MAX ? INT_MAX : static_cast<int>(line.size());
    ::syslog(LOG_INFO, "%.*s", n, line.data());
  }
};

}  // namespace

std::unique_ptr<SystemLog> NewSystemLog() { return std::make_unique<PosixSystemLog>(); }

}  // namespace qorva
