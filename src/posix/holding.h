// The holding area on the real file system: deletes moved into a run's directory, the
// area measured and purged, and a run put back.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/file_system.h"
#include "posix/copy.h"
#include "posix/descriptors.h"
#include "posix/identity.h"
#include "posix/ring.h"

namespace qorva {

// One run's directory in the holding area, created on the first bulletin held. Safe to
// use from several threads at once.
class HoldingArea {
 public:
  HoldingArea(Holding holding, const CopySettings* settings)
      : holding_(std::move(holding)), settings_(settings) {}

  // Moves the regular file `name` in the open directory `parent`, known as the file
  // `id`, to its place in the run's directory; `below_root` is its path below the store
  // root, `shown` its full path for messages. Across file systems it is copied (mode and
  // times kept), shown to be the same file again, and only then unlinked.
  Status Hold(int parent, const std::string& name, const FileIdentity& id,
              const std::string& below_root, const std::string& shown);
  // Hold() in halves, for a move made elsewhere (on a ring): the directory `*to` that
  // the bulletin at `below_root` goes to, reached or made...
  Status HoldDir(const std::string& below_root, const std::string& shown, std::shared_ptr<Fd>* to);
  // ...Hold() with that directory, the open `to`, reached already...
  Status HoldIn(int parent, const std::string& name, const FileIdentity& id,
                const std::string& below_root, const std::string& shown, int to);
  // ...and what Hold() says of a move that failed with `error` (neither EINVAL nor
  // EXDEV, for which Hold() itself goes on another way).
  Status HoldFailed(int error, const std::string& below_root, const std::string& shown) const;
  const Holding& holding() const { return holding_; }
  // Lets go of the directories kept, to make room in a full descriptor table; false when
  // none was.
  bool ShedDirs();

 private:
  // The directory `dir` below the run's directory ("" for the run's own), created 0700
  // on the way when missing.
  Status Reach(const std::string& dir, std::shared_ptr<Fd>* fd);
  Status ReachOnce(const std::string& dir, std::shared_ptr<Fd>* fd);

  // Directories reached lately, kept open: deletes come a directory at a time.
  static constexpr size_t kKeptDirs = 4;
  const Holding holding_;
  const CopySettings* settings_;
  std::mutex mu_;
  std::shared_ptr<Fd> run_;                          // the run's directory, once made
  std::map<std::string, std::shared_ptr<Fd>> dirs_;  // by path below the run's directory
};

// See FileSystem::SweepHeld and FileSystem::Restore. With a `ring` the sweep's unlinks
// go on it, many at once (ring.h); without, one after another.
Status SweepHeld(const std::string& area, const std::string& run, bool remove, TreeSize* size,
                 CallRing* ring = nullptr);
Status RestoreHeld(const std::string& area, const std::string& run, const std::string& store_root,
                   bool preview, const CopySettings& settings,
                   const std::function<void(const std::string&, const Status&)>& told);

}  // namespace qorva
