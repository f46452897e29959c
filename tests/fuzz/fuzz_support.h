// Shared pieces of the fuzz harnesses: fresh run state and answers (run_state.h), and the report
// of a broken property, which aborts so that libFuzzer (or the replay runner) records the input.
#pragma once

#include "Main.h"
#include "run_state.h"

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

// The sanitizer runtimes, when linked in, print a summary line through this to their report
// stream, which stays visible when libFuzzer closes standard error (-close_fd_mask=2). The replay
// runner keeps standard error open and does without it.
extern "C" __attribute__((weak)) void __sanitizer_report_error_summary(const char* text);

namespace fuzz {

// The input being replayed, named in the report of a broken property (replay runner only).
inline std::string& current_input() {
    static std::string name;
    return name;
}

[[noreturn]] inline void fail(const char* format, ...) __attribute__((format(printf, 1, 2)));

inline void fail(const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::string line = std::string("property broken: ") + text;
    if (!current_input().empty()) line += " (input " + current_input() + ")";
    line += "\n";
    ssize_t ignored = ::write(2, line.data(), line.size());
    (void)ignored;
#ifndef FUZZ_REPLAY
    if (__sanitizer_report_error_summary) __sanitizer_report_error_summary(line.c_str());
#endif
    std::abort();
}

#define FUZZ_CHECK(cond, ...)                                                                      \
    do {                                                                                           \
        if (!(cond)) ::fuzz::fail(__VA_ARGS__);                                                    \
    } while (0)

} // namespace fuzz
