/*
 * Keeps files as strings in a map by full path, which tests fill and inspect directly along with
 * the fault tables. Opening a file hands out a reader with its own copy of the bytes, or a writer
 * that changes the map as it goes; both keep a bare pointer to the file system, which must outlive
 * them. Removing, copying, holding and restoring all edit that same map. Numbers handed out by
 * Put() let a reader notice that its name now belongs to another file.
 */
#include "testing/fake_file_system.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>

#include "platform/paths.h"

namespace qorva {
namespace {

class FakeReader : public Bulletin {
 public:
  // `identity_` is looked up through the members, since `path` has been moved from by then; it
  // must therefore stay declared after `fs_` and `path_`.
  FakeReader(FakeFileSystem* fs, std::string path, std::string data, FakeFileSystem::Fault fault)
      : fs_(fs),
        path_(std::move(path)),
        data_(std::move(data)),
        fault_(fault),
        identity_(fs_->Identity(path_)) {}

  Status Read(char* buf, size_t n, size_t* got) override {
    *got = 0;
    if (closed_) return Status::Error(EBADF, path_);
    // With `after` 4 on a 10-byte file, a read of 8 gets 4 bytes and the next one fails. An
    // `after` beyond the end never fires; one equal to the size fails where the end of file would
    // be told.
    if (fault_.code && pos_ >= fault_.after) return Status::Error(fault_.code, path_);
    size_t end = data_.size();
    if (fault_.code) end = std::min(end, fault_.after);
    *got = std::min(n, end - pos_);
    std::memcpy(buf, data_.data() + pos_, *got);
    pos_ += *got;
    return Status();
  }

  Status Verify() override { return Status(); }

  // Goes by the name, not by the open state, so it works after Close() too. A failure leaves the
  // file where it is.
  Status Remove() override {
    auto err = fs_->remove_errors.find(path_);
    if (err != fs_->remove_errors.end()) return Status::Error(err->second, path_);
    if (fs_->before_remove) fs_->before_remove(path_);
    if (!fs_->Has(path_)) return Status::Error(ENOENT, path_);
    // If Put() gave the file number 1 and `before_remove` puts another there, the number is 2 and
    // the new file survives. Files stored straight into `files` have 0, so swapping one for
    // another goes unnoticed.
    if (fs_->Identity(path_) != identity_)
      return Status::Error(ESTALE, path_ + " (replaced since it was read)");
    if (fs_->holding) {
      const std::string& root = fs_->holding->store_root;
      const std::string held = fs_->holding->HeldPath(path_);
      // A held file is never overwritten, and a path outside the store root has no place in the
      // holding area.
      if (path_.compare(0, root.size(), root) != 0 || fs_->Has(held))
        return Status::Error(EEXIST, path_ + " (cannot be held in " + held + ")");
      fs_->files[held] = fs_->files[path_];
    }
    fs_->files.erase(path_);
    // The original path is recorded, also when the file was moved to the holding area.
    fs_->removed.push_back(path_);
    return Status();
  }

  // Writes all the bytes seen at opening, whatever was read since and whatever read fault is set.
  // The error is looked up by the source path but names the destination.
  Status CopyInto(const std::string& dir, const std::string& name) override {
    if (fs_->Has(dir)) return Status::Error(ENOTDIR, dir);
    auto err = fs_->copy_errors.find(path_);
    if (err != fs_->copy_errors.end()) return Status::Error(err->second.code, dir + "/" + name);
    fs_->dirs.insert(dir);
    fs_->files[dir + "/" + name] = data_;
    fs_->copied.push_back(dir + "/" + name);
    return Status();
  }

  void Close() override { closed_ = true; }

 private:
  FakeFileSystem* fs_;
  std::string path_, data_;
  FakeFileSystem::Fault fault_;
  size_t pos_ = 0;
  bool closed_ = false;
  uint64_t identity_;  // the file that was opened
};

class FakeWriter : public WritableFile {
 public:
  FakeWriter(FakeFileSystem* fs, std::string path, FakeFileSystem::Fault fault)
      : fs_(fs), path_(std::move(path)), fault_(fault) {}
  Status Append(std::string_view data) override {
    std::string& file = fs_->files[path_];
    // The limit is on the size of the whole file, so bytes already in a log count. With 6 bytes
    // there and `after` 10, appending 8 stores 4 and fails, as on a full disk.
    if (fault_.code && file.size() + data.size() > fault_.after) {
      file.append(data.substr(0, fault_.after > file.size() ? fault_.after - file.size() : 0));
      return Status::Error(fault_.code, path_);
    }
    file.append(data);
    return Status();
  }
  Status Sync() override {
    fs_->synced.push_back(path_);
    return Status();
  }
  Status Truncate(uint64_t length) override {
    fs_->files[path_].resize(length);
    return Status();
  }
  Status Close() override { return Status(); }

