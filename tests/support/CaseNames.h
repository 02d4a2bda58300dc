#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace testsupport {
// A parameterised case's name for the test list: its `name`, with every character that a test
// name may not hold made an underscore.
template <typename Case>
std::string caseName(const ::testing::TestParamInfo<Case> &info)
{
    std::string name = info.param.name;
    for (char &ch : name) {
        if (!std::isalnum(static_cast<unsigned char>(ch)))
            ch = '_';
    }
    return name;
}
} // namespace testsupport
