// The file-system interface the program works through. The real one comes from
// posix/posix.h; tests hand in a fake that records and fails on cue.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/paths.h"
#include "platform/status.h"

namespace qorva {

// A file read from start to end as raw bytes.
class SequentialFile {
 public:
  virtual ~SequentialFile() = default;
  // Reads up to `n` bytes into `buf` and stores the count in `*got`; 0 means the end.
  virtual Status Read(char* buf, size_t n, size_t* got) = 0;
  // Passes over the next `n` bytes; one that ends early is not an error. This one reads
  // them.
  virtual Status Skip(uint64_t n);
};

// A file written from start to end. Close() reports any failure not yet reported.
class WritableFile {
 public:
  virtual ~WritableFile() = default;
  virtual Status Append(std::string_view data) = 0;
  // Puts what was appended on disk, where the file system can.
  virtual Status Sync() { return Status(); }
  // Cuts the file back to its first `length` bytes; appends go on from there. This one
  // cannot.
  virtual Status Truncate(uint64_t) { return Status::Error(ENOTSUP, "a file cut back"); }
  virtual Status Close() = 0;
};

// Work running beside the caller (FileSystem::StartBeside).
class Beside {
 public:
  // Waits for the work, if it still runs.
  virtual ~Beside() = default;
  // Waits for the work to end.
  virtual void Wait() = 0;
};

// A bulletin opened inside a bulletin directory. Remove() and CopyInto() act only on the
// very file that was opened, when it is a regular file on the bulletin directory's own
// mount and still at the bulletin's name: the name is looked at again just before.
class Bulletin : public SequentialFile {
 public:
  // Confirms that what was opened is a regular file on the bulletin directory's own
  // mount. Remove() and CopyInto() confirm it themselves; call it before using more of
  // the bulletin than its header.
  virtual Status Verify() = 0;
  // Unlinks the bulletin's name (see above).
  virtual Status Remove() = 0;
  // Copies the whole bulletin byte for byte to `dir`/`name`, replacing an earlier file of
  // that name only once the copy is complete. Creates `dir` when it is missing. The copy
  // gets the bulletin's permission bits masked by the umask, before it has its name; a
  // failure names `dir`/`name`.
  virtual Status CopyInto(const std::string& dir, const std::string& name) = 0;
  // Releases the file early (before a delete); reads fail afterwards. Which file it was
  // stays known: Remove() still acts only on it.
  virtual void Close() = 0;
  // The note the judge gave this bulletin's first bytes (see BulletinJudgment), or 0
  // when they were not judged: a bulletin opened only on its turn.
  virtual uint32_t JudgeNote() const { return 0; }
};

// What a scan does with a bulletin, judged from its first bytes alone: nothing more, an
// action that needs the identity of the opened file, or more of the opened file itself.
enum class BulletinNeed { kNothing, kIdentity, kFile };
// What the judge says of a bulletin: what it needs, and a note of the judge's own that
// the bulletin carries back to the scan, so that what was learnt ahead is not worked
// out again on the bulletin's turn. Without `read_again` the scan will not read the
// bulletin's first bytes again (unless it needs the whole file), and they are not kept.
struct BulletinJudgment {
  BulletinJudgment(BulletinNeed n = BulletinNeed::kNothing, uint32_t note_bits = 0,
                   bool again = true)
      : need(n), note(note_bits), read_again(again) {}
  BulletinNeed need;
  uint32_t note;
  bool read_again;
};
// Judges a bulletin from `head`, its first bytes (all it holds when `whole`). Called from
// several threads at once.
using BulletinJudge = std::function<BulletinJudgment(std::string_view head, bool whole)>;

// One bulletin a scan asks for: `relative` below bulletin directory `dir` (an index into
// the directories the scan was started on), and its full `path`. A `refused` entry is
// not opened: it comes back with that status.
struct BulletinOrder {
  int dir = 0;
  std::string relative;
  std::string path;
  Status refused;
  // Set by the source: the judge's note of a bulletin it does not hand out (see
  // BulletinSource::Next).
  uint32_t note = 0;
};

// The bulletins of one scan, in the order they were asked for, each opened and read.
class BulletinSource {
 public:
  virtual ~BulletinSource() = default;
  // The next bulletin: false when there are no more. Otherwise `*order` is what was asked
  // for and either `*status` holds why it could not be opened, or `*bulletin` is open and
  // ready to read from its start, or `*bulletin` is null: the judge asked nothing more of
  // it (BulletinNeed::kNothing, not read again), and `order->note` is the note it gave.
  virtual bool Next(BulletinOrder* order, std::unique_ptr<Bulletin>* bulletin, Status* status) = 0;
};

// Supplies the next bulletin to ask for; false at the end. Called on the scanning thread.
using NextBulletinOrder = std::function<bool(BulletinOrder*)>;

// What a walk of one bulletin directory reports, in walk order.
class WalkVisitor {
 public:
  virtual ~WalkVisitor() = default;
  // A regular file, by its path relative to the bulletin directory ("a/b/file").
  virtual void File(const std::string& relative) = 0;
  // Something that could not be read or was passed over (named in the status).
  virtual void Problem(const Status& status) = 0;
};

// Bulletins removed in the background while a scan goes on, their outcomes told in the
// order they were started.
class Removals {
 public:
  virtual ~Removals() = default;
  // Starts Bulletin::Remove() of `bulletin` (already closed by the caller if it wishes).
  virtual void Start(std::unique_ptr<Bulletin> bulletin) = 0;
  // Removals started and not yet told.
  virtual size_t Pending() const = 0;
  // The outcome of the oldest removal not yet told: false when there is none, or when it
  // is still running and `wait` is false.
  virtual bool Oldest(bool wait, Status* status) = 0;
  // How many may be started and not yet told before the caller waits for the oldest. Each
  // holds its bulletin open. This one makes each at once.
  virtual size_t MostRunning() const { return 1; }
};

// Bulletins copied in the background while a scan goes on, each into the directory the
// copies were started for, their outcomes told in the order they were started.
class Copies {
 public:
  virtual ~Copies() = default;
  // Starts Bulletin::CopyInto() of `bulletin` to `name` in that directory.
  virtual void Start(std::unique_ptr<Bulletin> bulletin, const std::string& name) = 0;
  // The outcome of the oldest copy not yet told: false when there is none, or when it is
  // still running and `wait` is false.
  virtual bool Oldest(bool wait, Status* status) = 0;
  // How many may be started and not yet told before the caller waits for the oldest. Each
  // holds its bulletin open. This one makes each at once.
  virtual size_t MostRunning() const { return 1; }
};

// Where a run's deletes go instead of being unlinked: a bulletin at `store_root`/P is
// moved to `area`/`run`/P, keeping its path below the store root.
struct Holding {
  std::string store_root;  // with its trailing "/"
  std::string area;        // the holding area; its last component is never a link
  std::string run;         // the run's directory in it, a plain name