 private:
  FakeFileSystem* fs_;
  std::string path_;
  FakeFileSystem::Fault fault_;
};

std::vector<std::string> Split(const std::string& relative) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t slash = relative.find('/', start);
    // Without a further slash the count is huge and substr() stops at the end. Even an empty text
    // gives one part, so WalkOrder() can index the first.
    parts.push_back(relative.substr(start, slash - start));
    if (slash == std::string::npos) return parts;
    start = slash + 1;
  }
}

// Walk order: at each level a directory's own files before its subdirectories, each
// group in byte order.
bool WalkOrder(const std::string& a, const std::string& b) {
  std::vector<std::string> pa = Split(a), pb = Split(b);
  for (size_t i = 0;; ++i) {
    bool a_file = i + 1 == pa.size(), b_file = i + 1 == pb.size();
    // The last component of either path ends the loop before an index can overrun. "z" comes
    // before "a/b", as a file beats a directory; equal paths compare false, as std::sort requires.
    if (pa[i] != pb[i] || a_file || b_file) {
      if (a_file != b_file) return a_file;
      return pa[i] < pb[i];
    }
  }
}

}  // namespace

// Ten bytes with a chunk of 4 come as 4, 4 and 2, then 0 for the end, however large the buffer.
Status StringFile::Read(char* buf, size_t n, size_t* got) {
  *got = std::min({n, chunk_, data_.size() - pos_});
  std::memcpy(buf, data_.data() + pos_, *got);
  pos_ += *got;
  return Status();
}

Status FakeFileSystem::Open(const std::string& path, std::unique_ptr<Bulletin>* file) {
  auto err = open_errors.find(path);
  if (err != open_errors.end()) return Status::Error(err->second, path);
  auto it = files.find(path);
  if (it == files.end()) return Status::Error(ENOENT, path);
  // count() comes first because operator[] alone would add an entry to the test's table.
  auto fault = read_errors.count(path) ? read_errors[path] : Fault{};
  *file = std::make_unique<FakeReader>(this, path, it->second, fault);
  return Status();
}

Status FakeFileSystem::OpenRead(const std::string& path, std::unique_ptr<SequentialFile>* file) {
  // Counts failed opens too, but not those through OpenBulletin().
  ++read_opens[path];
  std::unique_ptr<Bulletin> opened;
  Status s = Open(path, &opened);
  *file = std::move(opened);
  return s;
}

Status FakeFileSystem::Create(const std::string& path, std::unique_ptr<WritableFile>* file) {
  auto err = create_errors.find(path);
  if (err != create_errors.end()) return Status::Error(err->second, path);
  // Empties a file already there, and it is recorded as created again, unlike in Replace() and
  // OpenLog().
  files[path].clear();
  created.push_back(path);
  auto fault = write_errors.count(path) ? write_errors[path] : Fault{};
  *file = std::make_unique<FakeWriter>(this, path, fault);
  return Status();
}

Status FakeFileSystem::Replace(const std::string& path, std::string_view data) {
  auto err = create_errors.find(path);
  if (err != create_errors.end()) return Status::Error(err->second, path);
  if (!files.count(path)) created.push_back(path);
  files[path] = std::string(data);
  return Status();
}

// Read faults are not considered: a file that opens but fails later counts as readable.
bool FakeFileSystem::CanRead(const std::string& path) {
  return !open_errors.count(path) && files.count(path);
}

bool FakeFileSystem::IsExecutable(const std::string& path) {
  return executables.count(path) && files.count(path);
}

std::optional<FileOwner> FakeFileSystem::Owner(const std::string& path) {
  auto it = owners.find(path);
  return it == owners.end() ? FileOwner{0, "root"} : it->second;
}

