// SPDX-License-Identifier: MIT
#pragma once

// The settings beyond the eleven legacy lines of the file: `key=value` lines after them, lower-case
// keys. One row per key; the file's reader and writer, the command line's --set and the manual
// page follow this table. The legacy reader skips lines that start with a letter, so a file with
// keys stays readable by older programs.

#include "settings/settings.h"

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmaro {

struct SettingKey
{
    enum class Kind { Number, Text, Choice };

    const char *name;
    Kind kind;
    // Number and Choice: the field as a whole number (a choice: the position of its word).
    int (*get)(const Settings &) = nullptr;
    void (*set)(Settings &, int) = nullptr;
    std::string Settings::*text = nullptr; // Text
    int fallback = 0; // Number and Choice: the value without a line
    int minimum = 0; // Number
    int maximum = 0; // Number
    const char *zeroText = nullptr; // Number: the word the file uses for 0 ("auto")
    std::array<const char *, 4> choices {}; // Choice: the words, in the order of their values
    const char *meaning = "";
    // Text: true when the value is one the key takes, and the rule in words; nullptr: any line.
    bool (*valid)(std::string_view value) = nullptr;
    const char *rule = nullptr;
};

std::span<const SettingKey> SettingKeys();
// The row of a key, or nullptr for a key this program does not know (it is kept as it is).
const SettingKey *FindSettingKey(std::string_view name);

// Sets the key's field from its text in the file or on the command line; on a value that does
// not parse, leaves the field and returns what the key takes ("a whole number from 10 to 60000").
std::optional<std::string> SetKeyValue(const SettingKey &key, std::string_view value, Settings &s);

// An IPv4 or IPv6 address ("192.168.1.5", "::1"), and one with an optional prefix length
// ("10.0.0.0/8", "fd00::/8"): the forms listen= and allow= take.
bool IsIpAddress(std::string_view text);
bool IsAddressRange(std::string_view text);
// The comma-separated entries of a list value, without the spaces around them.
std::vector<std::string> ListEntries(std::string_view value);
// The key's value as the file writes it.
std::string KeyValueText(const SettingKey &key, const Settings &s);
// The default as the file would write it ("" for a text key without one).
std::string KeyDefaultText(const SettingKey &key);
// What the key takes, in words.
std::string KeyValueRule(const SettingKey &key);
bool KeyIsDefault(const SettingKey &key, const Settings &s);
void ResetKey(const SettingKey &key, Settings &s);

} // namespace velmaro
