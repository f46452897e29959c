// tessavo-batch: converts the projects of a list with tessavo, each checked first, and writes a
// summary table of how each ended (see batch.h).
#include "batch.h"   // batch_command
#include "run_end.h" // end_by_signal

int main(int argc, char** argv) {
    const BatchOutcome r = batch_command(argc, argv);
    if (r.signal != 0) end_by_signal(r.signal);
    return r.status;
}
