#pragma once
// Names table-driven cases after their "what" text, so a failing case says what broke.

#include <gtest/gtest.h>

#include <cctype>
#include <string>

template <typename Case> std::string caseName(const testing::TestParamInfo<Case>& info)
{
    std::string name;
    for (const char* p = info.param.what; *p; ++p)
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name + "_" + std::to_string(info.index);
}
