// End-to-end runs of the real binary on a hostile store: other file systems mounted
// inside it, FIFOs, device nodes and sockets, awkward names, a tree deeper than PATH_MAX,
// a huge directory, a huge bulletin and binary files. Every run is watched by a watchdog
// and checked for what must hold whatever the store holds.

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "station.h"

namespace qorva::testing {
namespace {

using namespace std::string_literals;
using Files = std::set<std::string>;

// ---- Expected texts -------------------------------------------------------------------------

std::string CopiedText(int n) {
  return "\n" + std::to_string(n) + " Messages have been copied to \\quessel\\extern\\output";
}
std::string DeletedToText(int n, const std::string& node) {
  std::string text = "\n";
  text += std::to_string(n);
  return text + " Messages to " + node + " has been deleted";
}
std::string DeletedOlderText(int n, int limit) {
  return "\n" + std::to_string(n) + " Messages older than " + std::to_string(limit) +
         " days have been deleted";
}
std::string TestLines(const std::string& recipient, const std::string& date,
                      const std::string& path) {
  return "\nTo        = " + recipient + "\nDate      = " + date + "\nFile Path = " + path;
}

// The console up to the end of the day-limit line.
std::string Banner(int limit) {
  return "\nTarnquist:  \nHKEEP Day Limit => " + std::to_string(limit);
}

const std::string kBuilding = "Building File List...";

// The notice for a file whose name the list cannot hold.
std::string NotListed(const std::string& path) {
  return "\nNot listed (a line break or Ctrl-Z in its name): " + OnTerminal(path) + "\n";
}

// The notices between "Building File List..." and its wipe, when the rest of `console`
// is exactly the banner and the scan over `steps`, with the console's closing line break.
std::string ListingNotices(const std::string& console, const std::string& banner,
                           const std::vector<Step>& steps) {
  const std::string head = banner + kBuilding;
  const std::string tail = ScanConsole(steps).substr(kBuilding.size()) + "\n";
  if (console.size() < head.size() + tail.size() || console.compare(0, head.size(), head) != 0 ||
      console.compare(console.size() - tail.size(), tail.size(), tail) != 0) {
    ADD_FAILURE() << "unexpected console: " << ::testing::PrintToString(console);
    return "";
  }
  return console.substr(head.size(), console.size() - head.size() - tail.size());
}

// ---- Building hostile trees -----------------------------------------------------------------

// Creates `name` in the directory `dir_fd` with `content`: one open, write and close.
void WriteAt(int dir_fd, const std::string& name, const std::string& content) {
  int fd = ::openat(dir_fd, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("cannot create " + name + ": " + std::strerror(errno));
  bool whole = ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
  ::close(fd);
  if (!whole) throw std::runtime_error("cannot write " + name);
}

int OpenDir(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
  return fd;
}

// Removes everything below and including `dir`, however deep, holding one directory
// descriptor at a time.
void RemoveTree(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  std::vector<std::string> down;  // the names from `dir` to `fd`
  while (fd >= 0) {
    std::string sub;
    DIR* d = ::fdopendir(::dup(fd));
    while (struct dirent* e = d ? ::readdir(d) : nullptr) {
      std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      struct stat st;
      if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
        sub = name;
        break;
      }
      ::unlinkat(fd, name.c_str(), 0);
    }
    if (d) ::closedir(d);
    if (!sub.empty()) {
      int child = ::openat(fd, sub.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child >= 0) {
        ::close(fd);
        fd = child;
        down.push_back(sub);
        continue;
      }
    }
    if (down.empty()) {
      ::close(fd);
      ::rmdir(dir.c_str());
      return;
    }
    int parent = ::openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    if (parent < 0 || ::unlinkat(parent, down.back().c_str(), AT_REMOVEDIR) != 0) {
      if (parent >= 0) ::close(parent);
      return;  // something that cannot go; the station's own clean-up tries again
    }
    down.pop_back();
    fd = parent;
  }
}

// A tree the station's clean-up cannot remove by path (deeper than PATH_MAX); removed
// when the test ends, whatever happened.
struct DeepTree {
  std::string dir;
  ~DeepTree() {
    if (!dir.empty()) RemoveTree(dir);
  }
};

// A file system mounted for one test; unmounted when the test ends, whatever happened.
class Mount {
 public:
  Mount() = default;
  Mount(const Mount&) = delete;
  Mount& operator=(const Mount&) = delete;
  ~Mount() {
    if (!target_.empty() && ::umount2(target_.c_str(), MNT_DETACH) != 0)
      ADD_FAILURE() << "cannot unmount " << target_ << ": " << std::strerror(errno);
  }
  bool Tmpfs(const std::string& target) {
    return Done(target, ::mount("qorva-test", target.c_str(), "tmpfs", 0, "size=4m,mode=0755"));
  }
  bool Bind(const std::string& source, const std::string& target) {
    return Done(target, ::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr));
  }
  const std::string& error() const { return error_; }

