/*
 * Starts the hook as a child process with the caller's environment and blocks until that child has
 * ended.
 */
#include "platform/hook_runner.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>

extern char** environ;

namespace qorva {
namespace {

class PosixHookRunner : public HookRunner {
 public:
  void Run(const std::string& path) override {
    // The list holds just the path, as argv[0], and the null that ends it.
    char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ) != 0) return;
    int status = 0;
    // A signal can interrupt the wait, so it is repeated until the child is reaped or another
    // error comes.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
};

}  // namespace

std::unique_ptr<HookRunner> NewPosixHookRunner() { return std::make_unique<PosixHookRunner>(); }

}  // namespace qorva
