// The real file system on throw-away directories: walk order, links, FIFOs and sockets
// below a bulletin directory, names swapped under an open bulletin, copies, deep trees
// and the store lock.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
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

#include "platform/file_system.h"

namespace qorva {
namespace {

// Removes `name` in `parent` and everything below it. It holds only the directory it
// is in and climbs back through "..", so that neither depth nor path length matters.
void RemoveAt(int parent, const std::string& name) {
  // unlinkat without AT_REMOVEDIR removes a link itself, not its target, and fails on a directory.
  // A name that is already gone counts as done; after another failure the name is tried as a
  // directory below.
  if (::unlinkat(parent, name.c_str(), 0) == 0 || errno == ENOENT) return;
  // The last entry is the name of the directory open as `cur`, needed because a directory can only
  // be removed by name from its parent. For t/a/b it grows to {t, a, b} and shrinks again on the
  // way up.
  std::vector<std::string> names = {name};  // the way down from `parent`
  int cur = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  while (cur >= 0) {
    // closedir also closes the descriptor given to fdopendir, so the stream gets a duplicate and
    // `cur` stays usable for unlinkat and openat. The duplicate shares its read position with
    // `cur`, which is freshly opened on each pass, so reading starts at the first entry.
    DIR* d = ::fdopendir(::dup(cur));
    std::string sub;
    while (struct dirent* e = d ? ::readdir(d) : nullptr) {
      std::string entry = e->d_name;
      if (entry == "." || entry == "..") continue;
      // Only the last entry that would not go is remembered. With subdirectories a and b, one is
      // emptied and removed first, then the climb back reads this directory again and finds the
      // other.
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
    // At the top level there is no climb: -1 makes the removal below use `parent`, which belongs
    // to the caller and stays open. Deeper down, ".." must be opened while `cur` is still open.
    int up = names.size() > 1 ? ::openat(cur, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
    ::close(cur);
    ::unlinkat(up >= 0 ? up : parent, names.back().c_str(), AT_REMOVEDIR);
    names.pop_back();
    // The loop ends once the starting directory has been handled; otherwise it goes on in the
    // directory above, which is read anew.
    cur = names.empty() ? -1 : up;
  }
}

// Owns one fresh directory for its lifetime and deletes the whole tree when destroyed. An empty
// path means that creation failed, which users have to check.
class TempDir {
 public:
  TempDir() {
    // An empty TMPDIR is treated like an unset one, since it would otherwise put the directory
    // directly under the root.
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/qorva-fs-XXXXXX";
    // mkdtemp replaces the six X in place, so it needs the string's own writable buffer, and
    // `pattern` holds the real name afterwards.
    if (::mkdtemp(pattern.data())) path_ = pattern;
  }
  ~TempDir() {
    if (path_.empty()) return;
    // The path is split for RemoveAt, which wants an open parent and a single name:
    // /tmp/qorva-fs-abc123 becomes /tmp and qorva-fs-abc123. The pattern guarantees a slash.
    size_t slash = path_.rfind('/');
    int parent = ::open(path_.substr(0, slash).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    RemoveAt(parent, path_.substr(slash + 1));
    ::close(parent);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Creates each missing level of an absolute path. Results are ignored because most levels usually
// exist already; a real failure shows up when the directory is used.
void MakeDirs(const std::string& path) {
  // For /a/b the prefixes are "/", then "/a"; the whole path has no slash after it and is made
  // after the loop.
  for (size_t at = 1; at != std::string::npos; at = path.find('/', at + 1))
    ::mkdir(path.substr(0, at).c_str(), 0755);
  ::mkdir(path.c_str(), 0755);
}

// Creates the parent directories too, so `path` must contain a slash. An existing file is
// truncated and keeps its inode, which matters to tests that hold it open or have linked it.
void WriteFile(const std::string& path, const std::string& content) {
  MakeDirs(path.substr(0, path.rfind('/')));
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  // A fatal assertion in a helper leaves only the helper: the test is marked as failed, but its
  // body runs on.
  ASSERT_GE(fd, 0) << path << ": " << std::strerror(errno);
  ASSERT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
  ::close(fd);
}

// The bytes of `path`, or "<missing>".
std::string ReadFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // Every failure to open gives this text, not just a missing file. Links are followed here,
  // unlike in Exists.
  if (fd < 0) return "<missing>";
  std::string data;
  char buf[65536];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) data.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return data;
}

bool Exists(const std::string& path) {
  struct stat st;
  // lstat looks at the name itself, so a dangling link exists too.
  return ::lstat(path.c_str(), &st) == 0;
}

// Lists hidden names as well, so a temporary file left beside a copy is noticed whatever it is
// called. A directory that cannot be opened gives an empty list.
std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return names;
  while (struct dirent* e = ::readdir(d))
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
      names.push_back(e->d_name);
  ::closedir(d);
  // readdir returns entries in no fixed order; sorting makes the result comparable.
  std::sort(names.begin(), names.end());
  return names;
}

std::string ReadAll(SequentialFile* file, size_t chunk = 65536) {
  std::string data;
  std::vector<char> buf(chunk);
  for (;;) {
    size_t got = 0;
    // An error ends the data just as the end of the file does, so a test that cares about the
    // difference has to call Read itself.
    if (!file->Read(buf.data(), buf.size(), &got).ok() || got == 0) return data;
    data.append(buf.data(), got);
  }
}

// Keeps the reported names in the order of the calls, so that a comparison checks the walk order
// as well as the set of names.
class Recorder : public WalkVisitor {
 public:
  void File(const std::string& relative) override { files.push_back(relative); }
  void Problem(const Status& status) override { problems.push_back(status.message()); }
  std::vector<std::string> files, problems;
};

// Each test gets its own instance and thus its own directory, holding an empty bulletin directory
// and a tree beside the store that serves as the target of links.
class PosixFileSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so no test works with paths built
    // on an empty directory name.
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
    // The message is evaluated only when the check fails, so front() is not called on an empty
    // list.
    EXPECT_TRUE(r.problems.empty()) << r.problems.front();
    return r.files;
  }

  Status Open(const std::string& relative, std::unique_ptr<Bulletin>* b) {
    return fs_->OpenBulletin(bulls_, relative, b);
  }

  // Opened and confirmed as a bulletin, as before anything beyond its header is used.
  Status OpenVerified(const std::string& relative, std::unique_ptr<Bulletin>* b) {
    Status s = Open(relative, b);
    // A refusal may come from either step. When Verify is the one that fails, `*b` is already set,
    // so callers cannot take a null pointer for granted.
    return s.ok() ? (*b)->Verify() : s;
  }

  // Declared first and therefore destroyed last: the file system object is gone before the
  // directory is deleted.
  TempDir tmp_;
  std::unique_ptr<FileSystem> fs_ = NewPosixFileSystem();
  std::string bulls_, outside_;
};

TEST_F(PosixFileSystemTest, WalkOrderAndNesting) {
  // The files are created out of order, so the expected order cannot simply be that of creation.
  for (const char* f : {"zz", "B", "a", "m/z", "m/a", "m/k/x", "A/f", "m/k/deeper/y"})
    WriteFile(bulls_ + "/" + f, f);
  MakeDirs(bulls_ + "/c");  // an empty directory contributes nothing
  // In each directory its own files come first, in byte order with capitals before small letters,
  // then its subdirectories. Hence zz precedes A/f, and m/z precedes m/k/x although k sorts before
  // z.
  EXPECT_EQ(Walked(bulls_), (std::vector<std::string>{"B", "a", "zz", "A/f", "m/a", "m/z", "m/k/x",
                                                      "m/k/deeper/y"}));
  // A missing bulletin directory walks empty, without a problem.
  EXPECT_TRUE(Walked(tmp_.path() + "/store/bulls/1").empty());
}

// The operator may keep a bulletin directory elsewhere: the link to it is followed.
TEST_F(PosixFileSystemTest, BulletinDirectoryItselfMayBeALink) {
  WriteFile(tmp_.path() + "/other-disk/seven/f", "seven");
  const std::string seven = tmp_.path() + "/store/bulls/7";
  ASSERT_EQ(::symlink((tmp_.path() + "/other-disk/seven").c_str(), seven.c_str()), 0);
  // Names are relative to the directory that was asked for; the link's target does not appear in
  // them.
  EXPECT_EQ(Walked(seven), std::vector<std::string>{"f"});
  std::unique_ptr<Bulletin> b;
  ASSERT_TRUE(fs_->OpenBulletin(seven, "f", &b).ok());
  EXPECT_EQ(ReadAll(b.get()), "seven");
}

// What makes a store: a bulls directory, reached through a link when the operator put one.
TEST_F(PosixFileSystemTest, IsDirectoryFollowsTheOperatorsLinks) {
  const std::string t = tmp_.path();
  MakeDirs(t + "/other-disk/bulls");
  ASSERT_EQ(::symlink((t + "/other-disk/bulls").c_str(), (t + "/linked").c_str()), 0);
  ASSERT_EQ(::symlink((t + "/nowhere").c_str(), (t + "/dangling").c_str()), 0);
  struct Case {
    std::string path;
    bool directory;
  };
  // Both failing lookups count as "not a directory": a link with no target, and a path that leads
  // through a regular file.
  const Case cases[] = {{t + "/store/bulls", true},    {t + "/linked", true},
                        {outside_ + "/secret", false}, {t + "/dangling", false},
                        {t + "/missing", false},       {outside_ + "/secret/x", false}};
  for (const Case& c : cases) EXPECT_EQ(fs_->IsDirectory(c.path), c.directory) << c.path;
}

TEST_F(PosixFileSystemTest, LinksBelowABulletinDirectoryAreNeverFollowed) {
  WriteFile(bulls_ + "/real", "real");
  WriteFile(bulls_ + "/sub/real", "real too");
  ASSERT_EQ(::symlink((outside_ + "/secret").c_str(), (bulls_ + "/tofile").c_str()), 0);
  ASSERT_EQ(::symlink((outside_ + "/dir").c_str(), (bulls_ + "/todir").c_str()), 0);
  ASSERT_EQ(::symlink((outside_ + "/secret").c_str(), (bulls_ + "/sub/deep").c_str()), 0);
  // A relative target is resolved from the directory holding the link, so this one leads to the
  // real sub directory and tosub/real would reach an existing file.
  ASSERT_EQ(::symlink("sub", (bulls_ + "/tosub").c_str()), 0);  // even one inside the store
  ASSERT_EQ(::symlink("nowhere", (bulls_ + "/dangling").c_str()), 0);

  // Walked also demands that no problem was reported: links are passed over silently.
  EXPECT_EQ(Walked(bulls_), (std::vector<std::string>{"real", "sub/real"}));
  // The link is the last part of the name in tofile, sub/deep and dangling, and a directory on the
  // way in todir/inner and tosub/real. Both positions have to be refused.
  for (const char* relative : {"tofile", "todir/inner", "sub/deep", "tosub/real", "dangling"}) {
    std::unique_ptr<Bulletin> b;
    EXPECT_FALSE(Open(relative, &b).ok()) << relative;
    EXPECT_EQ(b, nullptr) << relative;
  }
  EXPECT_EQ(ReadFile(outside_ + "/secret"), "outside the store");
  EXPECT_EQ(ReadFile(outside_ + "/dir/inner"), "inner");
}

TEST_F(PosixFileSystemTest, OpenBulletinRefusesWhatIsNotABulletin) {
  WriteFile(bulls_ + "/real", "real");
  WriteFile(bulls_ + "/sub/real", "real");
  WriteFile(tmp_.path() + "/store/bulls/beside", "beside the bulletin directory");
  ASSERT_EQ(::mkfifo((bulls_ + "/fifo").c_str(), 0644), 0);
  // Several of these, such as ../beside, sub/../real, ./real and sub//real, lead to existing files
  // under ordinary path rules. They must be refused for their spelling, not because nothing is
  // found.
  const char* refused[] = {"..",   "../beside", "sub/../real", ".",           "./real",
                           "",     "sub//real", "/real",       "sub/",        "sub",
                           "fifo", "missing",   "real/inner",  "missing/real"};
  for (const char* relative : refused) {
    std::unique_ptr<Bulletin> b;
    EXPECT_FALSE(OpenVerified(relative, &b).ok()) << '"' << relative << '"';
  }
  std::unique_ptr<Bulletin> b;
  // The plain spelling of the same file opens, so the refusals above are not due to the file or
  // its directory.
  ASSERT_TRUE(Open("sub/real", &b).ok());
  EXPECT_EQ(ReadAll(b.get()), "real");
}

// Starts `work` and, should it block on the FIFO `fifo`, opens the FIFO's other end so
// that it returns and the test fails instead of hanging.
void WithoutHanging(const std::string& fifo, const std::function<void()>& work) {
  // The work needs its own thread so that the wait can time out. The future's destructor would
  // wait for that thread, so just returning after the timeout would hang as well.
  auto done = std::async(std::launch::async, work);
  // get() also passes on an exception thrown by the work.
  if (done.wait_for(std::chrono::seconds(30)) == std::future_status::ready) return done.get();
  // Opening a FIFO normally waits for the other end. The writing end releases a thread waiting to
  // read, the reading end one waiting to write; O_NONBLOCK keeps these two calls from waiting
  // themselves.
  int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  done.wait();
  ::close(writer);
  ::close(reader);
  ADD_FAILURE() << "blocked on " << fifo;
}

TEST_F(PosixFileSystemTest, FifoAndSocketAreNotListedNorOpened) {
  WriteFile(bulls_ + "/real", "real");
  const std::string fifo = bulls_ + "/fifo", sub_fifo = bulls_ + "/sub/fifo";
  MakeDirs(bulls_ + "/sub");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  ASSERT_EQ(::mkfifo(sub_fifo.c_str(), 0644), 0);
  int sock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string sock_path = bulls_ + "/sock";
  // sun_path is a short fixed array and must also hold the closing NUL. Under a long TMPDIR the
  // socket checks are left out and the FIFO checks still run.
  bool have_socket = sock_path.size() < sizeof addr.sun_path;
  if (have_socket) {
    std::memcpy(addr.sun_path, sock_path.c_str(), sock_path.size() + 1);
    // Binding is what creates the socket's name in the directory.
    have_socket = ::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }

  // The walk has to pass both FIFOs, one of them in a subdirectory, without blocking and without
  // reporting a problem.
  WithoutHanging(fifo, [&] { EXPECT_EQ(Walked(bulls_), std::vector<std::string>{"real"}); });
  for (std::string relative : {"fifo", "sub/fifo"}) {
    WithoutHanging(bulls_ + "/" + relative, [&] {
      std::unique_ptr<Bulletin> b;
      EXPECT_FALSE(OpenVerified(relative, &b).ok()) << relative;
    });
  }
  if (have_socket) {
    std::unique_ptr<Bulletin> b;
    EXPECT_FALSE(OpenVerified("sock", &b).ok());
  }
  // Nobody holds the FIFO open for reading now: a writer finds no reader.
  EXPECT_EQ(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC), -1);
  // ENXIO is the answer to a non-blocking writer when no reader exists. A descriptor leaked by one
  // of the refused opens would count as a reader and let the open succeed.
  EXPECT_EQ(errno, ENXIO);
  ::close(sock);
}

TEST_F(PosixFileSystemTest, DeviceNodeIsNotABulletin) {
  const std::string dev = bulls_ + "/null";
  // Creating a device node usually takes special privileges, so an ordinary user's run skips this
  // test.
  if (::mknod(dev.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
    GTEST_SKIP() << "cannot create a device node here: " << std::strerror(errno);
  WriteFile(bulls_ + "/real", "real");
  EXPECT_EQ(Walked(bulls_), std::vector<std::string>{"real"});
  std::unique_ptr<Bulletin> b;
  EXPECT_FALSE(OpenVerified("null", &b).ok());
  // Open may have succeeded with only Verify refusing. The object then exists, and its Remove must
  // refuse the device too.
  if (b) {
    EXPECT_FALSE(b->Remove().ok());
  }
}

TEST_F(PosixFileSystemTest, RemoveActsOnlyOnTheFileThatWasOpened) {
  WriteFile(bulls_ + "/kept", "first");
  WriteFile(bulls_ + "/gone", "second");
  WriteFile(bulls_ + "/closed", "third");

  std::unique_ptr<Bulletin> swapped, plain, closed;
  ASSERT_TRUE(Open("kept", &swapped).ok());
  ASSERT_TRUE(Open("gone", &plain).ok());
  ASSERT_TRUE(Open("closed", &closed).ok());

  // Another file renamed over the opened one's name.
  WriteFile(bulls_ + "/newcomer", "newcomer");
  // rename replaces the name at once, while the first file lives on without a name as long as
  // `swapped` holds it open. That is why its old content can still be read.
  ASSERT_EQ(::rename((bulls_ + "/newcomer").c_str(), (bulls_ + "/kept").c_str()), 0);
  EXPECT_EQ(ReadAll(swapped.get()), "first");
  // The name now belongs to a different file, so removal has to fail and leave the newcomer alone.
  Status s = swapped->Remove();
  EXPECT_FALSE(s.ok());
  EXPECT_EQ(ReadFile(bulls_ + "/kept"), "newcomer");

  EXPECT_EQ(ReadAll(plain.get()), "second");
  EXPECT_TRUE(plain->Remove().ok());
  EXPECT_FALSE(Exists(bulls_ + "/gone"));

  // The scan loop closes a bulletin before it deletes it.
  closed->Close();
  size_t got = 0;
  char c;
  // Reading after Close must be an error; zero bytes with success would look like the end of an
  // empty bulletin.
  EXPECT_FALSE(closed->Read(&c, 1, &got).ok());
  // Close ends reading only; the bulletin can still be removed by the same object.
  EXPECT_TRUE(closed->Remove().ok());
  EXPECT_FALSE(Exists(bulls_ + "/closed"));

  // A name that vanished in the meantime.
  std::unique_ptr<Bulletin> vanished;
  WriteFile(bulls_ + "/vanished", "x");
  ASSERT_TRUE(Open("vanished", &vanished).ok());
  ASSERT_EQ(::unlink((bulls_ + "/vanished").c_str()), 0);
  s = vanished->Remove();
  // The status carries the errno value, so a caller can tell a vanished file from other failures.
  EXPECT_EQ(s.code(), ENOENT) << s.message();
}

// A directory below the bulletin directory swapped for a link to a directory outside,
// once between listing and open, once between open and delete.
TEST_F(PosixFileSystemTest, DirectoryReplacedByALink) {
  // The file has the same name as the one in the outside directory, so following the swapped link
  // would find something to open or delete.
  WriteFile(bulls_ + "/sub/secret", "in the store");
  EXPECT_EQ(Walked(bulls_), std::vector<std::string>{"sub/secret"});
  ASSERT_EQ(::rename((bulls_ + "/sub").c_str(), (bulls_ + "/sub.moved").c_str()), 0);
  ASSERT_EQ(::symlink(outside_.c_str(), (bulls_ + "/sub").c_str()), 0);
  std::unique_ptr<Bulletin> b;
  EXPECT_FALSE(Open("sub/secret", &b).ok());
  EXPECT_EQ(ReadFile(outside_ + "/secret"), "outside the store");

  WriteFile(bulls_ + "/dir2/secret", "in the store too");
  ASSERT_TRUE(Open("dir2/secret", &b).ok());
  ASSERT_EQ(::rename((bulls_ + "/dir2").c_str(), (bulls_ + "/dir2.moved").c_str()), 0);
  ASSERT_EQ(::symlink(outside_.c_str(), (bulls_ + "/dir2").c_str()), 0);
  // Removal may succeed or fail here. What is fixed is that the outside file survives and that the
  // status matches what happened to the opened file.
  Status s = b->Remove();
  EXPECT_EQ(ReadFile(outside_ + "/secret"), "outside the store");
  // When it removed anything, it removed the file it had opened.
  EXPECT_EQ(Exists(bulls_ + "/dir2.moved/secret"), !s.ok());
}

// Returns n + 5 bytes, the same ones for the same seed, so a failure can be repeated. The fixed
// tail adds NUL, CR, LF and 0x1A, which code treating the data as text would be likely to damage.
std::string Bytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string data(n, '\0');
  for (char& c : data) c = static_cast<char>(rng() % 256);
  // The length is given because the literal starts with a NUL; without it the string would be
  // empty.
  return data + std::string("\0\r\n\x1A\0", 5);
}

TEST_F(PosixFileSystemTest, CopyIntoCreatesTheDirectoryAndCopiesEveryByte) {
  const std::string data = Bytes(200000, 1);
  WriteFile(bulls_ + "/m", data);
  std::unique_ptr<Bulletin> b;
  ASSERT_TRUE(Open("m", &b).ok());
  char head[100];
  size_t got = 0;
  // This moves the read position to byte 100. The copy must still start at byte 0, which the
  // comparison with the full 200005 bytes shows.
  ASSERT_TRUE(b->Read(head, sizeof head, &got).ok());  // a header was read first
  const std::string out = tmp_.path() + "/store/EXTERN/output";
  // Only the parent is made here; the output directory itself is left for CopyInto to create.
  MakeDirs(tmp_.path() + "/store/EXTERN");
  ASSERT_TRUE(b->CopyInto(out, "m").ok());
  // Comparing inside EXPECT_TRUE keeps a failure from printing both binary strings.
  EXPECT_TRUE(ReadFile(out + "/m") == data);
  EXPECT_EQ(Names(out), std::vector<std::string>{"m"});
  EXPECT_TRUE(ReadFile(bulls_ + "/m") == data);
}

// A bulletin whose name is as long as a name can be is copied like any other.
TEST_F(PosixFileSystemTest, CopyIntoTakesTheLongestNames) {
  const std::string out = tmp_.path() + "/output";
  // NAME_MAX is the longest name in bytes. At that length a temporary name made by adding to the
  // bulletin's name would be too long, so a copy that worked that way would fail.
  for (size_t length : {200, 240, NAME_MAX}) {
    const std::string name(length, 'n');
    WriteFile(bulls_ + "/" + name, "long");
    std::unique_ptr<Bulletin> b;
    ASSERT_TRUE(Open(name, &b).ok()) << length;
    Status s = b->CopyInto(out, name);
    EXPECT_TRUE(s.ok()) << "a name of " << length << " bytes: " << s.message().substr(0, 60)
                        << "..." << s.message().substr(s.message().rfind(':'));
    // If the copy fails, nothing may appear under the final name.
    EXPECT_EQ(ReadFile(out + "/" + name), s.ok() ? "long" : "<missing>");
  }
}

// The earlier copy is replaced by a new file in one step, never rewritten in place.
TEST_F(PosixFileSystemTest, CopyIntoReplacesAtomically) {
  const std::string out = tmp_.path() + "/output";
  WriteFile(out + "/m", "earlier copy");
  // The hard link is a second name for the same inode. Writing into the old file would change
  // `keep` as well, so its unchanged content shows that `m` became a new file.
  ASSERT_EQ(::link((out + "/m").c_str(), (out + "/keep").c_str()), 0);
  WriteFile(bulls_ + "/m", "new bytes");
  std::unique_ptr<Bulletin> b;
  ASSERT_TRUE(Open("m", &b).ok());
  ASSERT_TRUE(b->CopyInto(out, "m").ok());
  EXPECT_EQ(ReadFile(out + "/m"), "new bytes");
  EXPECT_EQ(ReadFile(out + "/keep"), "earlier copy");
  EXPECT_EQ(Names(out), (std::vector<std::string>{"keep", "m"}));
  // The first copy has already read the bulletin to its end, so the second must go back to the
  // start.
  ASSERT_TRUE(b->CopyInto(out, "m").ok());  // again: copied again
  EXPECT_EQ(ReadFile(out + "/m"), "new bytes");
}

TEST_F(PosixFileSystemTest, FailedCopyLeavesNoTemporaryFile) {
  WriteFile(bulls_ + "/m", Bytes(100000, 2));
  std::unique_ptr<Bulletin> b;
  ASSERT_TRUE(Open("m", &b).ok());

  // The destination directory is a file.
  const std::string file_out = tmp_.path() + "/plain/output";
  WriteFile(file_out, "a file");
  EXPECT_FALSE(b->CopyInto(file_out, "m").ok());
  EXPECT_EQ(ReadFile(file_out), "a file");
  EXPECT_EQ(Names(tmp_.path() + "/plain"), std::vector<std::string>{"output"});

  // The destination name is a directory: the copy is written, then cannot take the name.
  const std::string out = tmp_.path() + "/output";
  // Writing m/inside makes `m` a non-empty directory, which a regular file cannot be renamed over.
  WriteFile(out + "/m/inside", "x");
  EXPECT_FALSE(b->CopyInto(out, "m").ok());
  // A temporary file left after the failed step would show up as a second name.
  EXPECT_EQ(Names(out), std::vector<std::string>{"m"});
  EXPECT_EQ(Names(out + "/m"), std::vector<std::string>{"inside"});

  // A closed bulletin cannot be copied.
  b->Close();
  EXPECT_FALSE(b->CopyInto(out, "other").ok());
  EXPECT_EQ(Names(out), std::vector<std::string>{"m"});
}

// 1000 levels, the whole path far longer than PATH_MAX.
TEST_F(PosixFileSystemTest, DeepTree) {
  // Each level adds 40 bytes and a slash, so 1000 levels and "deepest" make 41007 bytes, against a
  // PATH_MAX of 4096 on Linux.
  const std::string part(40, 'd');
  int fd = ::open(bulls_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  std::string relative;
  for (int level = 0; level < 1000; ++level) {
    // A path this long cannot be passed to mkdir, so each level is made relative to the open
    // directory above it, and only one descriptor is kept.
    ASSERT_EQ(::mkdirat(fd, part.c_str(), 0755), 0) << level;
    int next = ::openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    ASSERT_GE(next, 0) << level;
    fd = next;
    relative += part + "/";
  }
  int file = ::openat(fd, "deepest", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(file, 0);
  ASSERT_EQ(::write(file, "bottom", 6), 6);
  ::close(file);
  ::close(fd);
  relative += "deepest";
  ASSERT_GT(relative.size(), static_cast<size_t>(PATH_MAX));

  EXPECT_EQ(Walked(bulls_), std::vector<std::string>{relative});
  std::unique_ptr<Bulletin> b;
  Status s = Open(relative, &b);
  ASSERT_TRUE(s.ok()) << s.message().substr(s.message().size() - 80);
  EXPECT_EQ(ReadAll(b.get()), "bottom");
  EXPECT_TRUE(b->Remove().ok());
  // The 1000 directories remain after the removal, but empty directories add nothing to a walk.
  EXPECT_TRUE(Walked(bulls_).empty());
}

TEST_F(PosixFileSystemTest, OddNamesAreOrdinaryBulletins) {
  // A file name may contain any byte except a slash and NUL. These look like options, shell
  // syntax, padding or invalid UTF-8, and must pass through unchanged.
  const std::vector<std::string> names = {"-rf",
                                          "--",
                                          "-",
                                          " lead",
                                          "trail ",
                                          "in between",
                                          "line\nbreak",
                                          "\xFF\xFE\x80",
                                          "$(touch pwned)",
                                          "a;b|c&d>e<f",
                                          "`touch pwned`",
                                          "'q'\"d\"*?[x]~",
                                          "\\back"};
  for (const std::string& name : names) WriteFile(bulls_ + "/" + name, "content of " + name);
  WriteFile(bulls_ + "/-sub dir/$x;y", "nested");

  std::vector<std::string> expected = names;
  // std::string compares bytes as unsigned values, so the name starting with \xFF sorts last, as
  // the walk is expected to list it.
  std::sort(expected.begin(), expected.end());
  // Added after sorting because files in subdirectories follow the directory's own files, even
  // though this name would sort near the front.
  expected.push_back("-sub dir/$x;y");
  EXPECT_EQ(Walked(bulls_), expected);
  for (const std::string& name : names) {
    std::unique_ptr<Bulletin> b;
    ASSERT_TRUE(Open(name, &b).ok()) << name;
    EXPECT_EQ(ReadAll(b.get()), "content of " + name);
    EXPECT_TRUE(b->Remove().ok()) << name;
  }
  std::unique_ptr<Bulletin> b;
  ASSERT_TRUE(Open("-sub dir/$x;y", &b).ok());
  EXPECT_EQ(ReadAll(b.get()), "nested");
  EXPECT_EQ(Names(bulls_), std::vector<std::string>{"-sub dir"});
  // The path is relative to the working directory, where a shell that ran one of these names as a
  // command would have created the file.
  EXPECT_FALSE(Exists("pwned"));
}

TEST_F(PosixFileSystemTest, LockIsExclusive) {
  const std::string path = tmp_.path() + "/QORVA.LCK";
  // The lock is held through these pointers and lasts as long as one of them refers to it.
  std::shared_ptr<void> first, second;
  ASSERT_TRUE(fs_->Lock(path, 0, &first).ok());
  EXPECT_TRUE(Exists(path));
  Status s = fs_->Lock(path, 0, &second);
  EXPECT_EQ(s.code(), EWOULDBLOCK) << s.message();
  // A refused attempt must leave the pointer empty, since a non-null one would look like a held
  // lock.
  EXPECT_EQ(second, nullptr);
  // Another file system object, as a second run would have, is refused too.
  std::unique_ptr<FileSystem> other = NewPosixFileSystem();
  EXPECT_EQ(other->Lock(path, 0, &second).code(), EWOULDBLOCK);
  // Dropping the only reference releases the lock, so the other object can take it at once.
  first.reset();
  EXPECT_TRUE(other->Lock(path, 0, &second).ok());
}

}  // namespace
}  // namespace qorva
