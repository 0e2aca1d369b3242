// One directory of a walk, opened and its entries read and sorted.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "posix/identity.h"

namespace qorva {

// Names packed end to end, so that a directory of many files costs little more than
// its names.
class NameList {
 public:
  void Add(const char* name) {
    starts_.push_back(static_cast<uint32_t>(text_.size()));
    text_.append(name).push_back('\0');
  }
  // Byte order, as strcmp compares unsigned bytes.
  void Sort();
  size_t size() const { return starts_.size(); }
  // Room for names of `bytes` in all, so that a big directory's names are not copied
  // again and again as they grow: a copy holds the old names and the new at once.
  void Reserve(size_t bytes) {
    text_.reserve(bytes);
    starts_.reserve(bytes / kLeastEntryBytes);
  }
  // The memory its names take (room reserved and never used is never touched).
  size_t bytes() const { return text_.size() + starts_.size() * sizeof(uint32_t); }
  const char* operator[](size_t i) const { return text_.data() + starts_[i]; }
  // Empties it, keeping its room for the next names.
  void Clear() {
    text_.clear();
    starts_.clear();
  }
  // Empties it and gives its memory back (moving an empty list in would keep the text's).
  void Release() {
    std::string().swap(text_);
    std::vector<uint32_t>().swap(starts_);
  }

 private:
  // A directory entry takes this much of its directory's size at least (ext4's smallest).
  static constexpr size_t kLeastEntryBytes = 12;
  std::string text_;
  std::vector<uint32_t> starts_;
};

// Names kept in one order, each as the length of the beginning it shares with the name
// before it (one byte) and the rest: sorted names share most of their beginnings, so a
// big directory's files take about half of what a NameList holds. They are read once,
// one after another, and each block of them is given back as soon as it is read.
class SharedNames {
 public:
  SharedNames() = default;
  // The names of `names`, in its order.
  explicit SharedNames(const NameList& names);
  size_t size() const { return count_; }
  // The memory its names take.
  size_t bytes() const;

 private:
  // Reads the names one after another, giving back each block once it is read.
  class Reader {
   public:
    explicit Reader(SharedNames* names) : names_(names) {}
    // Puts the next name in `path` from `base` on, where the one before it was left;
    // false when there is none, and the names are empty.
    bool Next(std::string* path, size_t base);

   private:
    SharedNames* names_;
    size_t block_ = 0;  // the next block to read
    const char* at_ = nullptr;
    const char* end_ = nullptr;
  };

 public:
  // Reads the names of several, each in byte order, in one byte order, taking the first
  // of their next names each time; each gives back its blocks as they are read.
  class Merged {
   public:
    // `runs` outlive it.
    explicit Merged(std::vector<SharedNames>* runs);
    // Puts the next name in `path` from `base` on; false when there is none, and every
    // run is empty.
    bool Next(std::string* path, size_t base);

   private:
    struct Head {
      Reader reader;
      std::string name;
    };
    // Orders the heap: a later name sinks.
    struct Later {
      const std::vector<Head>* heads;
      bool operator()(size_t a, size_t b) const { return (*heads)[a].name > (*heads)[b].name; }
    };
    std::vector<Head> heads_;
    std::vector<size_t> heap_;  // of heads_, the first name on top
  };

 private:
  static constexpr size_t kMostShared = 255;
  // Small: a directory being told holds a block of each of its runs partly read.
  static constexpr size_t kBlockBytes = 4 * 1024;
  // Adds `name`, which follows `before`: as much of its beginning as it shares with
  // `before` (as far as one byte tells), then the rest.
  void Append(std::string_view name, std::string_view before);
  std::vector<std::string> blocks_;
  size_t count_ = 0;
};

// A directory's files as they are read, then in byte order. A directory whose names fit
// one run is sorted as it is. A bigger one is sorted a run at a time, each run held as
// SharedNames, so that read before its turn it takes about half the memory of its names;
// its runs are merged as they are told, so that telling starts at once.
class NameRuns {
 public:
  // A run of names that take `run_bytes` as a NameList.
  explicit NameRuns(size_t run_bytes = kRunBytes) : run_bytes_(run_bytes) {}
  void Add(const char* name) {
    raw_.Add(name);
    if (raw_.bytes() >= run_bytes_) EndRun();
  }
  // Room for a whole run at once, for a directory that looks big.
  void ReserveRun() { raw_.Reserve(run_bytes_); }
  // Every name is in: the last run is sorted.
  void Finish();
  // How many names it holds.
  size_t size() const;
  // The memory its names take.
  size_t bytes() const;
  // After Finish(): calls `f(*path)` with each name in byte order appended to
  // what `path` held, which it holds again at the end; empty after, its memory given back
  // (a big directory's as it is told). `f` must leave `path` as it found it.
  template <typename F>
  void Drain(std::string* path, F&& f);
  // Empties it and gives its memory back.
  void Release();

  static constexpr size_t kRunBytes = 128 * 1024;

 private:
  void EndRun();
  size_t run_bytes_;
  NameList raw_;  // the run being read; all the names, when they fit one
  std::vector<SharedNames> runs_;
};

template <typename F>
void NameRuns::Drain(std::string* path, F&& f) {
  const size_t base = path->size();
  if (!runs_.empty()) {
    SharedNames::Merged merged(&runs_);
    while (merged.Next(path, base)) f(*path);
  } else {
    // Sorted, the names are far apart in memory: each is fetched a little before its turn.
    constexpr size_t kFetchedAhead = 16;
    for (size_t i = 0; i < raw_.size(); ++i) {
      if (i + kFetchedAhead < raw_.size()) __builtin_prefetch(raw_[i + kFetchedAhead]);
      path->resize(base);
      path->append(raw_[i]);
      f(*path);
    }
  }
  path->resize(base);
  Release();
}

// One directory, opened, with its entries read and sorted.
struct Listing {
  int fd = -1;         // the open directory, for its holder to close
  int open_error = 0;  // opening it failed with this errno
  // A bulletin directory only: it was opened, but its identity could not be taken (closed).
  int identify_error = 0;
  bool elsewhere = false;  // it lies on another mount, or one not told: not entered
  FileIdentity id;         // a bulletin directory's own
  int read_error = 0;      // reading its entries failed part way with this errno
  NameRuns files;          // finished
  NameList subdirs;
};

// Opens directory `name` below `parent` as OpenSubdirectory() does, entering it only when
// it lies on the mount of `top`; or, with no `top`, the directory at the path `name`
// (links followed, as the operator laid the store out). Then reads its regular files and
// subdirectories through `buf` (the subdirectories sorted); other types are passed over.
void ReadListing(int parent, const std::string& name, const std::optional<FileIdentity>& top,
                 std::vector<char>* buf, Listing* out);

}  // namespace qorva
