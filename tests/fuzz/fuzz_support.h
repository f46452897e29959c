// Shared pieces of the fuzz harnesses: the run that ends by throwing, answers served from memory,
// and the report of a broken property, which aborts so that libFuzzer (or the replay runner)
// records the input.
#pragma once

#include "Heap.h"
#include "Main.h"
#include "Misc.h"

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

// What the exit handler throws instead of ending the process.
struct RunEnded {
    int status;
};

[[noreturn]] inline void throw_run_ended(int status) {
    throw RunEnded{status};
}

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

// Fresh reporter, allocator and conversion state, with the throwing exit handler.
inline void fresh_run_state() {
    main_discard();
    misc_reset();
    heap_reset();
    run_set_exit_handler(throw_run_ended);
}

// An input stream that serves exactly these bytes (NUL bytes included); nullptr on failure.
class Answers {
  public:
    explicit Answers(const std::uint8_t* data, std::size_t size) : bytes_(data, data + size) {
        if (bytes_.empty())
            stream_ = std::fopen("/dev/null", "rb");
        else
            stream_ = fmemopen(bytes_.data(), bytes_.size(), "rb");
        if (!stream_) fail("cannot open an answer stream of %zu bytes", size);
        input_use(stream_);
    }
    ~Answers() {
        input_use(nullptr);
        std::fclose(stream_);
    }
    Answers(const Answers&) = delete;
    Answers& operator=(const Answers&) = delete;

    std::FILE* stream() const { return stream_; }

  private:
    std::vector<std::uint8_t> bytes_;
    std::FILE* stream_ = nullptr;
};

} // namespace fuzz