 private:
  bool Done(const std::string& target, int rc) {
    if (rc != 0) {
      error_ = std::strerror(errno);
      return false;
    }
    target_ = target;
    return true;
  }
  std::string target_, error_;
};

// ---- Looking at the store -------------------------------------------------------------------

// One entry by its kind, mode and content (small files), size and time (large ones),
// link target or device numbers. Nothing is opened but small regular files.
std::string Describe(int dir_fd, const char* name, const struct stat& st) {
  const std::string mode = std::to_string(st.st_mode & 07777);
  switch (st.st_mode & S_IFMT) {
    case S_IFDIR:
      return "dir " + mode;
    case S_IFLNK: {
      char target[PATH_MAX];
      ssize_t n = ::readlinkat(dir_fd, name, target, sizeof target);
      return "link " + std::string(target, n > 0 ? static_cast<size_t>(n) : 0);
    }
    case S_IFREG: {
      std::string text = "file " + mode + " ";
      if (st.st_size > (1 << 20)) {
        return text + "size " + std::to_string(st.st_size) + " mtime " +
               std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
      }
      int fd = ::openat(dir_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      char buf[64 * 1024];
      ssize_t n;
      while (fd >= 0 && (n = ::read(fd, buf, sizeof buf)) > 0)
        text.append(buf, static_cast<size_t>(n));
      if (fd >= 0) ::close(fd);
      return text;
    }
    case S_IFCHR:
    case S_IFBLK:
      return (S_ISCHR(st.st_mode) ? "chr " : "blk ") + mode + " " +
             std::to_string(major(st.st_rdev)) + "," + std::to_string(minor(st.st_rdev));
    case S_IFIFO:
      return "fifo " + mode;
    case S_IFSOCK:
      return "sock " + mode;
  }
  return "other " + mode;
}

// Every entry below `root` (mounted file systems included, links not followed), by its
// path relative to `root`. Works at any depth: a directory's descriptor is held only
// while it still has subdirectories to visit.
std::map<std::string, std::string> Snapshot(const std::string& root) {
  std::map<std::string, std::string> tree, files;
  struct Level {
    int fd;
    std::string rel;
    std::vector<std::string> subdirs;
    size_t next = 0;
  };
  auto read_dir = [&](int fd, const std::string& rel) {
    Level level{fd, rel, {}, 0};
    DIR* d = ::fdopendir(::dup(fd));
    if (!d) {
      ADD_FAILURE() << "cannot read " << rel;
      return level;
    }
    while (struct dirent* e = ::readdir(d)) {
      if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
      struct stat st;
      if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      std::string path = rel.empty() ? e->d_name : rel + "/" + e->d_name;
      if (S_ISREG(st.st_mode)) {  // hard links to one file are read once
        std::string& seen =
            files[std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" +
                  std::to_string(st.st_size) + ":" + std::to_string(st.st_mtim.tv_nsec) + ":" +
                  std::to_string(st.st_ctim.tv_nsec)];
        if (seen.empty()) seen = Describe(fd, e->d_name, st);
        tree[path] = seen;
      } else {
        tree[path] = Describe(fd, e->d_name, st);
      }
      if (S_ISDIR(st.st_mode)) level.subdirs.emplace_back(e->d_name);
    }
    ::closedir(d);
    return level;
  };
  std::vector<Level> stack;
  stack.push_back(read_dir(OpenDir(root), ""));
  while (!stack.empty()) {
    Level& top = stack.back();
    if (top.next == top.subdirs.size()) {
      ::close(top.fd);
      stack.pop_back();
      continue;
    }
    const std::string name = top.subdirs[top.next++];
    const std::string rel = top.rel.empty() ? name : top.rel + "/" + name;
    int child = ::openat(top.fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (top.next == top.subdirs.size()) {  // nothing more to visit here
      ::close(top.fd);
      stack.pop_back();
    }
    if (child < 0) {
      ADD_FAILURE() << "cannot open " << rel << ": " << std::strerror(errno);
      continue;
    }
    stack.push_back(read_dir(child, rel));
  }
  return tree;
}

// Reports every entry opened in the watched directories (and the directories themselves)
// from its creation on.
class OpenWatch {
 public:
  OpenWatch(const std::string& root, const std::vector<std::string>& dirs)
      : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_ < 0) ADD_FAILURE() << "inotify: " << std::strerror(errno);
    for (const std::string& rel : dirs) {
      int wd = fd_ < 0 ? -1 : ::inotify_add_watch(fd_, (root + "/" + rel).c_str(), IN_OPEN);
      if (wd < 0) {
        ADD_FAILURE() << "cannot watch " << rel;
        continue;
      }
      dirs_[wd] = rel;
    }
  }
  ~OpenWatch() {
    if (fd_ >= 0) ::close(fd_);
  }
  OpenWatch(const OpenWatch&) = delete;
  OpenWatch& operator=(const OpenWatch&) = delete;

  // What was opened since the last call: "dir/name", or "dir" for a watched directory.
  Files Opened() {
    Files out;
    alignas(struct inotify_event) char buf[64 * 1024];
    ssize_t n;
    while (fd_ >= 0 && (n = ::read(fd_, buf, sizeof buf)) > 0) {
      for (char* p = buf; p < buf + n;) {
        const auto* e = reinterpret_cast<const struct inotify_event*>(p);
        if (e->mask & IN_Q_OVERFLOW) ADD_FAILURE() << "inotify queue overflow";
        auto dir = dirs_.find(e->wd);
        if (dir != dirs_.end() && !(e->mask & IN_IGNORED))
          out.insert(e->len ? dir->second + "/" + e->name : dir->second);
        p += sizeof(struct inotify_event) + e->len;
      }
    }
    return out;
  }

 private:
  int fd_;
  std::map<int, std::string> dirs_;
};

// ---- Running under a watchdog ---------------------------------------------------------------

// Long enough for the largest store on a loaded machine under the sanitizers: it only
// tells a hang from a slow run.
constexpr auto kWatchdog = std::chrono::seconds(120);

struct Outcome {
  int status = -1;
  bool hung = false;
  std::string console, errors;
  std::string holding;  // HoldingConsole() before the run
  std::string report;   // the report's bytes (unless the run was told not to read it)
  Files removed;        // paths below the root that are gone afterwards
  Files opened;         // entries of the watched directories that the run opened
};

// Starts `argv` from `cwd` with `env`, collects its output and waits for it; kills it and
// fails after kWatchdog. `nofile`, when set, is the run's limit on open files, soft and
// hard (the program raises its soft limit to the hard one): prlimit(1) sets it for the
// program alone.
void Spawn(const std::vector<std::string>& argv_strings, const std::vector<std::string>& env,
           const std::string& cwd, rlim_t nofile, Outcome* o) {
  std::vector<std::string> args = argv_strings, vars = env;
  if (nofile) {
    const std::string n = std::to_string(nofile);
    args.insert(args.begin(), {"/usr/bin/prlimit", "--nofile=" + n + ":" + n, "--"});
  }
  Launch launch;
  launch.argv = std::move(args);
  launch.env = std::move(vars);
  launch.cwd = cwd;
  launch.watchdog = kWatchdog;
  Ended ended = Start(launch);
  o->hung = ended.hung;
  o->console = std::move(ended.out);
  o->errors = std::move(ended.err);
  o->status = ended.status;
  if (o->hung)
    ADD_FAILURE() << "the run did not end within " << kWatchdog.count() << " s and was killed";
}

// Programs a shell would find for the old command lines; each one leaves a trace.
void InstallTraps(const Station& s) {
  if (s.Exists("trap")) return;
  for (const char* name : {"del", "DEL", "dir", "DIR", "copy", "COPY", "cmd", "command.com", "rm",
                           "cp", "ls", "find", "sh"}) {
    std::string rel = std::string("trap/") + name;
    s.Write(rel, "#!/bin/sh\necho \"$0 $*\" >> " + s.root() + "/TRAPPED\n");
    ::chmod((s.root() + "/" + rel).c_str(), 0755);
  }
}

struct Options {
  std::vector<std::string> untouched;  // subtrees (relative) in which nothing may change
  std::vector<std::string> watch;      // directories (relative) whose opened entries to report
  rlim_t nofile = 0;                   // the run's limit on open files, when set
  bool read_report = true;             // false for a report too large to hold
};

bool Below(const std::string& rel, const std::string& dir) {
  return rel == dir || (rel.size() > dir.size() && rel.compare(0, dir.size(), dir) == 0 &&
                        rel[dir.size()] == '/');
}

// Runs the installed program from the root under the watchdog and checks what holds for
// every run: it ended, nothing on standard error, no command interpreter used, nothing
// removed but regular files in the bulletin directories, nothing written but the report,
// the list, the lock, output/ and qorva.out, and nothing at all changed in `untouched`.
Outcome RunChecked(const Station& s, const std::vector<std::string>& args,
                   const Options& opt = {}) {
  InstallTraps(s);
  const auto before = Snapshot(s.root());
  Outcome o;
  {
    OpenWatch watch(s.root(), opt.watch);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string kv = *e;
      if (kv.rfind("PATH=", 0) != 0 && kv.rfind("QORVA_DRIVE_C=", 0) != 0) env.push_back(kv);
    }
    env.push_back("PATH=" + s.root() + "/trap");
    env.push_back("QORVA_DRIVE_C=" + s.root() + "/drive_c");
    std::vector<std::string> argv{s.program()};
    argv.insert(argv.end(), args.begin(), args.end());
    o.holding = HoldingConsole(s.root() + "/EXTERN/deleted", args);
    Spawn(argv, env, s.root(), opt.nofile, &o);
    o.opened = watch.Opened();
  }
  if (opt.read_report) o.report = s.Read("EXTERN/QORVA.REP");
  const auto after = Snapshot(s.root());

