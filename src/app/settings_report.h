// SPDX-License-Identifier: MIT
#pragma once

// The settings commands of the service programs: a file told in words and checked exactly as a
// run would take it, and a default file.

#include "app/command_line.h"
#include "settings/settings.h"
#include "settings/settings_file.h"

#include <filesystem>
#include <string>
#include <vector>

namespace velmaro {

// The exit status of a service program whose settings it cannot run with (EX_CONFIG of
// sysexits.h): a service manager does not start it again until the file is mended.
inline constexpr int kExitBadSettings = 78;

// Every setting of the record in words, one per line.
std::string DescribeSettings(const Settings &settings);

// Settings that cannot run together, in words; empty when there are none. rfc2217=1 with the
// Modbus gateway is one: a Modbus TCP master does not speak Telnet.
std::string SettingsConflict(const Settings &settings);

// The settings of a service run without a settings file, and of the file
// --write-default-settings writes: the default file's, in Bridging mode (the log carries the
// session's events, not every byte), the baud rate as a rate.
Settings ServiceDefaults();

// Key files named by a relative path (tls_cert=, tls_key=, tls_ca=) are looked for in
// $CREDENTIALS_DIRECTORY when systemd hands the service its credentials (LoadCredential=),
// else in the settings file's folder.
void ResolveKeyFiles(Settings &settings, const std::filesystem::path &settingsDir);

// What a run finds wrong with settings that were read well: settings that cannot run together,
// and key files that are not regular files of at most 1 MiB that can be read.
std::vector<std::string> RunChecks(const Settings &settings);

// Reads the file as velmarod does (never writing it), resolves its key files and checks it:
// good exactly when velmarod runs with it.
SettingsVerdict ReadServiceSettings(const std::filesystem::path &path, Settings &settings);

// Prints the file in words to standard output, then each value that fell back to a default and
// each error, with its line. Returns the exit status: 0 when velmarod runs with the file as it
// stands, 1 otherwise.
int CheckSettingsFile(const std::filesystem::path &path);

// Writes a file of key lines, one comment line above each: the service's defaults with the
// options given (--device, --listen, ...). An existing file is left alone (status 1); options
// that do not fit say so (status 2).
int WriteDefaultSettings(const std::filesystem::path &path, const CommandLine &options);

} // namespace velmaro