  std::string run_dir() const { return WithSlash(area) + run; }
  // Where the bulletin at `path`, which lies below store_root, is held.
  std::string HeldPath(const std::string& path) const {
    return run_dir() + "/" + path.substr(std::min(path.size(), store_root.size()));
  }
};

// The file that marks a run directory of the holding area as undone.
constexpr char kUndoneMark[] = "UNDONE";

// The regular files of a tree, and their bytes.
struct TreeSize {
  int64_t files = 0;
  int64_t bytes = 0;
};

// Who owns a file.
struct FileOwner {
  uint32_t uid = 0;
  std::string name;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // The program's own files (configuration, list, report) are opened by path,
  // following links, without ever waiting on what is opened, and used only when they are
  // regular files: anything else fails with EINVAL, "(not a regular file)".

  // Opens one of the program's own files for reading.
  virtual Status OpenRead(const std::string& path, std::unique_ptr<SequentialFile>* file) = 0;
  // Creates one of the program's own files, or empties an existing one, for writing.
  // From the first Append() (or Close()) on, the file holds exactly what was appended.
  virtual Status Create(const std::string& path, std::unique_ptr<WritableFile>* file) = 0;
  // As Create(), for a file written whole again on every run (the list): what was there
  // is written over from its start, and cut off past the new end at Close(). Truncating
  // first would make ext4 push the file to disk at every close, and the next run's
  // truncation wait for that.
  virtual Status Rewrite(const std::string& path, std::unique_ptr<WritableFile>* file) {
    return Create(path, file);
  }
  // Opens the run log at `path` to append whole lines to, creating it when missing. A
  // symbolic link in its place is not followed (ELOOP), and a file with more than one link
  // is refused (EMLINK) as well as anything but a regular file. Sync() puts it on disk.
  // Each append goes on a line of its own: a log left ending inside a line (a write cut
  // short, a run killed mid-write) is ended first. An append that fails part way is cut
  // back off the file, which then ends where it did before it.
  virtual Status OpenLog(const std::string& path, std::unique_ptr<WritableFile>* file) = 0;
  // Makes the file at `path` hold exactly `data`, creating it when missing. For a small
  // file rewritten again and again during a run, which may lie where others can write:
  // a symbolic link, a FIFO, a device or a file with another name in its place is never
  // written through (the failure says which).
  virtual Status Replace(const std::string& path, std::string_view data) = 0;
  // True when `path` names a file (not a directory) that can be opened for reading.
  virtual bool CanRead(const std::string& path) = 0;
  // True when `path` names a regular file that this process may execute.
  virtual bool IsExecutable(const std::string& path) = 0;
  // True when `path` names a directory (reached through links, as the operator laid it out).
  virtual bool IsDirectory(const std::string& path) = 0;
  // The user that owns `path` (links followed): their name (or number, when the system
  // has no name for it), or nothing when it cannot be told. This one cannot tell.
  virtual std::optional<FileOwner> Owner(const std::string& path) {
    (void)path;
    return std::nullopt;
  }
  // Stores the names in directory `dir` (without "." and "..").
  virtual Status ListNames(const std::string& dir, std::vector<std::string>* names) = 0;

