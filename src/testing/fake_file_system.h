// An in-memory file system for tests. It records what was removed, created and copied,
// and fails on cue with the errno a test names.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/file_system.h"

namespace qorva {

// A file served from memory, at most `chunk` bytes a read.
class StringFile : public SequentialFile {
 public:
  explicit StringFile(std::string data, size_t chunk = size_t{1} << 20)
      : data_(std::move(data)), chunk_(chunk) {}
  Status Read(char* buf, size_t n, size_t* got) override;

 private:
  std::string data_;
  size_t chunk_;
  size_t pos_ = 0;
};

class FakeFileSystem : public FileSystem {
 public:
  // A failure after `after` bytes have passed, with `code`.
  struct Fault {
    size_t after = 0;
    int code = 0;
  };

  // Files by full path; directories exist wherever a file lies below them, or in `dirs`.
  std::map<std::string, std::string> files;
  std::set<std::string> dirs;
  std::set<std::string> executables;
  std::map<std::string, FileOwner> owners;  // Owner(), by path; root (0) for the rest

  std::map<std::string, int> read_opens;      // OpenRead calls, by path
  std::map<std::string, int> open_errors;     // OpenRead, OpenBulletin, CanRead
  std::map<std::string, Fault> read_errors;   // reads of a file
  std::map<std::string, int> create_errors;   // Create, Replace, OpenLog
  std::map<std::string, Fault> write_errors;  // appends to a created file or a log
  std::map<std::string, int> remove_errors;   // Bulletin::Remove
  std::map<std::string, Fault> walk_errors;   // a walk of a directory, after `after` files
  std::map<std::string, Fault> copy_errors;   // copying a bulletin, by its path
  bool busy = false;                          // Lock fails as if another run held it
  int busy_tries = 0;                         // so many Lock calls fail so, then it is free
  // Called by Bulletin::Remove with the bulletin's path just before it looks at the name
  // again: the last moment another file can take the name.
  std::function<void(const std::string&)> before_remove;
  // How many copies StartCopies() holds before it makes them, the newest first, as copies
  // made at once may end in any order; with 0 each is made at once.
  size_t copies_held = 0;
  // Set by HoldDeletes(): removed bulletins are moved there instead.
  std::optional<Holding> holding;

  // What happened, in order.
  std::vector<std::string> removed;
  std::vector<std::string> created;
  std::vector<std::string> copied;  // destination paths
  std::vector<std::string> synced;  // files put on disk (WritableFile::Sync)
  std::vector<int> lock_waits;      // the wait of every Lock call

  Status OpenRead(const std::string& path, std::unique_ptr<SequentialFile>* file) override;
  Status Create(const std::string& path, std::unique_ptr<WritableFile>* file) override;
  Status OpenLog(const std::string& path, std::unique_ptr<WritableFile>* file) override;
  Status Replace(const std::string& path, std::string_view data) override;
  bool CanRead(const std::string& path) override;
  bool IsExecutable(const std::string& path) override;
  bool IsDirectory(const std::string& path) override;
  std::optional<FileOwner> Owner(const std::string& path) override;
  Status ListNames(const std::string& dir, std::vector<std::string>* names) override;
  Status Walk(const std::string& dir, WalkVisitor* visitor) override;
  Status OpenBulletin(const std::string& dir, const std::string& relative,
                      std::unique_ptr<Bulletin>* bulletin) override;
  Status RemoveTemporaryCopies(const std::string& dir, std::vector<std::string>* removed) override;
  Status Lock(const std::string& path, int wait_seconds, std::shared_ptr<void>* held) override;
  void HoldDeletes(const Holding& holding) override;
  std::unique_ptr<Copies> StartCopies(const std::string& dir) override;
  Status SweepHeld(const std::string& area, const std::string& run, bool remove,
                   TreeSize* size) override;
  Status Restore(const std::string& area, const std::string& run, const std::string& store_root,
                 bool preview,
                 const std::function<void(const std::string&, const Status&)>& told) override;

  // True when a file lies at `path`.
  bool Has(const std::string& path) const { return files.count(path) > 0; }
  // Puts a new file holding `data` at `path`, as renaming another file over it would: a
  // bulletin opened there before is no longer the file at that name.
  void Put(const std::string& path, std::string data);
  // Which file lies at `path` now (0 for one stored straight into `files`).
  uint64_t Identity(const std::string& path) const;

 private:
  // Opens `path` for reading, with the faults set up for it.
  Status Open(const std::string& path, std::unique_ptr<Bulletin>* file);

  std::map<std::string, uint64_t> identities_;  // files put in place by Put()
  uint64_t last_identity_ = 0;
};

}  // namespace qorva
