// answers: the commands of tessavo-answers, which tell what a project's dialogue asks (info),
// write the answer lines of a conversion (make) and replay the dialogue on an answer file
// (check), all through the program's own header checks and dialogue code, converting nothing
// and creating no file.
#pragma once

#include <string> // the texts of a command

// What one command line of tessavo-answers gives: its exit status and the texts for standard
// output and standard error. The answers of `check` are read from the file it names, or from
// the descriptor `input` when it names none.
struct AnswersOutcome {
    int status = 0; // 0 done or fitting, 1 answers that do not fit, 2 a refusal
    std::string out, err;
};

AnswersOutcome answers_command(int argc, const char* const* argv, int input = 0);
