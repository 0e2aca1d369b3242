/*
 * Builds the fixed answers for a person at a terminal and decides whether an argument list asks
 * for one of them. TerminalAnswer() picks between UsageText() and VersionText(), and an empty
 * optional tells its caller to treat the arguments as a host call. Nothing here prints or keeps
 * state; the caller gets a string of its own.
 */
#include "run/usage.h"

#include "platform/version.h"

namespace qorva {

std::string UsageText() {
  // The adjacent literals join into one string, so each line has to carry its own "\n"; without it
  // two lines would run together.
  return "Usage: qorva ANY STATION ANY CALLER [COMMAND [NODE] [FIX | PREVIEW]]\n"
         "  or:  qorva --help | --version\n"
         "\n"
         "qorva keeps the bulletin store of a packet-radio message station. The station's\n"
         "host program runs it by its path inside the station, with the station callsign\n"
         "at position 2 and the caller's callsign at position 4, for example:\n"
         "\n"
         "  /station/EXTERN/QORVA 1 GB7ABC 3 GB7ABC TO GB7XYZ\n"
         "\n"
         "The bulletins are in bulls/0 to bulls/9 beside the program's directory; the\n"
         "answer for the caller is the report beside the program (QORVA.REP for QORVA).\n"
         "\n"
         "Commands, at position 5 in any letter case:\n"
         "  TO node     delete every bulletin addressed to node\n"
         "  COPY node   copy every bulletin addressed to node into output/ beside the program\n"
         "  HKEEP       delete every bulletin older than the day limit in QORVA.CFG beside it\n"
         "  UNDO        put back what the last TO or HKEEP deleted (held in deleted/)\n"
         "  TEST        show how the first bulletin is understood\n"
         "  HELP        list the commands in the report (also when no command is given)\n"
         "FIX at position 7 echoes the path of every bulletin on the console.\n"
         "PREVIEW after TO node, COPY node, HKEEP or UNDO reports what the command\n"
         "would do, and does nothing.\n"
         "Only the station's operator may run TO, COPY, HKEEP, UNDO and TEST, unless the\n"
         "station opens them to every caller.\n"
         "\n"
         "The manual page qorva(1) explains the files, the exit status and examples.\n";
}

std::string VersionText() {
  // QORVA_VERSION has to expand to a string literal, because it is joined to its neighbours at
  // compile time.
  return "qorva " QORVA_VERSION
         "\n"
         "Copyright (c) 2026 The qorva project\n"
         "This is free software under the MIT licence: see /usr/share/doc/qorva/copyright.\n";
}

std::optional<std::string> TerminalAnswer(const std::vector<std::string>& args) {
  // Checked first, since args[1] exists only from two arguments on. "--help" followed by another
  // word makes three and gives nothing.
  if (args.size() != 2) return std::nullopt;
  // The comparison is exact, letter case included: "--HELP" falls through to the host call.
  if (args[1] == "--help") return UsageText();
  if (args[1] == "--version") return VersionText();
  return std::nullopt;
}

}  // namespace qorva
