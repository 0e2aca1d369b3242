// The start hook, run with posix_spawn.
#include <signal.h>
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
    // The hook starts as from a login shell: every signal at its default and none blocked.
    // This process ignores SIGPIPE, and an ignored signal stays ignored across exec.
    posix_spawnattr_t attr;
    int rc = posix_spawnattr_init(&attr);
    if (rc != 0) return Status::Error(rc, path);
    sigset_t all, none;
    sigfillset(&all);
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    sigemptyset(&none);
    rc = posix_spawnattr_setsigdefault(&attr, &all);
    if (rc == 0) rc = posix_spawnattr_setsigmask(&attr, &none);
    if (rc == 0)
      rc = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    pid_t pid = 0;
    if (rc == 0) rc = posix_spawn(&pid, path.c_str(), nullptr, &attr, argv, environ);
    posix_spawnattr_destroy(&attr);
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