  EXPECT_EQ(o.errors, "");
  EXPECT_FALSE(s.Exists("TRAPPED")) << s.Read("TRAPPED");
  auto protected_entry = [&](const std::string& rel) {
    return std::any_of(opt.untouched.begin(), opt.untouched.end(),
                       [&](const std::string& dir) { return Below(rel, dir); });
  };
  for (const auto& [rel, what] : before) {
    if (after.count(rel)) continue;
    o.removed.insert(rel);
    bool in_bulletins = rel.size() > 8 && rel.compare(0, 6, "bulls/") == 0 && rel[6] >= '0' &&
                        rel[6] <= '9' && rel[7] == '/';
    // What UNDO puts back, and the purge, leave the holding area.
    const bool held = Below(rel, "EXTERN/deleted");
    EXPECT_TRUE(((in_bulletins && what.compare(0, 5, "file ") == 0) || held) &&
                !protected_entry(rel))
        << "removed: " << ::testing::PrintToString(rel);
  }
  const std::set<std::string> allowed = {"EXTERN/QORVA.REP", "EXTERN/QORVA.TMP", "EXTERN/QORVA.LOG",
                                         "qorva.out"};
  for (const auto& [rel, what] : after) {
    auto was = before.find(rel);
    if (was != before.end() && was->second == what) continue;
    EXPECT_TRUE(
        (allowed.count(rel) || Below(rel, "EXTERN/output") || Below(rel, "EXTERN/deleted")) &&
        !protected_entry(rel))
        << (was == before.end() ? "added: " : "changed: ") << ::testing::PrintToString(rel);
  }
  return o;
}

std::vector<std::string> To(const std::string& node) {
  return Station::Args("G4ABC", "G4ABC", {"TO", node});
}

// ---- Other file systems inside the store ----------------------------------------------------

