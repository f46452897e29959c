// tessavo-answers: tells what a project's dialogue asks, writes its answer lines and checks an
// answer file against it (see answers.h).
#include "answers.h"
#include "files.h" // write_fully

int main(int argc, char** argv) {
    const AnswersOutcome r = answers_command(argc, argv, 0);
    const bool written = write_fully(1, r.out.data(), r.out.size()) == WriteEnd::done;
    write_fully(2, r.err.data(), r.err.size());
    return written ? r.status : 2;
}
