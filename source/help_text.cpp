// The texts that the programs show about themselves: the usage text of a wrong command line, the
// --help text and the version line.
#include "help_text.h"

const char* const kTessavoUsage =
    "\n    " TESSAVO_NAME_VERSION " - program to read VORTEN .rz1 file(s).\n\n"
    "    Syntax:  tessavo <project> \n\n"
    "    The RZ1 file, <project>.rz1, must reside in the local directory. \n"
    "    The interactive commands may be replaced by redirected input. \n\n"
    "    This program was developed to aid in using VORTEN. \n";

const char* const kTessavoHelp = TESSAVO_NAME_VERSION
    " - converts the 1D-zone results of a project into Z1D files.\n"
    "\n"
    "Syntax:  tessavo PROJECT\n"
    "         tessavo PROJECT < ANSWERS\n"
    "         tessavo --help | --version\n"
    "\n"
    "Reads PROJECT.rxr (the header) and PROJECT.rz1 (the records) and writes one\n"
    "tab-separated file PROJECT-ctmI.z1d per chosen contaminant (I counts from 0),\n"
    "beside the project's files. PROJECT may hold a directory (data/run7); an\n"
    "extension is ignored.\n"
    "\n"
    "The questions, one answer line each, in this order:\n"
    "  Enter output start date (Jan01):    only for results of whole days over\n"
    "  Enter output end date (Jan03):      more than one day; empty: the default\n"
    "  Select contaminants (1-3)           a list: 1,3 or 2-4 7 or 5-; empty: all\n"
    "  Select 1D zones (1-5)               a list, as above\n"
    "  Enter cell output resolution (1 of every n cells), n:\n"
    "                                      every n-th cell of a zone, n >= 1\n"
    "  Press the ENTER key to continue...  the closing pause\n"
    "The zones and the resolution are asked again while more than 254 cells would\n"
    "be written; every refused answer takes one more line. The date prompts, the\n"
    "reports and the pause go to standard error, the rest to standard output.\n"
    "\n"
    "Answer files: tessavo-answers info PROJECT tells what a project asks,\n"
    "tessavo-answers make PROJECT writes its answer lines from options, and\n"
    "tessavo-answers check PROJECT ANSWERS tests an answer file before a run.\n"
    "\n"
    "Run log: the program's own path with the extension .log, written anew by\n"
    "every run (tessavo.log in the current directory when started as tessavo).\n"
    "\n"
    "Environment: TESSAVO_THREADS=N  threads that read, format and write the rows,\n"
    "             1 to 256 (default: one per core, at most 5 for one Z1D file, 8\n"
    "             for several; none for a very short period).\n"
    "\n"
    "Exit status: 0 a complete run (and --help, --version); 1 the usage text, a\n"
    "FATAL report, or a run log that cannot be created. Ctrl-C, SIGTERM and SIGHUP\n"
    "end the run by the signal itself (a shell shows 128+N).\n"
    "\n" TESSAVO_MANUAL_PAGES;

// The newline is part of the string; with version 1.0 the whole text is "Tessavo v1.0" and a line
// end.
const char* const kVersionLine = TESSAVO_NAME_VERSION "\n";
