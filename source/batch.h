// tessavo-batch: the conversion of many projects in one command. Each line of a list names a
// project and its answer file; each project is checked first (answers, Z1D files and data, as
// tessavo-answers check does) and, when the run will complete, converted by the tessavo program
// installed beside this one, into a staging directory whose files replace the earlier Z1D files
// only when the run ends with status 0. One row per project goes into a summary table as soon as
// the project ends. Projects go side by side (-j), one line alone (--line, for a job array) with
// the rows merged afterwards (--merge), or only those that did not convert before
// (--only-failed). The texts are its own: nothing goes through the reporter.
#pragma once

// How the command ended: the exit status, or the signal that interrupted it, by which the
// program then ends itself (end_by_signal).
struct BatchOutcome {
    int status = 0; // 0 every project converted, 1 not, 2 a command line or list mistake
    int signal = 0;
};

BatchOutcome batch_command(int argc, char** argv);
