// Bulletins on the real file system, reached through directory descriptors one component
// at a time with O_NOFOLLOW, so that no link below a bulletin directory is ever followed
// and a delete or copy acts only on the file that was read.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/file_system.h"
#include "posix/ahead/engine.h"
#include "posix/copy.h"
#include "posix/descriptors.h"
#include "posix/identity.h"

namespace qorva {

// A bulletin directory, opened once for the run.
struct BulletinRoot {
  std::shared_ptr<Fd> fd;
  FileIdentity id;
  std::string dir;  // as the caller named it
};

// The open directories of the current path below one bulletin directory. Bulletins come
// directory by directory in walk order, so the next one's directory is reached from the
// last one's: only the part of the path that differs is closed and opened.
class DirStack {
 public:
  // Makes the directories of `relative` ("a/b" of "a/b/name") below `root` the current
  // path and stores the last one (or the root) in `*out`. Each new component is opened
  // without following a link and must lie on `root`'s own mount. Errors name the file.
  Status Reach(const BulletinRoot& root, const std::string& relative, std::shared_ptr<Fd>* out);

 private:
  const BulletinRoot* root_ = nullptr;
  std::string dirs_;  // the current path
  // Each level's directory and where its name ends in dirs_.
  std::vector<std::pair<size_t, std::shared_ptr<Fd>>> levels_;
};

// The full path of `relative` below `root`, for messages.
std::string PathOf(const BulletinRoot& root, const std::string& relative);

// Opens `relative` below `root` (see FileSystem::OpenBulletin), reaching its directory
// through `stack`. Copies go through `outputs` with `settings`; all three outlive the
// bulletin.
Status OpenPosixBulletin(const BulletinRoot& root, const std::string& relative, DirStack* stack,
                         OutputDirs* outputs, const CopySettings* settings,
                         std::unique_ptr<Bulletin>* bulletin);

// The same for a bulletin a worker opened and read ahead (`ahead`, whose head and handed
// descriptor it takes over); `parent` is its directory as reached here, which a delete or
// copy goes through.
std::unique_ptr<Bulletin> AheadPosixBulletin(const BulletinRoot& root, std::shared_ptr<Fd> parent,
                                             const std::string& relative, AheadResult* ahead,
                                             OutputDirs* outputs, const CopySettings* settings);

}  // namespace qorva
