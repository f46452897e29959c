// The name of a case of a table-driven test, as GoogleTest shows it: the case's own `name`, with
// every character that cannot stand in a test name turned into '_'.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>

template <typename Case>
std::string case_name(const ::testing::TestParamInfo<Case>& info) {
    std::string name(info.param.name);
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}