TEST(Hostile, MountedFileSystemsInsideTheStoreAreNotEntered) {
  // bulls/0 holds nothing but the mount point, so that TEST would dump a file from the
  // mounted file system if the walk went into it.
  for (bool bind : {false, true}) {
    SCOPED_TRACE(bind ? "a directory from outside the store bound in" : "a tmpfs mounted");
    Station s;
    s.Write("EXTERN/QORVA.CFG", "7");
    const std::string r = s.root() + "/bulls/";
    s.Write("bulls/1/a", Bulletin("G4ABC", "N0DE", "01-Jan", "In the store"));
    s.Write("bulls/1/b", Bulletin("G4ABC", "OTHER", "01-Jan", "In the store"));
    s.MakeDir("bulls/0/mnt");
    const std::string source = bind ? "outside/dir" : "bulls/0/mnt";
    Mount mount;
    if (bind) {
      s.MakeDir(source);
      if (!mount.Bind(s.root() + "/" + source, r + "0/mnt"))
        GTEST_SKIP() << "cannot bind-mount: " << mount.error();
    } else if (!mount.Tmpfs(r + "0/mnt")) {
      GTEST_SKIP() << "cannot mount a tmpfs: " << mount.error();
    }
    for (const char* name : {"m", "sub/m2", "sub/deeper/m3"})
      s.Write(source + "/" + name, Bulletin("G4ABC", "N0DE", "01-Jan", "Mounted"));
    s.Write(source + "/other", Bulletin("G4ABC", "OTHER", "01-Jan", "Mounted"));
    Options opt;
    opt.untouched = {"bulls/0/mnt", "outside"};
    opt.watch = {"bulls/0/mnt", "bulls/0/mnt/sub"};
    auto opened_inside = [](const Files& opened) {
      Files inside;
      for (const std::string& rel : opened)
        if (rel != "bulls/0/mnt") inside.insert(rel);  // the mount point itself may be looked at
      return inside;
    };
    const std::vector<Step> seen = {{r + "1/a"}, {r + "1/b"}};

    Outcome test = RunChecked(s, Station::Args("G4ABC", "G4ABC", {"TEST"}), opt);
    EXPECT_EQ(test.status, 1);
    EXPECT_EQ(test.report, Report("\nBody line.\n" + TestLines("N0DE", "01-Jan", r + "1/a")));
    EXPECT_EQ(opened_inside(test.opened), Files{});

    Outcome to = RunChecked(s, To("N0DE"), opt);
    const std::vector<Step> steps = {{r + "1/a", 'D'}, {r + "1/b"}};
    EXPECT_EQ(to.status, 1);
    EXPECT_EQ(to.report, Report(DeletedToText(1, "N0DE")));
    EXPECT_EQ(s.Read("EXTERN/QORVA.TMP"), ListFile(seen));
    EXPECT_EQ(to.removed, Files{"bulls/1/a"});
    EXPECT_EQ(opened_inside(to.opened), Files{});
    // The listing may say that it passed the mount point by, and nothing else.
    const std::string notices = ListingNotices(to.console, Banner(7) + to.holding, steps);
    EXPECT_TRUE(notices.empty() || (notices.front() == '\n' && notices.back() == '\n'))
        << ::testing::PrintToString(notices);
    for (const char* name : {"/mnt/m", "/mnt/other", "/mnt/sub/"})
      EXPECT_EQ(notices.find(name), std::string::npos) << notices;
  }
}

// ---- FIFOs, device nodes and sockets --------------------------------------------------------

