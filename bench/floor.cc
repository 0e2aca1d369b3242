// The floor: the least work a housekeeping run needs. Walks bulls/0..9 below a store
// root, opens every regular file, reads its first 4 KiB, finds the recipient (or date)
// line and closes the file; unlinks or copies the matching ones. Prints the match count.
//
//   qorva_floor ROOT to NODE           delete what is addressed to NODE
//   qorva_floor ROOT copy NODE OUTDIR  copy what is addressed to NODE into OUTDIR
//   qorva_floor ROOT hkeep BEFORE      delete what is dated before day number BEFORE
//   qorva_floor ROOT purge DIR NODE    remove the tree DIR, then as "to NODE"
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

enum class Mode { kTo, kCopy, kHkeep };

struct Job {
  Mode mode;
  std::string node;
  int before = 0;
  int out_dir = -1;
  long matched = 0;
};

// The value of the header line that starts with `label`, up to '@', blank or line end.
std::string_view Field(std::string_view head, std::string_view label) {
  size_t at = 0;
  while (head.substr(at, label.size()) != label) {
    at = head.find('\n', at);
    if (at == std::string_view::npos) return {};
    ++at;
  }
  size_t colon = head.find(':', at);
  if (colon == std::string_view::npos) return {};
  size_t start = head.find_first_not_of(' ', colon + 1);
  if (start == std::string_view::npos) return {};
  size_t end = head.find_first_of("@ \r\n", start);
  return head.substr(start, end == std::string_view::npos ? end : end - start);
}

// Day number of a "DD-Mon" date; -1 when it has none.
int DayNumber(std::string_view date) {
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  static const int kOffsets[] = {31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365};
  if (date.size() < 6) return -1;
  for (int m = 0; m < 12; ++m)
    if (strncasecmp(date.data() + 3, kMonths[m], 3) == 0)
      return (date[0] - '0') * 10 + (date[1] - '0') + kOffsets[m];
  return -1;
}

void CopyOut(int in, const char* name, const char* first, ssize_t n, int out_dir) {
  int out = openat(out_dir, name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) return;
  char buf[64 * 1024];
  for (; n > 0; n = read(in, buf, sizeof buf), first = buf)
    if (write(out, first, n) != n) break;
  close(out);
}

void Bulletin(int dir, const char* name, Job* job) {
  int fd = openat(dir, name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  char buf[4096];
  ssize_t n = read(fd, buf, sizeof buf);
  std::string_view head(buf, n > 0 ? n : 0);
  bool match = job->mode == Mode::kHkeep
                   ? [&] {
                       int day = DayNumber(Field(head, "Date"));
                       return day >= 0 && day < job->before;
                     }()
                   : [&] {
                       std::string_view to = Field(head, "To");
                       return to.size() == job->node.size() &&
                              strncasecmp(to.data(), job->node.data(), to.size()) == 0;
                     }();
  if (match && job->mode == Mode::kCopy) CopyOut(fd, name, buf, n, job->out_dir);
  close(fd);
  if (match && job->mode != Mode::kCopy) unlinkat(dir, name, 0);
  job->matched += match;
}

void Walk(int fd, Job* job) {
  DIR* d = fdopendir(fd);
  if (!d) return;
  while (struct dirent* e = readdir(d)) {
    if (e->d_name[0] == '.' && (!e->d_name[1] || (e->d_name[1] == '.' && !e->d_name[2]))) continue;
    unsigned char type = e->d_type;
    if (type == DT_UNKNOWN) {
      struct stat st;
      if (fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      type = S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) ? DT_DIR : DT_UNKNOWN;
    }
    if (type == DT_REG) Bulletin(dirfd(d), e->d_name, job);
    if (type == DT_DIR) {
      int sub = openat(dirfd(d), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub >= 0) Walk(sub, job);
    }
  }
  closedir(d);
}

// Removes everything below the open directory `fd`, and the directories themselves.
void RemoveTree(int fd) {
  DIR* d = fdopendir(fd);
  if (!d) return;
  while (struct dirent* e = readdir(d)) {
    if (e->d_name[0] == '.' && (!e->d_name[1] || (e->d_name[1] == '.' && !e->d_name[2]))) continue;
    if (e->d_type == DT_DIR) {
      int sub = openat(dirfd(d), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub >= 0) RemoveTree(sub);
      unlinkat(dirfd(d), e->d_name, AT_REMOVEDIR);
    } else {
      unlinkat(dirfd(d), e->d_name, 0);
    }
  }
  closedir(d);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4 || (std::strcmp(argv[2], "copy") == 0 && argc < 5)) {
    std::fprintf(stderr, "usage: %s ROOT to NODE | copy NODE OUTDIR | hkeep BEFORE | purge DIR NODE\n", argv[0]);
    return 2;
  }
  std::string root = argv[1], mode = argv[2];
  if (mode == "purge") {
    if (argc < 5) return 2;
    int fd = open(argv[3], O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) RemoveTree(fd);
    rmdir(argv[3]);
    mode = "to";
    argv += 1;
  }
  Job job{mode == "to" ? Mode::kTo : mode == "copy" ? Mode::kCopy : Mode::kHkeep, argv[3]};
  if (job.mode == Mode::kHkeep) job.before = std::atoi(argv[3]);
  if (job.mode == Mode::kCopy) {
    mkdir(argv[4], 0777);
    job.out_dir = open(argv[4], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (job.out_dir < 0) return 2;
  }
  for (int n = 0; n <= 9; ++n) {
    int fd =
        open((root + "/bulls/" + std::to_string(n)).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) Walk(fd, &job);
  }
  std::printf("%ld\n", job.matched);
  return 0;
}
