// tessavo: converts a project's 1D-zone results into Z1D files (see Main.h).
#include "Main.h"
#include "run_end.h" // RunEnded, end_by_signal

int main(int argc, char** argv) {
    try {
        return tessavo_main(argc, argv);
    } catch (const RunEnded& end) {
        if (end.signal != 0) end_by_signal(end.signal);
        return end.status;
    }
}
