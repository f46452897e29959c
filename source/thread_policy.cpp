// The thread policy: TESSAVO_THREADS, the defaults, and the cores that the process may use.
#include "thread_policy.h"

#include "numbers.h" // whole_decimal: TESSAVO_THREADS

#include <sched.h> // sched_getaffinity: the cores the process may use

#include <algorithm> // std::min, std::max
#include <cstdlib>   // std::getenv
#include <thread>    // hardware_concurrency

std::string threads_refused_text() {
    return "TESSAVO_THREADS is not a number from 1 to " + std::to_string(kMaxThreads) +
           ": one thread per core";
}

Workers worker_threads(std::size_t files) {
    Workers w;
    if (const char* env = std::getenv("TESSAVO_THREADS"); env && *env) {
        int n = 0;
        if (whole_decimal(env, n) && n >= 1 && n <= kMaxThreads) {
            w.count = n == 1 ? 0 : n;
            return w;
        }
        w.refused = true;
    }
    const int n =
        std::min(usable_cores(), files > 1 ? kDefaultWorkersSeveralFiles : kDefaultWorkersOneFile);
    w.count = n > 1 ? n : 0;
    return w;
}

int usable_cores() {
    cpu_set_t cores;
    CPU_ZERO(&cores);
    const int n = sched_getaffinity(0, sizeof cores, &cores) == 0
                      ? CPU_COUNT(&cores)
                      : int(std::thread::hardware_concurrency());
    return std::max(n, 1);
}
