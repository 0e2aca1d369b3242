#include "posix/walk/listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <utility>

#include "posix/dir_stack.h"

namespace qorva {
namespace {

constexpr size_t kEntryBuffer = 32 * 1024;

// The first eight bytes of the name at `p`, big-endian, with zeros from its end on: one
// load, read past the name's end (the text ends in eight more zeros).
uint64_t Prefix(const char* p) {
  static_assert(std::endian::native == std::endian::little, "the name's first byte is the lowest");
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  // The lowest byte that is zero (bytes above it may seem zero too, but are cut anyway).
  const uint64_t zero = (v - 0x0101010101010101ull) & ~v & 0x8080808080808080ull;
  if (zero != 0) {
    const int end = __builtin_ctzll(zero) / 8;
    v &= end == 0 ? 0 : ~0ull >> (64 - 8 * end);
  }
  return __builtin_bswap64(v);
}

// The layout getdents64 fills in.
struct LinuxDirent64 {
  uint64_t d_ino;
  int64_t d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  char d_name[];
};

// Reads every entry of the open directory `fd` through `buf` (one buffer for many
// directories: a DIR stream would hold 32 KiB each), into `files` and `subdirs`.
int ReadEntries(int fd, std::vector<char>* buf, NameRuns* files, NameList* subdirs) {
  if (buf->size() < kEntryBuffer) buf->resize(kEntryBuffer);
  for (bool first = true;; first = false) {
    long n = ::syscall(SYS_getdents64, fd, buf->data(), buf->size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return 0;
    // A directory that does not fit one buffer may be big: its names get a run's room.
    if (first && static_cast<size_t>(n) > kEntryBuffer / 2) files->ReserveRun();
    for (long at = 0; at < n;) {
      const auto* e = reinterpret_cast<const LinuxDirent64*>(buf->data() + at);
      at += e->d_reclen;
      if (IsDotOrDotDot(e->d_name)) continue;
      unsigned char type = e->d_type;
      if (type == DT_UNKNOWN) {
        struct stat st;
        if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        type = S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) ? DT_DIR : DT_UNKNOWN;
      }
      if (type == DT_REG) files->Add(e->d_name);
      if (type == DT_DIR) subdirs->Add(e->d_name);
    }
  }
}

}  // namespace

void NameList::Sort() {
  // The first eight bytes, taken as one number, settle most comparisons; strcmp goes on
  // only from there.
  text_.append(8, '\0');
  const char* text = text_.data();
  std::sort(starts_.begin(), starts_.end(), [text](uint32_t a, uint32_t b) {
    const uint64_t ka = Prefix(text + a), kb = Prefix(text + b);
    if (ka != kb) return ka < kb;
    // Equal prefixes with a NUL among them are equal names.
    if ((ka & 0xff) == 0) return false;
    return std::strcmp(text + a + 8, text + b + 8) < 0;
  });
  text_.resize(text_.size() - 8);
}

void SharedNames::Append(std::string_view name, std::string_view before) {
  const size_t most = std::min({before.size(), name.size(), kMostShared});
  size_t shared = 0;
  while (shared < most && before[shared] == name[shared]) ++shared;
  const size_t need = 2 + name.size() - shared;
  // Blocks of their own, so that each can be given back once read.
  if (blocks_.empty() || blocks_.back().size() + need > blocks_.back().capacity()) {
    blocks_.emplace_back();
    blocks_.back().reserve(std::max(kBlockBytes, need));
  }
  std::string& block = blocks_.back();
  block.push_back(static_cast<char>(shared));
  block.append(name.substr(shared)).push_back('\0');
  ++count_;
}

size_t SharedNames::bytes() const {
  size_t total = 0;
  for (const std::string& block : blocks_) total += block.size();
  return total;
}

SharedNames::SharedNames(const NameList& names) {
  std::string_view before;
  for (size_t i = 0; i < names.size(); ++i) {
    Append(names[i], before);
    before = names[i];
  }
}

bool SharedNames::Reader::Next(std::string* path, size_t base) {
  while (at_ == end_) {
    if (block_ > 0) std::string().swap(names_->blocks_[block_ - 1]);  // read: given back
    if (block_ == names_->blocks_.size()) {
      names_->blocks_.clear();
      names_->count_ = 0;
      return false;
    }
    const std::string& block = names_->blocks_[block_++];
    at_ = block.data();
    end_ = at_ + block.size();
  }
  const size_t shared = static_cast<unsigned char>(*at_++);
  const size_t rest = std::strlen(at_);
  path->resize(base + shared);
  path->append(at_, rest);
  at_ += rest + 1;
  return true;
}

SharedNames::Merged::Merged(std::vector<SharedNames>* runs) {
  heads_.reserve(runs->size());
  for (SharedNames& run : *runs) {
    heads_.push_back(Head{Reader(&run), std::string()});
    // An empty run has no name to put in the heap.
    if (heads_.back().reader.Next(&heads_.back().name, 0)) heap_.push_back(heads_.size() - 1);
  }
  std::make_heap(heap_.begin(), heap_.end(), Later{&heads_});
}

bool SharedNames::Merged::Next(std::string* path, size_t base) {
  if (heap_.empty()) return false;
  const Later later{&heads_};
  std::pop_heap(heap_.begin(), heap_.end(), later);
  Head& head = heads_[heap_.back()];
  path->resize(base);
  path->append(head.name);
  if (head.reader.Next(&head.name, 0)) {
    std::push_heap(heap_.begin(), heap_.end(), later);
  } else {
    heap_.pop_back();
  }
  return true;
}

size_t NameRuns::size() const {
  size_t total = raw_.size();
  for (const SharedNames& run : runs_) total += run.size();
  return total;
}

size_t NameRuns::bytes() const {
  size_t total = raw_.bytes();
  for (const SharedNames& run : runs_) total += run.bytes();
  return total;
}

void NameRuns::EndRun() {
  raw_.Sort();
  runs_.emplace_back(raw_);
  raw_.Clear();
}

void NameRuns::Finish() {
  if (runs_.empty()) {
    raw_.Sort();
    return;
  }
  if (raw_.size() > 0) EndRun();
  raw_.Release();
}

void NameRuns::Release() {
  raw_.Release();
  std::vector<SharedNames>().swap(runs_);
}

void ReadListing(int parent, const std::string& name, const std::optional<FileIdentity>& top,
                 std::vector<char>* buf, Listing* out) {
  int fd = -1;
  if (top) {
    int error = 0;
    fd = OpenSubdirectory(parent, name.c_str(), *top, &error);
    if (fd < 0) {
      if (error == EXDEV) {
        out->elsewhere = true;
      } else {
        out->open_error = error;
      }
      return;
    }
  } else {
    fd = ::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
      out->open_error = errno;
      return;
    }
    if (!IdentifyFd(fd, &out->id)) {
      out->identify_error = errno;
      ::close(fd);
      return;
    }
  }
  out->fd = fd;
  out->read_error = ReadEntries(fd, buf, &out->files, &out->subdirs);
  out->files.Finish();
  out->subdirs.Sort();
}

}  // namespace qorva
