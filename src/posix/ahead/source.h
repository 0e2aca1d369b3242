// Bulletins read ahead by workers (engine.h) and handed out strictly in the order
// they were asked for, as bulletins of the real file system.
#pragma once

#include <memory>
#include <vector>

#include "platform/file_system.h"
#include "posix/ahead/engine.h"
#include "posix/bulletin.h"
#include "posix/copy.h"

namespace qorva {

// Starts `workers` workers (or fewer, see ReadAhead::Start) on `path` for the bulletins `next`
// names below `dirs` (each opened or told why not, in this order of BulletinOrder::dir), judged by
// `judge`; null when none could start. The directory of a bulletin to be acted on is reached
// through `stack`; copies go through `outputs` with `settings`. All of them outlive the source.
std::unique_ptr<BulletinSource> StartAheadSource(IoPath path, int workers,
                                                 std::vector<const BulletinDir*> dirs,
                                                 NextBulletinOrder next, BulletinJudge judge,
                                                 DirStack* stack, OutputDirs* outputs,
                                                 const CopySettings* settings);

}  // namespace qorva
