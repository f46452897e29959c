// The thread policy of a run: how many workers a conversion, a read of values and the runs of a
// batch take, from TESSAVO_THREADS or the cores that the process may use. Below the conversion,
// the Python module's readers and the batch; reports nothing (the caller tells a refused
// TESSAVO_THREADS with threads_refused_text).
//
// Threads: any thread may call these (they read the environment and the process's affinity).
#pragma once

#include <cstddef> // std::size_t
#include <string>  // the warning text

// The most worker threads that TESSAVO_THREADS may ask for, and the warning when it holds
// something else.
inline constexpr int kMaxThreads = 256;
std::string threads_refused_text();

// The most workers that a run takes by default: the writes to one Z1D file go into the system
// one at a time, so that beyond that workers only wait for each other, while several files are
// written side by side and gain from more.
inline constexpr int kDefaultWorkersOneFile = 5;
inline constexpr int kDefaultWorkersSeveralFiles = 8;

// The workers of a conversion: TESSAVO_THREADS, or the default for the number of files (one
// per core that the process may use, up to a limit); 0: none, the run's own thread converts.
struct Workers {
    int count = 0;
    bool refused = false; // TESSAVO_THREADS holds something else: the default is taken
};
Workers worker_threads(std::size_t files);

// The cores that this process may use (at least 1).
int usable_cores();