TEST(Hostile, FifoDeviceNodeAndSocketAreNeverOpened) {
  Station s;
  s.Write("EXTERN/QORVA.CFG", "7");
  const std::string r = s.root() + "/bulls/";
  s.Write("bulls/2/a", Bulletin("G4ABC", "N0DE", "01-Jan", "Plain"));
  s.Write("bulls/2/b", Bulletin("G4ABC", "OTHER", "01-Jan", "Plain"));
  s.Write("bulls/2/sub/c", Bulletin("G4ABC", "N0DE", "01-Jan", "Plain"));
  // Named to come first: TEST would take one of them if it were listed. Opening the FIFO
  // for reading waits for a writer, and reading /dev/zero's numbers never ends.
  Files special = {"bulls/2/0fifo", "bulls/2/sub/0fifo", "bulls/2/0sock"};
  ASSERT_EQ(::mkfifo((r + "2/0fifo").c_str(), 0644), 0);
  ASSERT_EQ(::mkfifo((r + "2/sub/0fifo").c_str(), 0644), 0);
  {
    int sock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    const std::string path = r + "2/0sock";
    ASSERT_LT(path.size(), sizeof addr.sun_path);
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(::bind(sock, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr), 0);
    ::close(sock);
  }
  bool devices = ::mknod((r + "2/0null").c_str(), S_IFCHR | 0644, makedev(1, 3)) == 0 &&
                 ::mknod((r + "2/0zero").c_str(), S_IFCHR | 0644, makedev(1, 5)) == 0;
  if (devices) {
    special.insert({"bulls/2/0null", "bulls/2/0zero"});
  } else {
    std::printf("device nodes not permitted here (%s): FIFOs and a socket only\n",
                std::strerror(errno));
  }
  Options opt;
  opt.watch = {"bulls/2", "bulls/2/sub"};
  auto opened_special = [&](const Files& opened) {
    Files out;
    for (const std::string& rel : opened)
      if (special.count(rel)) out.insert(rel);
    return out;
  };

  Outcome test = RunChecked(s, Station::Args("G4ABC", "G4ABC", {"TEST"}), opt);
  EXPECT_EQ(test.status, 1);
  EXPECT_EQ(test.report, Report("\nBody line.\n" + TestLines("N0DE", "01-Jan", r + "2/a")));
  EXPECT_EQ(test.console, Banner(7) + test.holding + ScanConsole({}) + "1" + "\n");
  EXPECT_EQ(opened_special(test.opened), Files{});

  for (const char* word : {"COPY", "TO"}) {  // COPY first, while the bulletins are there
    SCOPED_TRACE(word);
    Outcome o = RunChecked(s, Station::Args("G4ABC", "G4ABC", {word, "N0DE"}), opt);
    const char act = word[0] == 'T' ? 'D' : 'C';
    const std::vector<Step> steps = {{r + "2/a", act}, {r + "2/b"}, {r + "2/sub/c", act}};
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.report, Report(act == 'D' ? DeletedToText(2, "N0DE") : CopiedText(2)));
    EXPECT_EQ(o.console, Banner(7) + o.holding + ScanConsole(steps) + "\n");
    EXPECT_EQ(s.Read("EXTERN/QORVA.TMP"), ListFile(steps));
    EXPECT_EQ(o.removed, act == 'D' ? (Files{"bulls/2/a", "bulls/2/sub/c"}) : Files{});
    EXPECT_EQ(opened_special(o.opened), Files{});
  }

  // The watch does see an open of these.
  OpenWatch watch(s.root(), {"bulls/2"});
  int fd = ::open((r + "2/0fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ::close(fd);
  EXPECT_EQ(opened_special(watch.Opened()), Files{"bulls/2/0fifo"});
}

// ---- Awkward names --------------------------------------------------------------------------

// The order in which a bulletin directory's `files` are walked: in each directory its own
// files in byte order, then its subdirectories in byte order, each walked the same way.
std::vector<std::string> WalkOrder(const std::vector<std::string>& files) {
  std::map<std::string, std::set<std::string>> own, subdirs;  // by directory
  for (const std::string& f : files) {
    size_t slash = f.rfind('/');
    std::string dir = slash == std::string::npos ? "" : f.substr(0, slash);
    own[dir].insert(slash == std::string::npos ? f : f.substr(slash + 1));
    while (!dir.empty()) {
      size_t up = dir.rfind('/');
      std::string parent = up == std::string::npos ? "" : dir.substr(0, up);
      subdirs[parent].insert(up == std::string::npos ? dir : dir.substr(up + 1));
      dir = parent;
    }
  }
  std::vector<std::string> order;
  std::function<void(const std::string&)> walk = [&](const std::string& dir) {
    const std::string prefix = dir.empty() ? "" : dir + "/";
    for (const std::string& name : own[dir]) order.push_back(prefix + name);
    for (const std::string& sub : subdirs[dir]) walk(prefix + sub);
  };
  walk("");
  return order;
}

TEST(Hostile, AwkwardNamesAreActedOnByTheirRecipientAlone) {
  struct Name {
    std::string rel;  // below bulls/4
    bool for_node;
  };
  const std::vector<Name> names = {
      {"-rf", true},
      {"--help", true},
      {"-", true},
      {"-n", false},
      {" leading blank", true},
      {"trailing blank ", true},
      {"two  blanks", false},
      {"tab\there", true},
      {"\xff\xfe", true},
      {"caf\xe9", false},
      {"\xc3\x28", true},
      {"cut \xe2\x82", false},
      {"*", true},
      {"?", false},
      {"[a-z]", true},
      {"a|b", true},
      {"'quoted'", false},
      {"\"double\"", true},
      {"back\\slash", true},
      {"~", false},
      {"!bang", true},
      {"#hash", false},
      {"%s%n%x", true},
      {"a;b&&c||d", true},
      {"$HOME", false},
      {"{a,b}", true},
      {"<in", true},
      {">out", false},
      {"x:y", true},
      {"CON", true},
      {"NUL.txt", false},
      {".hidden", true},
      {"..dots", true},
      {"...", false},
      {"-dir/ m", true},
      {"-dir/-x", false},
      {"sub dir;rm -rf/$(x)", true},
      // Names the list cannot hold: left out with a notice, never touched.
      {"new\nline", true},
      {"\n", true},
      {"cr\rname", true},
      {"ctrl\x1Az", true},
      {"nl\ndir/m", true},
  };
  Station s;
  s.Write("EXTERN/QORVA.CFG", "7");
  const std::string dir = s.root() + "/bulls/4/";
  std::map<std::string, std::string> content;
  std::vector<std::string> rels;
  for (const Name& n : names) {
    content[n.rel] = Bulletin("G4ABC", n.for_node ? "N0DE" : "OTHER", "01-Jan", n.rel);
    s.Write("bulls/4/" + n.rel, content[n.rel]);
    rels.push_back(n.rel);
  }
  std::map<std::string, bool> for_node;
  for (const Name& n : names) for_node[n.rel] = n.for_node;

  std::vector<Step> copies, deletes;
  std::string notices, last_copy;
  Files deleted, copied;
  for (const std::string& rel : WalkOrder(rels)) {
    if (rel.find_first_of("\n\r\x1A") != std::string::npos) {
      notices += NotListed(dir + rel);
      continue;
    }
    const bool hit = for_node[rel];
    copies.push_back({dir + rel, hit ? 'C' : '\0'});
    deletes.push_back({dir + rel, hit ? 'D' : '\0'});
    if (!hit) continue;
    const std::string name = rel.substr(rel.rfind('/') + 1);
    copied.insert(name);
    deleted.insert("bulls/4/" + rel);
    last_copy = "Copied " + dir + rel + " to " + s.dir() + "output/" + name + "\r\n";
  }
  ASSERT_EQ(copied.size(), deleted.size());  // no two copies share a name

  Outcome copy = RunChecked(s, Station::Args("G4ABC", "G4ABC", {"COPY", "N0DE"}));
  EXPECT_EQ(copy.status, 1);
  EXPECT_EQ(copy.report, Report(CopiedText(static_cast<int>(copied.size()))));
  EXPECT_EQ(copy.console, Banner(7) + copy.holding + ScanConsole(copies, false, notices) + "\n");
  EXPECT_EQ(s.Read("EXTERN/QORVA.TMP"), ListFile(copies));
  EXPECT_EQ(copy.removed, Files{});
  EXPECT_EQ(s.Read("qorva.out"), last_copy);
  for (const std::string& rel : rels) {
    if (!deleted.count("bulls/4/" + rel)) continue;
    const std::string name = rel.substr(rel.rfind('/') + 1);
    EXPECT_EQ(s.Read("EXTERN/output/" + name), content[rel]) << ::testing::PrintToString(rel);
  }
  Files in_output;
  for (const auto& [rel, what] : Snapshot(s.dir() + "output")) in_output.insert(rel);
  EXPECT_EQ(in_output, copied);

  Outcome to = RunChecked(s, To("n0de"));
  EXPECT_EQ(to.status, 1);
  EXPECT_EQ(to.report, Report(DeletedToText(static_cast<int>(deleted.size()), "n0de")));
  EXPECT_EQ(to.console, Banner(7) + to.holding + ScanConsole(deletes, false, notices) + "\n");
  EXPECT_EQ(to.removed, deleted);
  for (const std::string& rel : rels) {
    if (!deleted.count("bulls/4/" + rel)) {
      EXPECT_EQ(s.Read("bulls/4/" + rel), content[rel]) << ::testing::PrintToString(rel);
    }
  }
}

// A name may hold escape sequences: the console shows their bytes escaped, while the list,
// the report and the store keep the name exactly.
TEST(Hostile, NamesCannotDriveTheTerminal) {
  const std::vector<std::string> rels = {"clear\x1b[2J\x1b[H", "bell\a", "del\x7f", "tab\tname",
                                         "title\x1b]0;owned\x07"};
  Station s;
  s.Write("EXTERN/QORVA.CFG", "7");
  const std::string dir = s.root() + "/bulls/2/";
  for (const std::string& rel : rels)
    s.Write("bulls/2/" + rel, Bulletin("G4ABC", "N0DE", "01-Jan", "t"));
  s.Write("bulls/2/nl\n\x1b[31m", Bulletin("G4ABC", "N0DE", "01-Jan", "t"));

  std::vector<Step> steps;
  Files deleted;
  for (const std::string& rel : WalkOrder(rels)) {
    steps.push_back({dir + rel, 'D'});
    deleted.insert("bulls/2/" + rel);
  }
  const std::string notice = NotListed(dir + "nl\n\x1b[31m");
  EXPECT_NE(notice.find("nl\\012\\033[31m"), std::string::npos) << notice;

  Outcome test = RunChecked(s, Station::Args("G4ABC", "G4ABC", {"TEST"}));
  EXPECT_EQ(test.report, Report("\nBody line.\n" + TestLines("N0DE", "01-Jan", steps[0].path)));

  Outcome to = RunChecked(s, Station::Args("G4ABC", "G4ABC", {"TO", "N0DE", "FIX"}));
  EXPECT_EQ(to.status, 1);
  EXPECT_EQ(to.console, Banner(7) + to.holding + ScanConsole(steps, true, notice) + "\n");
  EXPECT_EQ(to.console.find('\x1b'), std::string::npos);
  EXPECT_EQ(s.Read("EXTERN/QORVA.TMP"), ListFile(steps));
  EXPECT_EQ(to.report, Report(DeletedToText(static_cast<int>(rels.size()), "N0DE")));
  EXPECT_EQ(to.removed, deleted);
  EXPECT_TRUE(s.Exists("bulls/2/nl\n\x1b[31m"));
}

// ---- A tree deeper than PATH_MAX ------------------------------------------------------------

TEST(Hostile, ThousandLevelsDeepBeyondPathMax) {
  constexpr int kDepth = 1000;
  Station s;
  DeepTree cleanup{s.root() + "/bulls/1/deep0000"};
  s.Write("EXTERN/QORVA.CFG", "7");
  s.Write("bulls/1/top", Bulletin("G4ABC", "OTHER", "01-Jan", "At the top"));
  std::string rel = "bulls/1";
  int fd = OpenDir(s.root() + "/" + rel);
  std::string half;
  for (int level = 0; level < kDepth; ++level) {
    char name[16];
    std::snprintf(name, sizeof name, "deep%04d", level);
    ASSERT_EQ(::mkdirat(fd, name, 0755), 0) << level;
    int next = ::openat(fd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    ASSERT_GE(fd = next, 0) << level;
    rel += "/";
    rel += name;
    if (level == kDepth / 2) {
      WriteAt(fd, "half", Bulletin("G4ABC", "N0DE", "01-Jan", "Half way"));
      half = rel + "/half";
    }
  }
  WriteAt(fd, "m", Bulletin("G4ABC", "N0DE", "01-Jan", "At the bottom"));
  WriteAt(fd, "o", Bulletin("G4ABC", "OTHER", "01-Jan", "At the bottom"));
  ::close(fd);
  const std::string bottom = s.root() + "/" + rel;
  ASSERT_GT(bottom.size(), static_cast<size_t>(PATH_MAX));

  Options opt;
  opt.nofile = 1024;  // the usual default: one descriptor per level would run out
  Outcome o = RunChecked(s, To("N0DE"), opt);
  const std::vector<Step> steps = {{s.root() + "/bulls/1/top"},
                                   {s.root() + "/" + half, 'D'},
                                   {bottom + "/m", 'D'},
                                   {bottom + "/o"}};
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.report, Report(DeletedToText(2, "N0DE")));
  EXPECT_EQ(o.console, Banner(7) + o.holding + ScanConsole(steps) + "\n");
  EXPECT_EQ(s.Read("EXTERN/QORVA.TMP"), ListFile(steps));
  EXPECT_EQ(o.removed, (Files{half, rel + "/m"}));
}

// ---- Few descriptors ------------------------------------------------------------------------

TEST(Hostile, FewDescriptorsSkipNoBulletin) {
  if (ClockIsFaked()) {
    GTEST_SKIP() << "a faked clock takes descriptors of its own in the program, and with so "
                    "few left it hangs; this runs at the real date";
  }
  // Ten bulletin directories, each with a subdirectory, and a chain deeper than the limit
  // on open files: every directory and bulletin must be reached, however few
  // descriptors the run may have, on whichever path it reads on.
  constexpr int kDepth = 40;
  // The sanitizers' runtime opens a pipe of its own to look at memory, and with no
  // descriptor left it reports what it cannot look at as an error: under the sanitizers
  // the lowest limit is left to the plain builds.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_UNDEFINED__)
  constexpr bool kSanitized = true;
#elif defined(__has_feature)
  constexpr bool kSanitized =
      __has_feature(address_sanitizer) || __has_feature(undefined_behavior_sanitizer);
#else
  constexpr bool kSanitized = false;
#endif
  for (rlim_t limit : {16, 32, 64}) {
    if (kSanitized && limit == 16) continue;
    for (const char* word : {"COPY", "TO"}) {  // COPY first, while the bulletins are there
      SCOPED_TRACE(std::string(word) + " with a limit of " + std::to_string(limit));
      Station s;
      s.Write("EXTERN/QORVA.CFG", "7");
      std::vector<Step> steps;
      Files acted;
      auto add = [&](const std::string& rel, bool mine) {
        s.Write(rel, Bulletin("G4ABC", mine ? "N0DE" : "OTHER", "01-Jan", rel));
        steps.push_back({s.root() + "/" + rel, mine ? (word[0] == 'T' ? 'D' : 'C') : '\0'});
        if (mine) acted.insert(rel);
      };
      int n = 0;
      for (int d = 0; d < 10; ++d) {
        for (const char* sub : {"", "sub/"}) {
          for (int i = 0; i < 100; ++i, ++n) {
            char name[16];
            std::snprintf(name, sizeof name, "m%04d", n);
            add("bulls/" + std::to_string(d) + "/" + sub + name, n % 2 == 0);
          }
        }
      }
      std::string deep = "bulls/9/z";
      for (int level = 0; level < kDepth; ++level) deep += "/d";
      add(deep + "/bottom", true);

      Options opt;
      opt.nofile = limit;
      Outcome o = RunChecked(s, Station::Args("G4ABC", "G4ABC", {word, "N0DE"}), opt);
      const int want = static_cast<int>(acted.size());
      EXPECT_EQ(o.status, 1);
      EXPECT_EQ(o.report, Report(word[0] == 'T' ? DeletedToText(want, "N0DE") : CopiedText(want)));
      const std::string expected = Banner(7) + o.holding + ScanConsole(steps) + "\n";
      const size_t differs = static_cast<size_t>(
          std::mismatch(expected.begin(), expected.end(), o.console.begin(), o.console.end())
              .first -
          expected.begin());
      EXPECT_TRUE(o.console == expected)
          << "the console differs from byte " << differs << ": "
          << OnTerminal(o.console.substr(differs > 40 ? differs - 40 : 0, 200)) << " where "
          << OnTerminal(expected.substr(differs > 40 ? differs - 40 : 0, 200));
      EXPECT_EQ(o.removed, word[0] == 'T' ? acted : Files());
      if (word[0] == 'C') {
        const std::vector<std::string> files = s.Files();
        EXPECT_EQ(std::count_if(files.begin(), files.end(),
                                [](const std::string& f) { return Below(f, "EXTERN/output"); }),
                  want);
      }
    }
  }
}

// ---- A huge directory -----------------------------------------------------------------------

TEST(Hostile, TwoHundredThousandFilesInOneDirectory) {
  constexpr int kFiles = 200000, kKinds = 8;
  Station s;
  s.Write("EXTERN/QORVA.CFG", "7");
  s.Write("bulls/7/x", Bulletin("G4ABC", "N0DE", "01-Jan", "Elsewhere"));
  s.MakeDir("bulls/6");
  const std::string mine = Bulletin("G4ABC", "N0DE@WW", "01-Jan", "For the node");
  std::vector<Step> steps;
  steps.reserve(kFiles + 1);
  Files deleted;
  int fd = OpenDir(s.root() + "/bulls/6");
  // The first few are bulletins for other nodes; most of the rest are hard links to them,
  // which cost no data blocks to make and to remove. To the program each name is a
  // regular file of its own.
  for (int i = 0; i < kFiles; ++i) {
    char name[16], first[16];
    std::snprintf(name, sizeof name, "b%06d", i);
    std::snprintf(first, sizeof first, "b%06d", i % kKinds);
    const bool hit = i % 50000 == 12345;
    if (hit) {
      WriteAt(fd, name, mine);
    } else if (i < kKinds || ::linkat(fd, first, fd, name, 0) != 0) {
      WriteAt(fd, name, Bulletin("G4ABC", "OTHER" + std::to_string(i % kKinds), "01-Jan", name));
    }
    steps.push_back({s.root() + "/bulls/6/" + name, hit ? 'D' : '\0'});
    if (hit) deleted.insert(std::string("bulls/6/") + name);
  }
  ::close(fd);
  steps.push_back({s.root() + "/bulls/7/x", 'D'});
  deleted.insert("bulls/7/x");

  Outcome o = RunChecked(s, To("N0DE"));
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.report, Report(DeletedToText(5, "N0DE")));
  EXPECT_TRUE(o.console == Banner(7) + o.holding + ScanConsole(steps) + "\n")
      << "the console differs";
  EXPECT_TRUE(s.Read("EXTERN/QORVA.TMP") == ListFile(steps)) << "the list differs";
  EXPECT_EQ(o.removed, deleted);
}

