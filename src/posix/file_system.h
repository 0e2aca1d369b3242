// The real file system without its two engines: the program's own files by path, the
// bulletins through directory descriptors (bulletin.h, dir_stack.h), copies in copy.h.
// The walk (walk/) and the bulletin read-ahead (ahead/) are added in posix.cc, which
// makes the whole of it.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"
#include "posix/bulletin.h"
#include "posix/copy.h"
#include "posix/descriptors.h"
#include "posix/dir_stack.h"
#include "posix/ring.h"

namespace qorva {

class PosixFileSystem : public FileSystem {
 public:
  PosixFileSystem();

  Status OpenRead(const std::string& path, std::unique_ptr<SequentialFile>* file) override;
  Status Create(const std::string& path, std::unique_ptr<WritableFile>* file) override;
  Status Rewrite(const std::string& path, std::unique_ptr<WritableFile>* file) override;
  Status OpenLog(const std::string& path, std::unique_ptr<WritableFile>* file) override;
  Status Replace(const std::string& path, std::string_view data) override;
  bool CanRead(const std::string& path) override;
  bool IsExecutable(const std::string& path) override;
  bool IsDirectory(const std::string& path) override;
  // The length of the regular file at `path` (links followed), or 0 when there is none.
  uint64_t SizeOf(const std::string& path);
  std::optional<FileOwner> Owner(const std::string& path) override;
  Status ListNames(const std::string& dir, std::vector<std::string>* names) override;
  Status OpenBulletin(const std::string& dir, const std::string& relative,
                      std::unique_ptr<Bulletin>* bulletin) override;
  Status RemoveTemporaryCopies(const std::string& dir, std::vector<std::string>* removed) override;
  Status Lock(const std::string& path, int wait_seconds, std::shared_ptr<void>* held) override;
  void HoldDeletes(const Holding& holding) override;
  Status SweepHeld(const std::string& area, const std::string& run, bool remove,
                   TreeSize* size) override;
  Status Restore(const std::string& area, const std::string& run, const std::string& store_root,
                 bool preview,
                 const std::function<void(const std::string&, const Status&)>& told) override;

 protected:
  // The bulletin directory `dir`, opened on first use and kept for the run: `*root`
  // always names it, with why it could not be opened (tried again on the next call).
  Status OpenRoot(const std::string& dir, const BulletinDir** root);
  // Closes the bulletin directories that nothing but this file system holds, to make
  // room in a full descriptor table; they are opened again when next asked for. False
  // when there was none to close.
  bool ShedRoots();
  // The ring a purge unlinks on, or null for one unlink after another. This one has none.
  virtual std::unique_ptr<CallRing> PurgeRing() { return nullptr; }

  DirStack dirs_;  // the directories of the last bulletin opened
  OutputDirs outputs_;
  const CopySettings copy_settings_;

 private:
  std::map<std::string, BulletinDir> roots_;             // the bulletin directories opened so far
  std::map<std::string, std::unique_ptr<Fd>> replaced_;  // files Replace() keeps open
  std::map<std::string, size_t> replaced_size_;          // and the length each holds now
};

}  // namespace qorva
