// SPDX-License-Identifier: MIT
#pragma once

// Every setting as a `key=value` line, the key named like the command-line option that sets it
// for one run (role=, port=, listen=, line=, ...). One row per key; the file's reader and writer,
// the command line's --set, --check-settings and the manual page follow this table. A file of key
// lines alone is complete; in a file that also has the eleven coded lines (older programs read
// only those, and skip the key lines), a key wins over the coded line.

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
    // Composite: a value made of one or more fields of the record ("8N1", "host:port"),
    // parsed and written by the row's own functions.
    enum class Kind { Number, Text, Choice, Composite };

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
    std::array<const char *, 5> choices {}; // Choice: the words, in the order of their values
    const char *meaning = "";
    // Text: true when the value is one the key takes, and the rule in words; nullptr: any line.
    // Composite: the rule in words.
    bool (*valid)(std::string_view value) = nullptr;
    const char *rule = nullptr;
    // Text and Composite: the value without a line (nullptr: empty).
    const char *defaultText = nullptr;
    // Composite: sets the fields from the text (false, leaving them, when it does not parse),
    // and the fields as text.
    bool (*parse)(std::string_view value, Settings &) = nullptr;
    std::string (*format)(const Settings &) = nullptr;
    // The value lives in one of the eleven coded lines too: the window writes it there (and
    // writes the key only where the file had it), and a file without coded lines starts from
    // the default file's.
    bool coded = false;
};

std::span<const SettingKey> SettingKeys();
// The row of a key, or nullptr for a key this program does not know (an error in the file; the
// writer keeps its line as it is).
const SettingKey *FindSettingKey(std::string_view name);
// The known key a mistyped one most likely means ("max_client" -> "max_clients", "Allow" ->
// "allow"), or nullptr.
const SettingKey *NearestSettingKey(std::string_view name);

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
// True when every key has the same value in both records.
bool SameKeyValues(const Settings &a, const Settings &b);

// A port number as the port lines and keys take it: 0 to 65535 ("0": the system picks one).
bool IsPortNumber(std::string_view text);
// "HOST:PORT", "[IPV6]:PORT": the host (without brackets) and the port; false when the text is
// not of that form (an IPv6 address needs its brackets).
bool SplitHostPort(std::string_view text, std::string &host, std::string &port);

} // namespace velmaro
