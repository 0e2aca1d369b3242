// Bulletins on the real file system, reached through directory descriptors one component
// at a time with O_NOFOLLOW, so that no link below a bulletin directory is ever followed
// and a delete or copy acts only on the file that was read.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/file_system.h"
#include "posix/ahead/engine.h"
#include "posix/copy.h"
#include "posix/descriptors.h"
#include "posix/dir_stack.h"
#include "posix/identity.h"

namespace qorva {

// Opens `relative` below `root` (see FileSystem::OpenBulletin), reaching its directory
// through `stack`. Copies go through `outputs` with `settings`; all three outlive the
// bulletin.
Status OpenPosixBulletin(const BulletinDir& root, const std::string& relative, DirStack* stack,
                         OutputDirs* outputs, const CopySettings* settings,
                         std::unique_ptr<Bulletin>* bulletin);

// The same for a bulletin a worker opened and read ahead (`ahead`, whose head and handed
// descriptor it takes over); `parent` is its directory as reached here, which a delete or
// copy goes through.
std::unique_ptr<Bulletin> AheadPosixBulletin(const BulletinDir& root, std::shared_ptr<Fd> parent,
                                             const std::string& relative, AheadResult* ahead,
                                             OutputDirs* outputs, const CopySettings* settings);

}  // namespace qorva
