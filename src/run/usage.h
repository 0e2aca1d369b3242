// The texts for a person at a terminal: --help and --version.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace qorva {

// How the host calls the program, its commands and where the manual is; ends with a line
// break.
std::string UsageText();

// The program's name and version, its copyright holder and licence; ends with a line break.
std::string VersionText();

// The text to print when the only argument after the program path `args[0]` is "--help"
// or "--version"; nothing otherwise. A host passes at least four positions, so no host
// call ever gets one of these.
std::optional<std::string> TerminalAnswer(const std::vector<std::string>& args);

}  // namespace qorva
