// The start hook, run with posix_spawn.
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>

#include "posix/posix.h"

extern char** environ;

namespace qorva {
namespace {

class PosixHookRunner : public HookRunner {
 public:
  Status Run(const std::string& path) override {
    char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
    pid_t pid = 0;
    int rc = posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ);
    if (rc != 0) return Status::Error(rc, path);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return Status();
  }
};

}  // namespace

std::unique_ptr<HookRunner> NewPosixHookRunner() { return std::make_unique<PosixHookRunner>(); }

}  // namespace qorva
