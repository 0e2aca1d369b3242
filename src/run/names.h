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
  // The run log, beside the configuration.
  std::string log() const { return dir + base + ".LOG"; }
  // What the store lock is taken on: the store's own "bulls" directory, so that runs of
  // every program name and directory in one store wait for each other.
  std::string lock() const { return bulls(); }
  std::string output() const { return dir + "output"; }
  // Where TO and HKEEP hold the bulletins they delete, and UNDO finds them.
  std::string deleted() const { return dir + "deleted"; }
  // The directory that holds the bulletin directories: "bulls" in the store root.
  std::string bulls() const;
  // Bulletin directory `n` (0-9) below the store root.
  std::string bulletin_dir(int n) const;
};

// Splits the absolute, normalised program path into the program's names.
ProgramNames DeriveNames(const std::string& program_path);

}  // namespace qorva
