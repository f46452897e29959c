// Shared pieces of the in-process tests: a run that ends by throwing instead of ending the
// process, answers from a text, a run log in a fresh temporary directory.
#pragma once

#include "Heap.h"
#include "Main.h"
#include "Misc.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

// What run_exit throws in the tests.
struct RunEnded {
    int status;
};

[[noreturn]] inline void throw_run_ended(int status) {
    throw RunEnded{status};
}

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A fresh reporter, allocator and conversion state for every test, with its own directory.
class InProcess : public ::testing::Test {
  protected:
    void SetUp() override {
        main_discard();
        misc_reset();
        heap_reset();
        run_set_exit_handler(throw_run_ended);
        dir_ =
            std::filesystem::temp_directory_path() /
            ("tessavo-unit-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
             "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override {
        main_discard();
        misc_reset();
        heap_reset();
        run_set_exit_handler(nullptr);
        if (answers_) std::fclose(answers_);
        std::filesystem::remove_all(dir_);
    }

    // The answers that the input reader serves, exactly as given.
    void answers(const std::string& text) {
        if (answers_) std::fclose(answers_);
        answers_ = std::tmpfile();
        std::fwrite(text.data(), 1, text.size(), answers_);
        std::rewind(answers_);
        input_use(answers_);
    }

    // Opens the run log as a program at dir/prog would; returns the log's path.
    std::filesystem::path open_log() {
        std::string program = (dir_ / "prog").string();
        log_open(program.c_str());
        return dir_ / "prog.log";
    }

    std::filesystem::path dir_;
    std::FILE* answers_ = nullptr;
};
