#include "station.h"

#include <fcntl.h>
#include <spawn.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;

namespace qorva::testing {

std::string BinaryPath() {
  const char* path = std::getenv("QORVA_BINARY");
  return path && *path ? path : QORVA_BUILT_BINARY;
}

Station::Station(const std::string& program_name, const std::string& program_dir)
    : program_dir_(program_dir), program_name_(program_name) {
  std::string tmpl = (fs::temp_directory_path() / "qorva-station-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  root_ = tmpl;
  fs::create_directories(dir());
  fs::create_directories(root_ + "/bulls");  // what makes the root a store
  fs::copy_file(BinaryPath(), program());
  fs::permissions(program(), fs::perms::owner_all);
  fs::create_directories(root_ + "/drive_c");
}

Station::~Station() {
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
  return fs::exists(fs::symlink_status(fs::path(root_) / relative, ec));
}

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

namespace {

std::string Drain(int fd) {
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  close(fd);
  return text;
}

}  // namespace

Station::Result Station::Run(const std::vector<std::string>& args,
                             const std::map<std::string, std::string>& env, const std::string& cwd,
                             const std::string& program) const {
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    size_t eq = kv.find('=');
    if (eq != std::string::npos) vars[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  vars["QORVA_DRIVE_C"] = root_ + "/drive_c";
  for (const auto& [k, v] : env) vars[k] = v;
  std::vector<std::string> env_strings;
  for (const auto& [k, v] : vars) env_strings.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (std::string& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);

  std::vector<std::string> argv_strings{program.empty() ? this->program() : program};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& s : argv_strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addclose(&actions, err[0]);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  std::string dir = cwd.empty() ? root_ : cwd;
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  Result result;
  result.holding = HoldingConsole(root_ + "/" + program_dir_ + "/deleted", args);
  pid_t pid;
  int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  close(err[1]);
  if (rc != 0) throw std::runtime_error("posix_spawn failed");
  std::thread errors([&] { result.errors = Drain(err[0]); });
  result.console = Drain(out[0]);
  errors.join();
  int status = 0;
  waitpid(pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.report = Read(program_dir_ + "/" + program_name_ + ".REP");
  return result;
}

std::vector<std::string> Station::Args(const std::string& station, const std::string& caller,
                                       const std::vector<std::string>& words) {
  std::vector<std::string> args{"1", station, "3", caller};
  args.insert(args.end(), words.begin(), words.end());
  return args;
}

std::string Bulletin(const std::string& from, const std::string& to, const std::string& date,
                     const std::string& title, const std::string& body) {
  return "From: " + from + "\r\nTo  : " + to + "\r\nDate: " + date +
         "\r\nMsg # 1001 Subject: " + title + "\r\n" + body;
}

std::string Crlf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

std::string Report(const std::string& text) { return ReportHeader() + Crlf(text); }

std::string ReportHeader() { return "-1\r\nTarnquist: V1.2 \r\n" + std::string(32, '\xCD'); }

const std::string kDeleting =
    " Found & Deleting" + std::string(17, '\b') + std::string(17, ' ') + std::string(17, '\b');
const std::string kCopying =
    " Copying Message..." + std::string(19, '\b') + std::string(19, ' ') + std::string(19, '\b');

std::string OnTerminal(const std::string& text) {
  std::string shown;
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
  std::string text = "Building File List..." + notices + std::string(21, '\b') +
                     std::string(21, ' ') + "\nSearching Bulletins ";
  for (size_t i = 0; i < steps.size(); ++i) {
    if (fix) {
      text += "\n";
      text += OnTerminal(steps[i].path);
      text += " ";
    }
    std::string counter = std::to_string(i + 1);
    text += counter;
    if (steps[i].act == 'D') text += kDeleting;
    if (steps[i].act == 'C') text += kCopying;
    text += std::string(counter.size(), '\b');
  }
  return text;
}

std::string HoldingConsole(const std::string& area, const std::vector<std::string>& args) {
  auto is = [&](size_t i, const char* word) {
    return args.size() > i && strcasecmp(args[i].c_str(), word) == 0;
  };
  if (!is(4, "TO") && !is(4, "HKEEP")) return "";
  const bool preview = is(5, "PREVIEW") || is(6, "PREVIEW");
  int64_t runs = 0, files = 0, bytes = 0;
  std::error_code ec;
  for (const auto& run : std::filesystem::directory_iterator(area, ec)) {
    if (!run.is_directory()) continue;
    ++runs;
    for (const auto& e : std::filesystem::recursive_directory_iterator(run.path(), ec)) {
      if (!e.is_regular_file() || e.is_symlink()) continue;
      if (e.path().parent_path() == run.path() && e.path().filename() == "UNDONE") continue;
      ++files;
      bytes += static_cast<int64_t>(e.file_size());
    }
  }
  auto plural = [](int64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
  };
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
