// SPDX-License-Identifier: MIT
#pragma once

// The settings commands of the service programs: a file told in words, and a default file.

#include "settings/settings.h"

#include <filesystem>
#include <string>
#include <vector>

namespace velmaro {

// Every setting of the record in words, one per line.
std::string DescribeSettings(const Settings &settings);

// Settings that cannot run together, in words; empty when there are none. rfc2217=1 with the
// Modbus gateway is one: a Modbus TCP master does not speak Telnet.
std::string SettingsConflict(const Settings &settings);

// Reads the file (never writing it) and prints it in words to standard output, then each value
// that fell back to a default and each error, with its line. Returns the exit status: 0 when
// every value was taken as it stands, 1 otherwise.
int CheckSettingsFile(const std::filesystem::path &path);

// Writes a settings file with the defaults; an existing file is left alone (status 1).
int WriteDefaultSettings(const std::filesystem::path &path);

} // namespace velmaro