  // Walks the bulletin directory `dir` (reached as the operator laid it out, links
  // included). Below it no symbolic link is followed and no other file system is entered.
  // Each directory's own regular files come in byte order of name, then its
  // subdirectories in byte order, each walked the same way. A missing `dir` walks empty.
  virtual Status Walk(const std::string& dir, WalkVisitor* visitor) = 0;
  // Walks each of `dirs` in turn as Walk() does, `visitor_for(i)` being told of `dirs[i]`;
  // a null visitor ends the walk there, before its directory. Directories may be read
  // before their turn, but what each visitor is told, and in what order, is the same
  // as one Walk() after another. Returns the first failure.
  virtual Status WalkEach(const std::vector<std::string>& dirs,
                          const std::function<WalkVisitor*(size_t)>& visitor_for);

  // Opens `relative` below the bulletin directory `dir` without following any symbolic
  // link below `dir` or entering another mount; the bulletin itself is confirmed by
  // Bulletin::Verify().
  virtual Status OpenBulletin(const std::string& dir, const std::string& relative,
                              std::unique_ptr<Bulletin>* bulletin) = 0;

  // The bulletins named by `next`, below the directories `dirs`, opened as OpenBulletin()
  // opens them. `judge` says which of them will be acted on and which need more than
  // their first bytes, which lets an implementation read ahead; a bulletin it judged
  // kNothing must not be acted on. `entries` is how many names `next` will give, or
  // kUnknownCount: an implementation may fit its reading ahead to the work. This one
  // opens each in turn when it is asked for.
  virtual std::unique_ptr<BulletinSource> ReadBulletins(std::vector<std::string> dirs,
                                                        NextBulletinOrder next, BulletinJudge judge,
                                                        int64_t entries);
  static constexpr int64_t kUnknownCount = -1;

  // Removals for one scan. This one removes each bulletin at once, in Start().
  virtual std::unique_ptr<Removals> StartRemovals();

  // Copies into `dir` for one scan. This one copies each bulletin at once, in Start().
  virtual std::unique_ptr<Copies> StartCopies(const std::string& dir);

  // Starts `work`, which writes the bulletin list at `list` afresh, on a thread of its own,
  // beside the caller, who must not touch what it uses until Beside::Wait() returns. Null
  // when this file system runs nothing beside, or when the walk gains nothing from it
  // (the list the last run left there is short, say): the caller then does the work
  // itself. `work` may walk (WalkEach) and write its own file while the caller reads
  // bulletins (ReadBulletins). This one runs nothing beside.
  virtual std::unique_ptr<Beside> StartBeside(const std::string& list, std::function<void()> work);

  // What the file system has to tell the operator of how it went about its work (that it
  // had to do with fewer threads than it meant to, say), once, or "". This one has nothing.
  virtual std::string TakeNotice() { return ""; }

  // From now on Bulletin::Remove() moves each bulletin into `holding` instead of
  // unlinking it (see Holding): with RENAME_NOREPLACE, or across file systems a copy
  // made as COPY makes them (keeping the mode and times) and then the unlink. The
  // directories on the way are created 0700, never through a link. A bulletin that
  // cannot be held stays where it is, and Remove() says why.
  virtual void HoldDeletes(const Holding& holding) = 0;
  // Counts the regular files in the holding area `area` (in its directory `run` alone,
  // when given), and with `remove` removes what it counted, directories and all (`area`
  // itself stays). Links are never followed (the last component of `area` included),
  // and the walk never leaves `area`'s file system. A missing directory is empty.
  virtual Status SweepHeld(const std::string& area, const std::string& run, bool remove,
                           TreeSize* size) = 0;
  // Puts back each bulletin held in `area`/`run` at its path below `store_root`, creating
  // missing directories, never replacing a file and never through a link; one held
  // across file systems is copied back, then removed. Only paths below "bulls/<digit>/"
  // are put back. `told` gets each path below the store root with its outcome (EEXIST:
  // the name is taken again). Then the run is marked undone (kUndoneMark). With
  // `preview` nothing changes, and the outcome says what would happen.
  virtual Status Restore(const std::string& area, const std::string& run,
                         const std::string& store_root, bool preview,
                         const std::function<void(const std::string&, const Status&)>& told) = 0;
  // Removes the files an interrupted copy into `dir` left behind (regular files with a
  // temporary name of the kind CopyInto() uses), storing their paths in `*removed`. Only
  // safe while no other run copies into `dir`.
  virtual Status RemoveTemporaryCopies(const std::string& dir,
                                       std::vector<std::string>* removed) = 0;

  // Takes an exclusive lock on the directory `path` (reached as the operator laid it out,
  // links included; nothing is created), waiting up to `wait_seconds`.
  // The lock is held until `*held` is destroyed. Fails with EWOULDBLOCK when still busy.
  virtual Status Lock(const std::string& path, int wait_seconds, std::shared_ptr<void>* held) = 0;
};

}  // namespace qorva
