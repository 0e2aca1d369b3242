// The three standard descriptors, made safe before anything else is opened.
#pragma once

namespace qorva {

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed. Call it first of all:
// otherwise the first files opened take those numbers, and the console would be written
// into the report or the lock file.
void OpenClosedStandardStreams();

}  // namespace qorva