// ---- A huge bulletin ------------------------------------------------------------------------

// `size` bytes of `path` from `offset`.
std::string ReadAt(const std::string& path, off_t offset, size_t size) {
  std::string bytes(size, '\0');
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ssize_t got = fd < 0 ? -1 : ::pread(fd, bytes.data(), size, offset);
  if (fd >= 0) ::close(fd);
  bytes.resize(got > 0 ? static_cast<size_t>(got) : 0);
  return bytes;
}

TEST(Hostile, OneGigabyteBulletin) {
  constexpr off_t kSize = off_t{1} << 30;
  Station s;
  s.Write("EXTERN/QORVA.CFG", "0");
  const std::string r = s.root() + "/bulls/0/";
  // A real header for the node, then nothing but holes. Its date gives no day number,
  // so HKEEP keeps it; "00-Jan" is older than any today.
  const std::string head = Bulletin("G4ABC", "N0DE", "15-04", "Huge", "First line.\r\n");
  s.Write("bulls/0/0big", head);
  ASSERT_EQ(::truncate((r + "0big").c_str(), kSize), 0);
  s.Write("bulls/0/a", Bulletin("G4ABC", "N0DE", "00-Jan", "Old"));
  s.Write("bulls/0/b", Bulletin("G4ABC", "OTHER", "Monday", "Undated"));

  struct statvfs vfs;
  ASSERT_EQ(::statvfs(s.root().c_str(), &vfs), 0);
  if (static_cast<double>(vfs.f_bavail) * static_cast<double>(vfs.f_frsize) < 2.5e9) {
    std::printf("less than 2.5 GB free: TEST on the huge bulletin left out\n");
  } else {
    Options opt;
    opt.read_report = false;
    Outcome test = RunChecked(s, Station::Args("G4ABC", "G4ABC", {"TEST"}), opt);
    const std::string report = s.dir() + "QORVA.REP";
    struct stat st;
    ASSERT_EQ(::stat(report.c_str(), &st), 0);
    // The dump: the rest of the file after the title, its lone CRs dropped, then the
    // holes as NUL bytes, then the three lines.
    const std::string first = ReportHeader() + Crlf("\nFirst line.\n");
    const std::string last = Crlf(TestLines("N0DE", "15-04", r + "0big"));
    const off_t holes = kSize - static_cast<off_t>(head.size());
    const off_t size = static_cast<off_t>(first.size()) + holes + static_cast<off_t>(last.size());
    EXPECT_EQ(st.st_size, size);
    EXPECT_TRUE(ReadAt(report, 0, 4096) == first + std::string(4096 - first.size(), '\0'));
    EXPECT_TRUE(ReadAt(report, size - 4096, 4096) == std::string(4096 - last.size(), '\0') + last);
    EXPECT_TRUE(ReadAt(report, size / 2, 65536) == std::string(65536, '\0'));
    ::unlink(report.c_str());
    EXPECT_EQ(test.status, 1);
    EXPECT_EQ(test.console, Banner(0) + test.holding + ScanConsole({}) + "1" + "\n");
    EXPECT_EQ(test.removed, Files{});
  }

  Outcome hkeep = RunChecked(s, Station::Args("G4ABC", "G4ABC", {"HKEEP"}));
  EXPECT_EQ(hkeep.status, 1);
  EXPECT_EQ(hkeep.report, Report(DeletedOlderText(1, 0)));
  EXPECT_EQ(
      hkeep.console,
      Banner(0) + hkeep.holding +
          ScanConsole({{r + "0big", 'U', "15-04"}, {r + "a", 'D'}, {r + "b", 'U', "Monday"}}) +
          "\nHKEEP kept bulletins it cannot age: 0 of type Y, 2 with a "
          "date that gives no day number\n");
  EXPECT_EQ(hkeep.removed, Files{"bulls/0/a"});

  Outcome to = RunChecked(s, To("N0DE"));
  EXPECT_EQ(to.status, 1);
  EXPECT_EQ(to.report, Report(DeletedToText(1, "N0DE")));
  EXPECT_EQ(to.console,
            Banner(0) + to.holding + ScanConsole({{r + "0big", 'D'}, {r + "b"}}) + "\n");
  EXPECT_EQ(to.removed, Files{"bulls/0/0big"});
}