bool FakeFileSystem::IsDirectory(const std::string& path) {
  if (dirs.count(path)) return true;
  const std::string prefix = path + "/";
  auto below = [&](const std::string& p) { return p.compare(0, prefix.size(), prefix) == 0; };
  // Paths sharing a prefix are neighbours in the sorted map, so the first candidate decides. The
  // slash in the prefix keeps "/s/bulls-old/x" from making "/s/bulls" a directory.
  auto file = files.lower_bound(prefix);
  if (file != files.end() && below(file->first)) return true;
  auto dir = dirs.lower_bound(prefix);
  return dir != dirs.end() && below(*dir);
}

Status FakeFileSystem::ListNames(const std::string& dir, std::vector<std::string>* names) {
  names->clear();
  std::string prefix = WithSlash(dir);
  std::set<std::string> seen;
  // Cuts a path to its first component below `dir`: with prefix "/s/", "/s/a/b" gives "a". The set
  // drops repeats and sorts; an unknown directory gives an empty list and no error.
  auto add = [&](const std::string& path) {
    if (path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0)
      seen.insert(path.substr(prefix.size(), path.find('/', prefix.size()) - prefix.size()));
  };
  for (const auto& [path, data] : files) add(path);
  for (const std::string& d : dirs) add(d);
  names->assign(seen.begin(), seen.end());
  return Status();
}

Status FakeFileSystem::Walk(const std::string& dir, WalkVisitor* visitor) {
  std::string prefix = dir + "/";
  // Gathered before any call, so the visitor may change `files` during the walk.
  std::vector<std::string> found;
  for (const auto& [path, data] : files)
    if (path.compare(0, prefix.size(), prefix) == 0) found.push_back(path.substr(prefix.size()));
  std::sort(found.begin(), found.end(), WalkOrder);
  auto fault = walk_errors.find(dir);
  for (size_t i = 0; i < found.size(); ++i) {
    // With `after` 2 and three files, two are told and then the problem. With only two files the
    // fault never fires.
    if (fault != walk_errors.end() && i == fault->second.after) {
      Status s = Status::Error(fault->second.code, dir);
      visitor->Problem(s);
      return s;
    }
    visitor->File(found[i]);
  }
  return Status();
}

Status FakeFileSystem::OpenBulletin(const std::string& dir, const std::string& relative,
                                    std::unique_ptr<Bulletin>* bulletin) {
  return Open(dir + "/" + relative, bulletin);
}

void FakeFileSystem::Put(const std::string& path, std::string data) {
  files[path] = std::move(data);
  // Numbers start at 1, which leaves 0 for files that never went through Put().
  identities_[path] = ++last_identity_;
}

uint64_t FakeFileSystem::Identity(const std::string& path) const {
  auto it = identities_.find(path);
  return it == identities_.end() ? 0 : it->second;
}

Status FakeFileSystem::RemoveTemporaryCopies(const std::string& dir,
                                             std::vector<std::string>* removed) {
  removed->clear();
  const std::string prefix = dir + "/.qorva-copy-";
  for (auto it = files.lower_bound(prefix);
       it != files.end() && it->first.compare(0, prefix.size(), prefix) == 0;) {
    // A slash after the prefix means the file lies in a subdirectory of such a name, and it is
    // kept.
    if (it->first.find('/', prefix.size()) != std::string::npos) {
      ++it;
      continue;
    }
    removed->push_back(it->first);
    it = files.erase(it);
  }
  return Status();
}

Status FakeFileSystem::Lock(const std::string& path, int wait_seconds,
                            std::shared_ptr<void>* held) {
  // The wait is only recorded, never spent. Successful locks are not tracked either: contention
  // comes from `busy_tries` and `busy` alone.
  lock_waits.push_back(wait_seconds);
  if (busy_tries > 0) {
    --busy_tries;
    return Status::Error(EWOULDBLOCK, path);
  }
  if (busy) return Status::Error(EWOULDBLOCK, path);
  *held = std::make_shared<int>(0);
  return Status();
}

