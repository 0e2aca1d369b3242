// qorva: housekeeping for the stored bulletins of a packet-radio message station.
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "posix/posix.h"
#include "run/run.h"

int main(int argc, char** argv) {
  qorva::OpenClosedStandardStreams();  // before anything else takes descriptor 0, 1 or 2
  std::signal(SIGPIPE, SIG_IGN);       // a closed console must not end a run half-way
  qorva::RemoveCopyInFlightOnSignals();
  // The walk's helpers and the read-ahead workers allocate little, but a heap of its own
  // per thread keeps what each has ever held: one heap for all reuses it, so memory does
  // not grow with the size of the store.
  mallopt(M_ARENA_MAX, 1);
  // A big block (the names of a huge directory) goes back to the system when it is freed.
  // Left to itself, malloc raises this threshold after such a free and serves the next
  // big block from the heap, whose freed pages stay resident: each huge directory of a
  // store would then add to what the run holds.
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
  // A deep store holds one directory open per level while it is walked.
  struct rlimit files;
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
  }

  std::vector<std::string> args;
  args.push_back(qorva::LocateProgram(argc > 0 ? argv[0] : nullptr));
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);

  auto fs = qorva::NewPosixFileSystem();
  auto clock = qorva::NewSystemClock();
  auto hooks = qorva::NewPosixHookRunner();
  std::string console_problem;
  auto console = qorva::NewStdoutConsole(
      qorva::ChooseConsoleStyle(std::getenv("QORVA_CONSOLE"), &console_problem));
  if (!console_problem.empty()) qorva::Notice(*console, console_problem);
  auto system_log = qorva::NewSystemLog();

  qorva::Platform platform;
  platform.fs = fs.get();
  platform.clock = clock.get();
  platform.hooks = hooks.get();
  platform.console = console.get();
  platform.system_log = system_log.get();
  platform.as_root = ::geteuid() == 0;
  platform.process_id = static_cast<int>(::getpid());
  platform.getenv = [](const std::string& name) -> std::optional<std::string> {
    const char* value = std::getenv(name.c_str());
    if (!value) return std::nullopt;
    return std::string(value);
  };

  int status = qorva::Run(args, platform);
  console->Flush();
  return status;
}