// ---- Binary files ---------------------------------------------------------------------------

TEST(Hostile, BinaryFilesWithNulBytes) {
  std::mt19937 rng(20240601);
  std::string noise(8192, '\0');
  for (size_t i = 1; i < noise.size(); ++i) noise[i] = static_cast<char>(rng() & 0xFF);
  const std::string tail = "\r\nDate: 01-Jan\r\nMsg # 1 Subject: Bin\r\nbody\r\n";
  struct Case {
    std::string name, content;
    bool for_node;  // what its header says by the reader's rules
  };
  const std::vector<Case> cases = {
      {"a0", "From: G4\0ABC\r\nTo  : N0DE"s + tail + "\0\0\xff\xfe\r\nmore\0"s, true},
      {"a1", "\0From: G4ABC\r\nTo  : N0DE"s + tail, true},
      {"a2", Bulletin("G4ABC", "N0DE", "01-Jan", "Body", "\0\x01\x02\xff\0\r\n\0"s), true},
      {"a3", "From: G4ABC\r\nT\0o : N0DE"s + tail, true},    // labels are not read, only places
      {"a4", "From: G4ABC\r\nTo  : N0DE\0X"s + tail, true},  // the field ends at the NUL
      {"b1", "From: G4ABC\r\nTo  : \0N0DE"s + tail, false},
      {"b2", "From: G4ABC\r\nTo  : N0\0DE"s + tail, false},
      {"b3", std::string(4096, '\0'), false},
      {"b4", noise, false},
      {"b5", "\0\0\0\0"s, false},
      {"b6", "From: G4ABC\0\0\0To  : N0DE"s + tail, false},  // no line break: one long line
  };
  Station s;
  s.Write("EXTERN/QORVA.CFG", "7");
  const std::string r = s.root() + "/bulls/3/";
  std::vector<Step> steps;
  Files deleted;
  for (const Case& c : cases) {
    s.Write("bulls/3/" + c.name, c.content);
    steps.push_back({r + c.name, c.for_node ? 'D' : '\0'});
    if (c.for_node) deleted.insert("bulls/3/" + c.name);
  }

  Outcome test = RunChecked(s, Station::Args("G4ABC", "G4ABC", {"TEST"}));
  EXPECT_EQ(test.status, 1);
  EXPECT_EQ(test.report,
            Report("\nbody\n\0\0\xff\xfe\nmore\0"s + TestLines("N0DE", "01-Jan", r + "a0")));
  EXPECT_EQ(test.console, Banner(7) + test.holding + ScanConsole({}) + "1" + "\n");

  Outcome to = RunChecked(s, To("N0DE"));
  EXPECT_EQ(to.status, 1);
  EXPECT_EQ(to.report, Report(DeletedToText(static_cast<int>(deleted.size()), "N0DE")));
  EXPECT_EQ(to.console, Banner(7) + to.holding + ScanConsole(steps) + "\n");
  EXPECT_EQ(s.Read("EXTERN/QORVA.TMP"), ListFile(steps));
  EXPECT_EQ(to.removed, deleted);
}

}  // namespace
}  // namespace qorva::testing
