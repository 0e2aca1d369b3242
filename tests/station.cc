/*
 * Lays out a temporary program tree, runs the binary in it under a watchdog, and composes the
 * exact texts its output is compared with. A Station owns the tree from constructor to destructor,
 * and Run merges the environment, turns its arguments into a Launch and passes that to Start,
 * which spawns the process, drains both streams and reaps it. The state of the holding area is
 * taken before the process starts and the report is read after it ends, so that order matters. The
 * text builders depend on their arguments alone, except HoldingConsole, which reads the disk.
 */
#include "station.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "days/days.h"

namespace fs = std::filesystem;

namespace qorva::testing {

Date LocalToday() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // tm_mon counts from 0 and tm_year from 1900, so 7 December 2025 arrives as 7, 11, 125 and
  // leaves as 7, 12, 2025.
  return Date{local.tm_mday, local.tm_mon + 1, local.tm_year + 1900};
}

// Tries each day from kDaysAhead days ahead to 730 days back and asks the program's own DayNumber
// and AgeInDays for its age, since the text carries no year and that age can differ from the
// calendar distance.
std::string DateAged(int least, int most) {
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const Date today = LocalToday();
  const int today_day_number = TodayDayNumber(today);
  const std::chrono::sys_days base{std::chrono::year{today.year} /
                                   static_cast<unsigned>(today.month) /
                                   static_cast<unsigned>(today.day)};
  // The middle of the range, so that the margins either side are as wide as asked.
  const int64_t middle = (int64_t{least} + most) / 2;
  std::string best;
  // Real distances are never negative, so -1 marks that no candidate has been found yet.
  int64_t best_distance = -1;
  for (int back = -kDaysAhead; back <= 730; ++back) {
    // Going through sys_days carries over month and year ends: one day before 1 January is 31
    // December.
    const std::chrono::year_month_day d{base - std::chrono::days{back}};
    char text[16];
    std::snprintf(text, sizeof text, "%02u-%s", static_cast<unsigned>(d.day()),
                  kMonths[static_cast<unsigned>(d.month()) - 1]);
    const int64_t age = AgeInDays(*DayNumber(text), today_day_number);
    if (age < least || age > most) continue;
    const int64_t distance = age > middle ? age - middle : middle - age;
    // For least 10 and most 20 the middle is 15, so an age of 12 (distance 3) gives way to 14
    // (distance 1). The strict comparison keeps the first of two equally near dates, which is the
    // later one.
    if (best_distance < 0 || distance < best_distance) {
      best = text;
      best_distance = distance;
    }
  }
  if (best.empty()) {
    throw std::runtime_error("no date is " + std::to_string(least) + " to " + std::to_string(most) +
                             " days old today");
  }
  return best;
}

bool ClockIsFaked() {
  const char* preload = std::getenv("LD_PRELOAD");
  return std::getenv("FAKETIME") || (preload && std::strstr(preload, "faketime"));
}

std::string BinaryPath() {
  const char* path = std::getenv("QORVA_BINARY");
  // An empty QORVA_BINARY counts as unset.
  return path && *path ? path : QORVA_BUILT_BINARY;
}

Station::Station(const std::string& program_name, const std::string& program_dir)
    : program_dir_(program_dir), program_name_(program_name) {
  std::string tmpl = (fs::temp_directory_path() / "qorva-station-XXXXXX").string();
  // mkdtemp overwrites the X's in place, so it needs a writable string, and root_ can be taken
  // from it only afterwards.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  root_ = tmpl;
  fs::create_directories(dir());
  fs::create_directories(root_ + "/bulls");  // what makes the root a store
  fs::copy_file(BinaryPath(), program());
  // Replaces the mode copied from the source file with read, write and execute for the owner
  // alone.
  fs::permissions(program(), fs::perms::owner_all);
  fs::create_directories(root_ + "/drive_c");
}

Station::~Station() {
  // The error_code overload keeps a failed removal from throwing out of the destructor; what can't
  // be removed stays behind.
  std::error_code ec;
  fs::remove_all(root_, ec);
}

