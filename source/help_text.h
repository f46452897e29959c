// The texts that the programs show about themselves, and the program's name and version, which
// the build takes from the project's version.
#pragma once

#ifndef TESSAVO_VERSION
#error "the build defines TESSAVO_VERSION, the project's version"
#endif

// "Tessavo v1.0": the banner of the run log, the version line, the head of the usage text.
#define TESSAVO_NAME_VERSION "Tessavo v" TESSAVO_VERSION

// The closing lines of the help texts: every manual page of the programs.
#define TESSAVO_MANUAL_PAGES                                                                       \
    "Manual pages: tessavo(1), tessavo-answers(1), tessavo-batch(1),\n"                            \
    "              tessavo-make-sample(1).\n"

extern const char* const kTessavoUsage; // a wrong command line, on standard error
extern const char* const kTessavoHelp;  // --help, on standard output
extern const char* const kVersionLine;  // --version, on standard output: the name and version
