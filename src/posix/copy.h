// Copies of bulletins: written unnamed (or under a temporary name of ours), given the
// destination name only once complete.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/status.h"
#include "posix/descriptors.h"

namespace qorva {

// How this process writes copies; fixed for a run.
struct CopySettings {
  mode_t umask = 022;       // the process's file mode creation mask
  bool proc_links = false;  // /proc/self/fd can name an unnamed file
  // How a bulletin is read for its copy: pread(2), which may return fewer bytes than asked
  // for anywhere in a file (FUSE and network file systems do). Tests put another here.
  ssize_t (*read_at)(int fd, void* buf, size_t n, off_t at) = ::pread;
};

// The settings of this process, looked up once.
CopySettings CurrentCopySettings();

// Copies all of `in` (from its start) to a new file `name` in the directory `dir_fd`,
// which messages call `dir` (with its trailing "/"). `name` is only ever replaced by a
// complete copy: every byte up to the read that finds the end, and a copy whose size is
// what was read (else EIO, "(the copy is short)"). The copy gets the permission bits `mode` masked
// by the umask, before it has any name. Errors name the destination.
// `how`, when given, keeps an existing `name` (EEXIST) and gives the copy `how->times`
// (access and modification) before it has its name.
struct CopyHow {
  bool replace = true;
  const struct timespec* times = nullptr;  // two of them, as futimens(2) takes
};
Status CopyFdInto(int in, mode_t mode, int dir_fd, const std::string& dir, const std::string& name,
                  const CopySettings& settings, const CopyHow& how = CopyHow());

// Removes every regular file in `dir` whose name is one this process gives a copy in the
// making, storing their names in `*removed`. A missing `dir` holds none.
Status RemoveTemporaryCopies(const std::string& dir, std::vector<std::string>* removed);

class HoldingArea;

// Directories a run copies into, opened (and created) once for the whole run, and the
// holding area its deletes are moved into, when they are held.
class OutputDirs {
 public:
  // `make_room` lets go of what the run can spare when the descriptor table is full
  // (see WithRoom); copies made into these directories wait on it. It runs only on the
  // thread that makes these directories: what it lets go of is that thread's.
  explicit OutputDirs(std::function<bool()> make_room = nullptr)
      : make_room_(std::move(make_room)), owner_(std::this_thread::get_id()) {}
  // The descriptor of `dir`, opened (and created when missing) on first use. Safe on any
  // thread.
  Status Open(const std::string& dir, int* fd);
  // `make_room` on the thread that made these directories; on any other, nothing (a
  // copy there waits for room instead).
  const std::function<bool()>& make_room() const {
    static const std::function<bool()> kNone;
    return std::this_thread::get_id() == owner_ ? make_room_ : kNone;
  }
  // Where deletes are moved (see FileSystem::HoldDeletes); null while they are unlinked.
  void set_holding(std::shared_ptr<HoldingArea> area) { holding_ = std::move(area); }
  HoldingArea* holding() const { return holding_.get(); }

 private:
  std::shared_ptr<HoldingArea> holding_;
  std::function<bool()> make_room_;
  std::thread::id owner_;
  std::mutex mu_;  // over fds_: copies are made on several threads
  std::map<std::string, std::unique_ptr<Fd>> fds_;
};

}  // namespace qorva
