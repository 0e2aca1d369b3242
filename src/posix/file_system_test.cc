// The real file system on throw-away directories: links, FIFOs and sockets below a
// bulletin directory, names swapped under an open bulletin, and deep trees.
#include "platform/file_system.h"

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
#include <filesystem>
#include <functional>
#include <future>
#include <random>

#include "testing/posix_trees.h"

namespace qorva {
namespace {

// The link stands at the bulletin directory's own name, so the walk and OpenBulletin must both
// follow it. Links one level further down are refused by a later test.
TEST_F(PosixFileSystemTest, BulletinDirectoryItselfMayBeALink) {
  WriteFile(tmp_.path() + "/other-disk/seven/f", "seven");
  const std::string seven = tmp_.path() + "/store/bulls/7";
  ASSERT_EQ(::symlink((tmp_.path() + "/other-disk/seven").c_str(), seven.c_str()), 0);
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
  // A link is judged by its target: the linked directory counts and the dangling link does not.
  // The last case puts a regular file where a directory is needed, so the lookup fails on the way
  // rather than at the final name, and the answer must still be a plain false.
  const Case cases[] = {{t + "/store/bulls", true},    {t + "/linked", true},
                        {outside_ + "/secret", false}, {t + "/dangling", false},
                        {t + "/missing", false},       {outside_ + "/secret/x", false}};
  for (const Case& c : cases) EXPECT_EQ(fs_->IsDirectory(c.path), c.directory) << c.path;
}

// The targets vary on purpose: a file and a directory outside, a directory inside the store, and
// nothing at all. Where a link leads must make no difference to its being refused.
TEST_F(PosixFileSystemTest, LinksBelowABulletinDirectoryAreNeverFollowed) {
  WriteFile(bulls_ + "/real", "real");
  WriteFile(bulls_ + "/sub/real", "real too");
  ASSERT_EQ(::symlink((outside_ + "/secret").c_str(), (bulls_ + "/tofile").c_str()), 0);
  ASSERT_EQ(::symlink((outside_ + "/dir").c_str(), (bulls_ + "/todir").c_str()), 0);
  ASSERT_EQ(::symlink((outside_ + "/secret").c_str(), (bulls_ + "/sub/deep").c_str()), 0);
  ASSERT_EQ(::symlink("sub", (bulls_ + "/tosub").c_str()), 0);  // even one inside the store
  ASSERT_EQ(::symlink("nowhere", (bulls_ + "/dangling").c_str()), 0);

  // If the walk entered tosub, the same file would be listed a second time as tosub/real. The
  // extra parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ(Walked(bulls_), (std::vector<std::string>{"real", "sub/real"}));
  // In todir/inner and tosub/real the link is a middle component, in the others the last one.
  // O_NOFOLLOW on an open of the whole path would cover only the last, so every component has to
  // be checked.
  for (const char* relative : {"tofile", "todir/inner", "sub/deep", "tosub/real", "dangling"}) {
    std::unique_ptr<Bulletin> b;
    EXPECT_FALSE(Open(relative, &b).ok()) << relative;
    // A failed open must leave the caller's pointer null.
    EXPECT_EQ(b, nullptr) << relative;
  }
  EXPECT_EQ(ReadFile(outside_ + "/secret"), "outside the store");
  EXPECT_EQ(ReadFile(outside_ + "/dir/inner"), "inner");
}

TEST_F(PosixFileSystemTest, OpenBulletinRefusesWhatIsNotABulletin) {
  WriteFile(bulls_ + "/real", "real");
  WriteFile(bulls_ + "/sub/real", "real");
  // This file exists so that "../beside" has to be refused for its form, not because nothing is
  // there.
  WriteFile(tmp_.path() + "/store/bulls/beside", "beside the bulletin directory");
  ASSERT_EQ(::mkfifo((bulls_ + "/fifo").c_str(), 0644), 0);
  // Several of these would reach an existing bulletin if the kernel resolved them: sub/../real and
  // ./real both lead to real, and sub//real leads to sub/real. They must be refused all the same,
  // so that a bulletin has one spelling only. The rest are a directory, a FIFO, missing names and
  // a regular file used as a directory.
  const char* refused[] = {"..",   "../beside", "sub/../real", ".",           "./real",
                           "",     "sub//real", "/real",       "sub/",        "sub",
                           "fifo", "missing",   "real/inner",  "missing/real"};
  for (const char* relative : refused) {
    std::unique_ptr<Bulletin> b;
    EXPECT_FALSE(OpenVerified(relative, &b).ok()) << '"' << relative << '"';
  }
  // After all the refusals an ordinary nested name must still open, so a failed attempt may not
  // spoil the state used for the next one.
  std::unique_ptr<Bulletin> b;
  ASSERT_TRUE(Open("sub/real", &b).ok());
  EXPECT_EQ(ReadAll(b.get()), "real");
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
  // A socket path must fit in sun_path, which is short. When the temporary directory's path is too
  // long, the socket part is left out and the FIFO part still runs. The strict comparison leaves
  // room for the terminating null copied below.
  bool have_socket = sock_path.size() < sizeof addr.sun_path;
  if (have_socket) {
    std::memcpy(addr.sun_path, sock_path.c_str(), sock_path.size() + 1);
    have_socket = ::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }

  // Opening a FIFO to read without O_NONBLOCK waits for a writer, and none comes here, so a
  // mistake would show as a hang rather than a failed check.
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
  // ENXIO is specific to a FIFO that has no reader. A read descriptor leaked by one of the refused
  // opens would let this open succeed, and a FIFO that had been removed would give ENOENT.
  EXPECT_EQ(errno, ENXIO);
  ::close(sock);
}

TEST_F(PosixFileSystemTest, DeviceNodeIsNotABulletin) {
  const std::string dev = bulls_ + "/null";
  // Making a device node usually takes privileges, so an ordinary user's run skips the test
  // instead of failing it.
  if (::mknod(dev.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
    GTEST_SKIP() << "cannot create a device node here: " << std::strerror(errno);
  WriteFile(bulls_ + "/real", "real");
  EXPECT_EQ(Walked(bulls_), std::vector<std::string>{"real"});
  std::unique_ptr<Bulletin> b;
  EXPECT_FALSE(OpenVerified("null", &b).ok());
  // The refusal may come after a bulletin was handed out. In that case its Remove must refuse too,
  // or the device node would be deleted.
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
  // The rename takes the name away from the first file, but the open bulletin keeps that file
  // alive, so it still reads "first" while the name holds "newcomer".
  ASSERT_EQ(::rename((bulls_ + "/newcomer").c_str(), (bulls_ + "/kept").c_str()), 0);
  EXPECT_EQ(ReadAll(swapped.get()), "first");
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
  EXPECT_FALSE(closed->Read(&c, 1, &got).ok());
  // Remove has to work without the descriptor, so whatever it needs to recognise the file must
  // outlive Close.
  EXPECT_TRUE(closed->Remove().ok());
  EXPECT_FALSE(Exists(bulls_ + "/closed"));

  // A name that vanished in the meantime.
  std::unique_ptr<Bulletin> vanished;
  WriteFile(bulls_ + "/vanished", "x");
  ASSERT_TRUE(Open("vanished", &vanished).ok());
  ASSERT_EQ(::unlink((bulls_ + "/vanished").c_str()), 0);
  s = vanished->Remove();
  // A missing name is reported as ENOENT, unlike a name that now holds another file, which gives
  // ESTALE in the next test.
  EXPECT_EQ(s.code(), ENOENT) << s.message();
}

// Another file renamed over the bulletin's name after it was read, at the last moment
// before the delete: closed first (as the scan closes a bulletin it deletes) or not.
TEST_F(PosixFileSystemTest, NameTakenAfterTheReadIsNotDeleted) {
  for (bool close_first : {true, false}) {
    WriteFile(bulls_ + "/sub/m", "judged");
    std::unique_ptr<Bulletin> b;
    ASSERT_TRUE(Open("sub/m", &b).ok());
    EXPECT_EQ(ReadAll(b.get()), "judged");
    if (close_first) b->Close();
    // The newcomer is created while the judged file still has its name, so the two exist together
    // and cannot share an inode number. Without that order, a closed and deleted file's number
    // might be used again and the two would look the same.
    WriteFile(bulls_ + "/sub/newcomer", "never read");
    ASSERT_EQ(::rename((bulls_ + "/sub/newcomer").c_str(), (bulls_ + "/sub/m").c_str()), 0);
    Status s = b->Remove();
    EXPECT_EQ(s.code(), ESTALE) << close_first << ": " << s.message();
    EXPECT_NE(s.message().find(bulls_ + "/sub/m (replaced since it was read)"), std::string::npos);
    EXPECT_EQ(ReadFile(bulls_ + "/sub/m"), "never read") << close_first;
    // Clears the newcomer away so that the second round starts with a new file at this name.
    ASSERT_EQ(::unlink((bulls_ + "/sub/m").c_str()), 0);
  }
}

// Bulletins reached one after another from the directory of the one before: down, up,
// sideways, into a name that only starts like the last one's, from one bulletin
// directory to another, and on after a directory that cannot be entered.
TEST_F(PosixFileSystemTest, EachBulletinIsReachedFromTheLastOnesDirectory) {
  const std::string other = tmp_.path() + "/store/bulls/1";
  const char* here[] = {"top",   "a/b/c/x", "a/b/c/d/w", "a/b/y", "a/bb/x",
                        "a/b/z", "ab/c",    "a/z",       "q/r",   "a/b/c/d/v"};
  // Each file holds its own relative path, so a bulletin opened from the wrong directory shows up
  // in what is read. The twin under the other bulletin directory has a prefix for the same reason.
  for (const char* f : here) WriteFile(bulls_ + "/" + f, f);
  WriteFile(other + "/a/b/c/x", "other a/b/c/x");
  WriteFile(bulls_ + "/locked/in", "cannot be reached");
  ASSERT_EQ(::symlink("a", (bulls_ + "/link").c_str()), 0);
  // The order of the steps is what is tested. From a/b/c/d/w to a/b/y only a/b is shared, so two
  // levels have to be given up; a/b and a/bb share letters but not a directory. The step to the
  // other bulletin directory and back repeats the same relative directories under a different
  // root, where nothing may be reused. A refused step must not mislead the one after it.
  struct Step {
    const char* relative;
    bool in_other;
    bool opens;
  } steps[] = {
      {"top", false, true},
      {"a/b/c/x", false, true},
      {"a/b/c/d/w", false, true},
      {"a/b/y", false, true},
      {"a/bb/x", false, true},
      {"a/b/z", false, true},
      {"a/b/c/x", true, true},
      {"a/b/c/d/v", false, true},
      {"link/b/y", false, false},
      {"ab/c", false, true},
      {"a/b/missing/x", false, false},
      {"a/b/c/x", false, true},
      {"a/z", false, true},
      {"q/r", false, true},
      {"a/b/c/d/w", false, true},
  };
  for (const Step& step : steps) {
    std::unique_ptr<Bulletin> b;
    Status s = fs_->OpenBulletin(step.in_other ? other : bulls_, step.relative, &b);
    ASSERT_EQ(s.ok(), step.opens) << step.relative << ": " << s.message();
    if (s.ok()) {
      EXPECT_EQ(ReadAll(b.get()), std::string(step.in_other ? "other " : "") + step.relative);
    }
  }
  // Deletes go through the same directories.
  for (const char* f : {"a/b/c/d/w", "a/bb/x", "a/b/y", "ab/c", "top"}) {
    std::unique_ptr<Bulletin> b;
    ASSERT_TRUE(Open(f, &b).ok()) << f;
    b->Close();
    EXPECT_TRUE(b->Remove().ok()) << f;
    EXPECT_FALSE(Exists(bulls_ + "/" + f)) << f;
  }
  // A directory's own files come before those of its subdirectories, which is why a/z is listed
  // ahead of a/b/z.
  EXPECT_EQ(Walked(bulls_),
            (std::vector<std::string>{"a/z", "a/b/z", "a/b/c/x", "a/b/c/d/v", "locked/in", "q/r"}));
  // The file with the same relative path in the other bulletin directory is untouched by the
  // deletes.
  EXPECT_EQ(ReadFile(other + "/a/b/c/x"), "other a/b/c/x");
}

// A directory below the bulletin directory swapped for a link to a directory outside,
// once between listing and open, once between open and delete.
TEST_F(PosixFileSystemTest, DirectoryReplacedByALink) {
  WriteFile(bulls_ + "/sub/secret", "in the store");
  EXPECT_EQ(Walked(bulls_), std::vector<std::string>{"sub/secret"});
  ASSERT_EQ(::rename((bulls_ + "/sub").c_str(), (bulls_ + "/sub.moved").c_str()), 0);
  // The directory outside has a file called secret as well, so following the link would succeed
  // and read the wrong file, not merely fail.
  ASSERT_EQ(::symlink(outside_.c_str(), (bulls_ + "/sub").c_str()), 0);
  std::unique_ptr<Bulletin> b;
  EXPECT_FALSE(Open("sub/secret", &b).ok());
  EXPECT_EQ(ReadFile(outside_ + "/secret"), "outside the store");

  WriteFile(bulls_ + "/dir2/secret", "in the store too");
  ASSERT_TRUE(Open("dir2/secret", &b).ok());
  ASSERT_EQ(::rename((bulls_ + "/dir2").c_str(), (bulls_ + "/dir2.moved").c_str()), 0);
  ASSERT_EQ(::symlink(outside_.c_str(), (bulls_ + "/dir2").c_str()), 0);
  // Either result is accepted: a directory held open since the bulletin was opened still leads to
  // dir2.moved, while a fresh lookup meets the link. What may not happen is a delete through the
  // link.
  Status s = b->Remove();
  EXPECT_EQ(ReadFile(outside_ + "/secret"), "outside the store");
  // When it removed anything, it removed the file it had opened.
  EXPECT_EQ(Exists(bulls_ + "/dir2.moved/secret"), !s.ok());
}

// 1000 levels, the whole path far longer than PATH_MAX.
TEST_F(PosixFileSystemTest, DeepTree) {
  // Each level adds 41 bytes with its slash, so 1000 levels and the 7 of "deepest" make a relative
  // path of 41007 bytes.
  const std::string part(40, 'd');
  int fd = ::open(bulls_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  std::string relative;
  // The tree is built one component at a time from the directory above, since the kernel refuses a
  // single path longer than PATH_MAX. The parent is closed at each level, so the descriptors in
  // use do not grow with the depth.
  for (int level = 0; level < 1000; ++level) {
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
  // The 1000 directories are still there; the walk lists bulletins, so empty directories yield
  // nothing.
  EXPECT_TRUE(Walked(bulls_).empty());
}

// Names that a shell, an option parser or a line-based list would misread: leading dashes, spaces,
// a newline, bytes that are not UTF-8, quotes and command substitutions. They must be listed,
// opened and removed byte for byte.
TEST_F(PosixFileSystemTest, OddNamesAreOrdinaryBulletins) {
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
  // Strings compare as unsigned bytes, so the name starting with 0xFF sorts last, not first.
  std::sort(expected.begin(), expected.end());
  // Added after the sort because the walk gives a directory's own files first, even though "-sub
  // dir" would sort among them.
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
  // The directory remains because its nested bulletin was opened and read but not removed.
  EXPECT_EQ(Names(bulls_), std::vector<std::string>{"-sub dir"});
  // The relative path is looked up in the working directory, where a shell run on one of these
  // names would have created the file.
  EXPECT_FALSE(Exists("pwned"));
}

}  // namespace
}  // namespace qorva
