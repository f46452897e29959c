// Shared pieces of the in-process unit tests: a fixture with fresh run state, answers from a text
// and a run log in a fresh temporary directory.
#pragma once

#include "Main.h"
#include "calendar.h"
#include "numbers.h"
#include "paths.h"
#include "selection.h"
#include "run_state.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

// A fresh reporter and allocator for every test, with its own directory.
class InProcess : public ::testing::Test {
  protected:
    void SetUp() override {
        reset_run_state();
        dir_ =
            std::filesystem::temp_directory_path() /
            ("tessavo-unit-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
             "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override {
        answers_.reset();
        reset_run_state();
        std::filesystem::remove_all(dir_);
    }

    // The answers that the input reader serves, exactly as given.
    void answers(const std::string& text) {
        answers_.reset();
        answers_ = std::make_unique<AnswerFile>(text);
    }

    // Opens the run log as a program at dir/prog would; returns the log's path.
    std::filesystem::path open_log() {
        std::string program = (dir_ / "prog").string();
        log_open(program.c_str());
        return dir_ / "prog.log";
    }

    std::filesystem::path dir_;
    std::unique_ptr<AnswerFile> answers_;
};
