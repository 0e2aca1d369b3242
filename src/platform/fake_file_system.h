// An in-memory file system for tests. It records what was removed, created and copied,
// and fails on cue with the errno a test names.
#pragma once

#include <map>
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

  std::map<std::string, int> open_errors;     // OpenRead, OpenBulletin, CanRead
  std::map<std::string, Fault> read_errors;   // reads of a file
  std::map<std::string, int> create_errors;   // Create
  std::map<std::string, Fault> write_errors;  // appends to a created file
  std::map<std::string, int> remove_errors;   // Bulletin::Remove
  std::map<std::string, Fault> walk_errors;   // a walk of a directory, after `after` files
  std::map<std::string, Fault> copy_errors;   // copying a bulletin, by its path
  bool busy = false;                          // Lock fails as if another run held it
  int busy_tries = 0;                         // so many Lock calls fail so, then it is free

  // What happened, in order.
  std::vector<std::string> removed;
  std::vector<std::string> created;
  std::vector<std::string> copied;  // destination paths
  std::vector<int> lock_waits;      // the wait of every Lock call

  Status OpenRead(const std::string& path, std::unique_ptr<SequentialFile>* file) override;
  Status Create(const std::string& path, std::unique_ptr<WritableFile>* file) override;
  Status Replace(const std::string& path, std::string_view data) override;
  bool CanRead(const std::string& path) override;
  bool IsExecutable(const std::string& path) override;
  bool IsDirectory(const std::string& path) override;
  Status ListNames(const std::string& dir, std::vector<std::string>* names) override;
  Status Walk(const std::string& dir, WalkVisitor* visitor) override;
  Status OpenBulletin(const std::string& dir, const std::string& relative,
                      std::unique_ptr<Bulletin>* bulletin) override;
  Status Lock(const std::string& path, int wait_seconds, std::shared_ptr<void>* held) override;

  // True when a file lies at `path`.
  bool Has(const std::string& path) const { return files.count(path) > 0; }

 private:
  // Opens `path` for reading, with the faults set up for it.
  Status Open(const std::string& path, std::unique_ptr<Bulletin>* file);
};

}  // namespace qorva