void Station::Write(const std::string& relative, const std::string& content) const {
  fs::path path = fs::path(root_) / relative;
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

void Station::MakeDir(const std::string& relative) const {
  fs::create_directories(fs::path(root_) / relative);
}

bool Station::Exists(const std::string& relative) const {
  std::error_code ec;
  // symlink_status looks at the link itself, so a link to nothing still exists here.
  return fs::exists(fs::symlink_status(fs::path(root_) / relative, ec));
}

// A missing file and an empty one both give "", so use Exists to tell them apart.
std::string Station::Read(const std::string& relative) const {
  std::ifstream in(fs::path(root_) / relative, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<std::string> Station::Files() const {
  std::vector<std::string> out;
  for (auto it = fs::recursive_directory_iterator(root_); it != fs::recursive_directory_iterator();
       ++it) {
    if (it->is_symlink() || it->is_regular_file())
      out.push_back(it->path().lexically_relative(root_).string());  // links not resolved
  }
  std::sort(out.begin(), out.end());
  return out;
}

Ended Start(const Launch& launch) {
  // The exec arrays need writable char pointers, so the strings are copied out of the const
  // launch. The pointers stay valid only while these two vectors are left unchanged.
  std::vector<std::string> args = launch.argv, vars = launch.env;
  std::vector<char*> argv, envp;
  for (std::string& s : args) argv.push_back(s.data());
  argv.push_back(nullptr);
  for (std::string& s : vars) envp.push_back(s.data());
  envp.push_back(nullptr);

  // Standard output: a pseudo-terminal in raw mode, so that its bytes arrive unchanged
  // (no CR added), or a pipe.
  int out[2], err[2];
  if (launch.terminal) {
    out[0] = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (out[0] < 0 || ::grantpt(out[0]) != 0 || ::unlockpt(out[0]) != 0)
      throw std::runtime_error("no pseudo-terminal");
    out[1] = ::open(::ptsname(out[0]), O_RDWR | O_NOCTTY | O_CLOEXEC);
    struct termios raw;
    if (out[1] < 0 || ::tcgetattr(out[1], &raw) != 0) throw std::runtime_error("no pty slave");
    ::cfmakeraw(&raw);
    ::tcsetattr(out[1], TCSANOW, &raw);
  } else if (::pipe2(out, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  if (::pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (!launch.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, launch.cwd.c_str());
  pid_t pid;
  int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  // The parent's write ends are closed next: while it held them, reading would never reach the end
  // of either stream.
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ::close(err[1]);
  if (rc != 0) throw std::runtime_error("posix_spawn failed");

  Ended ended;
  // One deadline covers both the reading and the wait for the exit.
  const auto deadline = std::chrono::steady_clock::now() + launch.watchdog;
  auto left_ms = [&] {
    return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                deadline - std::chrono::steady_clock::now())
                                .count());
  };
  struct pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&ended.out, &ended.err};
  int open_streams = 2;
  // Both streams are drained together, because a child blocked on a full pipe that nobody reads
  // would never finish the other.
  while (open_streams > 0) {
    int wait = left_ms();
    // Checked before poll, which would take a negative timeout as waiting for ever.
    if (wait <= 0) {
      ended.hung = true;
      break;
    }
    int n = ::poll(fds, 2, wait);
    if (n < 0 && errno != EINTR) throw std::runtime_error("poll failed");
    for (int i = 0; i < 2 && n > 0; ++i) {
      // Any event leads to a read, a hang-up included, since the read is what reveals the end of
      // the stream.
      if (fds[i].fd < 0 || !fds[i].revents) continue;
      char buf[64 * 1024];
      ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
      if (got > 0) {
        sinks[i]->append(buf, static_cast<size_t>(got));
      } else if (got == 0 || errno != EINTR) {  // a pseudo-terminal ends with EIO
        ::close(fds[i].fd);
        // poll ignores negative descriptors, and the closing loop at the end skips them too.
        fds[i].fd = -1;
        --open_streams;
      }
    }
  }
  int status = 0;
  // A process can close its output and live on, so the wait polls with WNOHANG to stay under the
  // watchdog.
  while (!ended.hung && ::waitpid(pid, &status, WNOHANG) == 0) {
    if (left_ms() <= 0) ended.hung = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (ended.hung) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  for (const struct pollfd& p : fds)
    if (p.fd >= 0) ::close(p.fd);
  // A run killed with SIGKILL (9) gives 137.
  ended.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return ended;
}

Station::Result Station::Run(const std::vector<std::string>& args,
                             const std::map<std::string, std::string>& env, const std::string& cwd,
                             const std::string& program, bool terminal) const {
  // Later assignments replace earlier ones: the inherited environment first, then QORVA_DRIVE_C,
  // then the caller's `env`, which therefore wins.
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    // Splits at the first '=', so a value may contain more of them.
    size_t eq = kv.find('=');
    if (eq != std::string::npos) vars[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  vars["QORVA_DRIVE_C"] = root_ + "/drive_c";
  for (const auto& [k, v] : env) vars[k] = v;
  Launch launch;
  for (const auto& [k, v] : vars) launch.env.push_back(k + "=" + v);
  launch.argv = {program.empty() ? this->program() : program};
  launch.argv.insert(launch.argv.end(), args.begin(), args.end());
  launch.cwd = cwd.empty() ? root_ : cwd;
  launch.terminal = terminal;

  Result result;
  result.holding = HoldingConsole(root_ + "/" + program_dir_ + "/deleted", args);
  Ended ended = Start(launch);
  // Throwing here keeps a test from comparing the partial output of a killed run.
  if (ended.hung) throw std::runtime_error("the run did not end and was killed");
  result.status = ended.status;
  result.console = std::move(ended.out);
  result.errors = std::move(ended.err);
  result.report = Read(program_dir_ + "/" + program_name_ + ".REP");
  return result;
}

std::vector<std::string> Station::Args(const std::string& station, const std::string& caller,
                                       const std::vector<std::string>& words) {
  // With these four in front, the first command word lands at index 4, where HoldingConsole looks
  // for it.
  std::vector<std::string> args{"1", station, "3", caller};
  args.insert(args.end(), words.begin(), words.end());
  return args;
}

std::string Bulletin(const std::string& from, const std::string& to, const std::string& date,
                     const std::string& title, const std::string& body) {
  return "From: " + from + "\r\nTo  : " + to + "\r\nDate: " + date +
         "\r\nMsg # 1001 Subject: " + title + "\r\n" + body;
}

// A line feed that already follows a CR gets a second one, so pass text with bare line feeds.
std::string Crlf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

std::string Report(const std::string& text) { return ReportHeader() + Crlf(text); }

// The header ends without a line break, so the text after it has to bring its own.
std::string ReportHeader() { return "-1\r\nTarnquist: V1.2 \r\n" + std::string(32, '\xCD'); }

// Each wipe steps back over the message, blanks it and steps back again, leaving the cursor where
// it began. The counts are the message lengths, 17 here and 19 for copying, and must change with
// the wording.
const std::string kDeleting =
    " Found & Deleting" + std::string(17, '\b') + std::string(17, ' ') + std::string(17, '\b');
const std::string kCopying =
    " Copying Message..." + std::string(19, '\b') + std::string(19, ' ') + std::string(19, '\b');

std::string OnTerminal(const std::string& text) {
  std::string shown;
  // Taken as unsigned, bytes from 0x80 up don't compare as negative and pass through unchanged.
  // ESC (0x1B) becomes "\033".
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) {
      char octal[5];
      std::snprintf(octal, sizeof octal, "\\%03o", c);
      shown += octal;
    } else {
      shown += static_cast<char>(c);
    }
  }
  return shown;
}

std::string ScanConsole(const std::vector<Step>& steps, bool fix, const std::string& notices) {
  // 21 is the length of "Building File List..."; the notices come before the wipe and don't change
  // its width.
  std::string text = "Building File List..." + notices + std::string(21, '\b') +
                     std::string(21, ' ') + "\nSearching Bulletins ";
  for (size_t i = 0; i < steps.size(); ++i) {
    if (fix) {
      text += "\n";
      text += OnTerminal(steps[i].path);
      text += " ";
    }
    // The counter includes entries that were not acted on, and is stepped back over by its own
    // width: the tenth step writes "10" and later two backspaces.
    std::string counter = std::to_string(i + 1);
    text += counter;
    if (steps[i].act == 'D') text += kDeleting;
    if (steps[i].act == 'C') text += kCopying;
    if (steps[i].act == 'U') {
      text += "\nKept ";
      text += OnTerminal(steps[i].path);
      text += ": its date ";
      text += OnTerminal(steps[i].date);
      text += " gives no day number\n";
    }
    text += std::string(counter.size(), '\b');
  }
  return text;
}

std::string HoldingConsole(const std::string& area, const std::vector<std::string>& args) {
  // A position past the end of `args` is simply no match, and case is ignored.
  auto is = [&](size_t i, const char* word) {
    return args.size() > i && strcasecmp(args[i].c_str(), word) == 0;
  };
  if (!is(4, "TO") && !is(4, "HKEEP")) return "";
  const bool preview = is(5, "PREVIEW") || is(6, "PREVIEW");
  int64_t runs = 0, files = 0, bytes = 0;
  std::error_code ec;
  // With the error_code, an area that doesn't exist yet yields no entries, so the totals stay 0.
  for (const auto& run : std::filesystem::directory_iterator(area, ec)) {
    if (!run.is_directory()) continue;
    ++runs;
    for (const auto& e : std::filesystem::recursive_directory_iterator(run.path(), ec)) {
      // is_regular_file follows links, so links are excluded separately.
      if (!e.is_regular_file() || e.is_symlink()) continue;
      // Only an UNDONE directly in the run's directory is left out; one deeper down counts as a
      // bulletin. A single run holding UNDONE and files of 100 and 50 bytes shows "1 run, 2
      // bulletins, 150 bytes".
      if (e.path().parent_path() == run.path() && e.path().filename() == "UNDONE") continue;
      ++files;
      bytes += static_cast<int64_t>(e.file_size());
    }
  }
  auto plural = [](int64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
  };
  // The purge figures are fixed at zero, so this text fits only an area in which nothing is due
  // for purging.
  return std::string("\n") + (preview ? "Would purge" : "Purged") + " from the holding area " +
         area + ": 0 runs, 0 bulletins, 0 bytes (held more than 7 days)\n\nHolding area " + area +
         ": " + plural(runs, "run", "runs") + ", " + plural(files, "bulletin", "bulletins") + ", " +
         plural(bytes, "byte", "bytes") + "; deletes are held 7 days\n";
}

std::string ListFile(const std::vector<Step>& steps) {
  std::string text;
  for (const Step& step : steps) text += step.path + "\r\n";
  return text;
}

}  // namespace qorva::testing
