// Throw-away directory trees for the tests of the real file system, and the helpers
// those tests share.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <random>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "posix/posix.h"

namespace qorva {

// Removes `name` in `parent` and everything below it. It holds only the directory it
// is in and climbs back through "..", so that neither depth nor path length matters.
inline void RemoveAt(int parent, const std::string& name) {
  if (::unlinkat(parent, name.c_str(), 0) == 0 || errno == ENOENT) return;
  std::vector<std::string> names = {name};  // the way down from `parent`
  int cur = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  while (cur >= 0) {
    DIR* d = ::fdopendir(::dup(cur));
    std::string sub;
    while (struct dirent* e = d ? ::readdir(d) : nullptr) {
      std::string entry = e->d_name;
      if (entry == "." || entry == "..") continue;
      if (::unlinkat(cur, entry.c_str(), 0) != 0) sub = entry;  // a directory
    }
    if (d) ::closedir(d);
    if (!sub.empty()) {
      int next = ::openat(cur, sub.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      ::close(cur);
      if (next < 0) return;  // left behind rather than looping
      cur = next;
      names.push_back(sub);
      continue;
    }
    int up = names.size() > 1 ? ::openat(cur, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
    ::close(cur);
    ::unlinkat(up >= 0 ? up : parent, names.back().c_str(), AT_REMOVEDIR);
    names.pop_back();
    cur = names.empty() ? -1 : up;
  }
}

class TempDir {
 public:
  TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/qorva-fs-XXXXXX";
    if (::mkdtemp(pattern.data())) path_ = pattern;
  }
  ~TempDir() {
    if (path_.empty()) return;
    size_t slash = path_.rfind('/');
    int parent = ::open(path_.substr(0, slash).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    RemoveAt(parent, path_.substr(slash + 1));
    ::close(parent);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

inline void MakeDirs(const std::string& path) {
  for (size_t at = 1; at != std::string::npos; at = path.find('/', at + 1))
    ::mkdir(path.substr(0, at).c_str(), 0755);
  ::mkdir(path.c_str(), 0755);
}

inline void WriteFile(const std::string& path, const std::string& content) {
  MakeDirs(path.substr(0, path.rfind('/')));
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << path << ": " << std::strerror(errno);
  ASSERT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
  ::close(fd);
}

// The bytes of `path`, or "<missing>".
inline std::string ReadFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "<missing>";
  std::string data;
  char buf[65536];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) data.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return data;
}

inline bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

inline std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return names;
  while (struct dirent* e = ::readdir(d))
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
      names.push_back(e->d_name);
  ::closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

inline std::string ReadAll(SequentialFile* file, size_t chunk = 65536) {
  std::string data;
  std::vector<char> buf(chunk);
  for (;;) {
    size_t got = 0;
    if (!file->Read(buf.data(), buf.size(), &got).ok() || got == 0) return data;
    data.append(buf.data(), got);
  }
}

class Recorder : public WalkVisitor {
 public:
  void File(const std::string& relative) override { files.push_back(relative); }
  void Problem(const Status& status) override { problems.push_back(status.message()); }
  std::vector<std::string> files, problems;
};

class PosixFileSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(tmp_.path().empty());
    bulls_ = tmp_.path() + "/store/bulls/0";
    outside_ = tmp_.path() + "/outside";
    MakeDirs(bulls_);
    WriteFile(outside_ + "/secret", "outside the store");
    WriteFile(outside_ + "/dir/inner", "inner");
  }

  std::vector<std::string> Walked(const std::string& dir) {
    Recorder r;
    EXPECT_TRUE(fs_->Walk(dir, &r).ok());
    EXPECT_TRUE(r.problems.empty()) << r.problems.front();
    return r.files;
  }

  Status Open(const std::string& relative, std::unique_ptr<Bulletin>* b) {
    return fs_->OpenBulletin(bulls_, relative, b);
  }

  // Opened and confirmed as a bulletin, as before anything beyond its header is used.
  Status OpenVerified(const std::string& relative, std::unique_ptr<Bulletin>* b) {
    Status s = Open(relative, b);
    return s.ok() ? (*b)->Verify() : s;
  }

  TempDir tmp_;
  std::unique_ptr<FileSystem> fs_ = NewPosixFileSystem();
  std::string bulls_, outside_;
};

// Starts `work` and, should it block on the FIFO `fifo`, opens the FIFO's other end so
// that it returns and the test fails instead of hanging.
inline void WithoutHanging(const std::string& fifo, const std::function<void()>& work) {
  auto done = std::async(std::launch::async, work);
  if (done.wait_for(std::chrono::seconds(30)) == std::future_status::ready) return done.get();
  int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  done.wait();
  ::close(writer);
  ::close(reader);
  ADD_FAILURE() << "blocked on " << fifo;
}

// The umask in force.
inline mode_t CurrentUmask() {
  mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

inline std::string Bytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string data(n, '\0');
  for (char& c : data) c = static_cast<char>(rng() % 256);
  return data + std::string("\0\r\n\x1A\0", 5);
}

// Makes a chain of `levels` directories named "d" below `dir_fd`, with a file of one
// byte "x" named `file` in each of them when `file` is given.
inline void MakeChain(int dir_fd, int levels, const char* file = nullptr) {
  int dir = ::dup(dir_fd);
  for (int i = 0; i < levels && dir >= 0; ++i) {
    ASSERT_EQ(::mkdirat(dir, "d", 0755), 0);
    int sub = ::openat(dir, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(dir);
    dir = sub;
    if (file) {
      int f = ::openat(dir, file, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      ASSERT_EQ(::write(f, "x", 1), 1);
      ::close(f);
    }
  }
  if (dir >= 0) ::close(dir);
}

// Lowers this process's limit on open files to `files` for as long as it lives.
class LowFileLimit {
 public:
  explicit LowFileLimit(rlim_t files) {
    EXPECT_EQ(::getrlimit(RLIMIT_NOFILE, &saved_), 0);
    rlimit low = saved_;
    low.rlim_cur = files;
    EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  }
  ~LowFileLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
  LowFileLimit(const LowFileLimit&) = delete;
  LowFileLimit& operator=(const LowFileLimit&) = delete;

 private:
  rlimit saved_;
};

}  // namespace qorva
