#pragma once

// The settings beyond the eleven legacy lines of the file: `key=value` lines after them, lower-case
// keys. One row per key; the file's reader and writer (and the documentation) follow this table.
// The legacy reader skips lines that start with a letter, so a file with keys stays readable by
// older programs.

#include "settings/settings.h"

#include <span>
#include <string_view>

namespace velmaro {

struct SettingKey
{
    const char *name;
    int Settings::*field; // whole numbers only, so far
    int fallback;         // the value when the file has no such line
    int minimum;
    int maximum;
    const char *zeroText; // the word the file uses for 0 ("auto"), or nullptr
    const char *meaning;
};

std::span<const SettingKey> SettingKeys();
// The row of a key, or nullptr for a key this program does not know (it is kept as it is).
const SettingKey *FindSettingKey(std::string_view name);

} // namespace velmaro
