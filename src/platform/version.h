// The program's version, QORVA_VERSION, which the build defines from the project's own.
#pragma once

#ifndef QORVA_VERSION
#error "QORVA_VERSION must name the program's version"
#endif
