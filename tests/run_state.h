// The one place where in-process tests and fuzz harnesses reset the program's state between runs
// and serve it answers. A run that ends early throws RunEnded (run_end.h); nothing else is needed
// to run tessavo_main in process.
#pragma once

#include "Heap.h"
#include "Misc.h"     // misc_reset, input_use
#include "reporter.h" // the reporter and the run log of the tests
#include "run_end.h"  // RunEnded
#include "console.h"  // QuietScope

#include <cstdio>
#include <stdexcept>
#include <string>

// A fresh reporter, run log, input and allocator totals, as at the start of the process.
inline void reset_run_state() {
    misc_reset();
    heap_reset();
}

// Answers served to the input reader, exactly these bytes (NUL bytes included), from a file of
// their own; standard input again when it goes.
class AnswerFile {
  public:
    explicit AnswerFile(const std::string& bytes) : file_(std::tmpfile()) {
        if (!file_ || std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size() ||
            std::fflush(file_) != 0)
            throw std::runtime_error("cannot write an answer file");
        std::rewind(file_);
        input_use(fileno(file_));
    }
    ~AnswerFile() {
        input_use(-1);
        std::fclose(file_);
    }
    AnswerFile(const AnswerFile&) = delete;
    AnswerFile& operator=(const AnswerFile&) = delete;

  private:
    std::FILE* file_;
};
