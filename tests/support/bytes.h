// SPDX-License-Identifier: MIT
#pragma once

// Byte strings written as numbers: Bytes({0xFF, 0xFB, 44}).

#include <initializer_list>
#include <string>

inline std::string Bytes(std::initializer_list<int> values)
{
    std::string s;
    for (int v : values)
        s += static_cast<char>(v);
    return s;
}
