// The names the program derives from its own location.
#pragma once

#include <string>

namespace qorva {

struct ProgramNames {
  std::string dir;         // program directory, with its trailing "/"
  std::string base;        // program file name without its last extension
  std::string store_root;  // the program directory's parent; "/" for a program in "/"

  std::string hook() const { return dir + "bstart.com"; }
  std::string config() const { return dir + base + ".CFG"; }
  std::string report() const { return dir + base + ".REP"; }
  std::string list() const { return dir + base + ".TMP"; }
  std::string lock() const { return dir + base + ".LCK"; }
  std::string output() const { return dir + "output"; }
  // The directory that holds the bulletin directories: "bulls" in the store root.
  std::string bulls() const;
  // Bulletin directory `n` (0-9) below the store root.
  std::string bulletin_dir(int n) const;
};

// Makes `path` absolute against `cwd` and drops ".", repeated slashes and each ".."
// with the component before it, without looking at the file system.
std::string NormalisePath(const std::string& path, const std::string& cwd);

// Splits the absolute, normalised program path into the program's names.
ProgramNames DeriveNames(const std::string& program_path);

}  // namespace qorva