namespace {

// Copies held until more than `most` wait or the oldest is waited for, then made newest
// first.
class HeldCopies : public Copies {
 public:
  HeldCopies(size_t most, std::string dir) : most_(most), dir_(std::move(dir)) {}
  void Start(std::unique_ptr<Bulletin> bulletin, const std::string& name) override {
    held_.push_back(Held{std::move(bulletin), name, std::nullopt});
    // With `most_` 2, the third start makes all three in the order 3, 2, 1, while Oldest() still
    // hands the outcomes back as 1, 2, 3.
    if (++unmade_ > most_) MakeAll();
  }
  size_t MostRunning() const override { return 64; }  // as many as the real ones hold
  bool Oldest(bool wait, Status* status) override {
    if (held_.empty() || (!held_.front().outcome && !wait)) return false;
    // Also makes copies started after the oldest one was finished.
    MakeAll();
    *status = *held_.front().outcome;
    held_.pop_front();
    return true;
  }

 private:
  struct Held {
    std::unique_ptr<Bulletin> bulletin;
    std::string name;
    std::optional<Status> outcome;
  };
  void MakeAll() {
    // Entries with an outcome are skipped, so each copy is made once. When two in a batch share a
    // name, the older is made last and its bytes stay.
    for (auto it = held_.rbegin(); it != held_.rend(); ++it)
      if (!it->outcome) it->outcome = it->bulletin->CopyInto(dir_, it->name);
    unmade_ = 0;
  }
  const size_t most_;
  const std::string dir_;
  std::deque<Held> held_;
  size_t unmade_ = 0;
};

}  // namespace

std::unique_ptr<Copies> FakeFileSystem::StartCopies(const std::string& dir) {
  if (copies_held == 0) return FileSystem::StartCopies(dir);
  return std::make_unique<HeldCopies>(copies_held, dir);
}

void FakeFileSystem::HoldDeletes(const Holding& h) { holding = h; }

// An empty `run` takes in the whole area. Without `remove` it only measures, giving the same size
// a removal would.
Status FakeFileSystem::SweepHeld(const std::string& area, const std::string& run, bool remove,
                                 TreeSize* size) {
  *size = TreeSize();
  const std::string prefix = area + "/" + (run.empty() ? "" : run + "/");
  for (auto it = files.lower_bound(prefix); it != files.end() && it->first.rfind(prefix, 0) == 0;) {
    // The mark Restore() leaves directly below the prefix is not counted, but is erased with the
    // rest.
    const bool mark = it->first == prefix + kUndoneMark;
    if (!mark) {
      ++size->files;
      size->bytes += static_cast<int64_t>(it->second.size());
    }
    it = remove ? files.erase(it) : std::next(it);
  }
  if (remove) {
    for (auto it = dirs.lower_bound(prefix); it != dirs.end() && it->rfind(prefix, 0) == 0;)
      it = dirs.erase(it);
    // The run's own directory lacks the prefix's final slash, so the loop above does not reach it.
    if (!run.empty()) dirs.erase(area + "/" + run);
  }
  return Status();
}

Status FakeFileSystem::Restore(const std::string& area, const std::string& run,
                               const std::string& store_root, bool preview,
                               const std::function<void(const std::string&, const Status&)>& told) {
  const std::string prefix = area + "/" + run + "/";
  // Names are collected first because the loop below adds to and erases from the same map.
  std::vector<std::string> held;
  for (auto it = files.lower_bound(prefix); it != files.end() && it->first.rfind(prefix, 0) == 0;
       ++it)
    held.push_back(it->first);
  for (const std::string& from : held) {
    const std::string relative = from.substr(prefix.size());
    if (relative.rfind("bulls/", 0) != 0) continue;
    // Joined without a slash, so `store_root` must end in one.
    const std::string to = store_root + relative;
    // A file now at the old place is never overwritten: the held one stays, and the failure goes
    // to `told` while Restore() itself returns success. A preview reports the same clashes.
    Status s = Has(to) ? Status::Error(EEXIST, to) : Status();
    if (s.ok() && !preview) {
      Put(to, files[from]);
      files.erase(from);
    }
    told(relative, s);
  }
  // Set even when some bulletins could not go back.
  if (!preview) files[prefix + kUndoneMark] = "";
  return Status();
}

Status FakeFileSystem::OpenLog(const std::string& path, std::unique_ptr<WritableFile>* file) {
  auto err = create_errors.find(path);
  if (err != create_errors.end()) return Status::Error(err->second, path);
  if (!files.count(path)) created.push_back(path);
  files[path];  // appended to, as it is
  auto fault = write_errors.count(path) ? write_errors[path] : Fault{};
  *file = std::make_unique<FakeWriter>(this, path, fault);
  return Status();
}

}  // namespace qorva
