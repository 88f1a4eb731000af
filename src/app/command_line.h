// SPDX-License-Identifier: MIT
#pragma once

// The programs' options. Without any, velmaro is the desktop program and nothing else changes;
// velmarod is always the service.

#include "settings/settings.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace velmaro {

enum class Program { Desktop, Service }; // velmaro, velmarod

struct CommandLine
{
    bool headless = false;
    bool help = false;
    bool version = false;
    std::optional<std::string> settingsFile;
    std::optional<std::string> checkSettings; // print the file in words and leave
    std::optional<std::string> writeDefaultSettings; // write a default file and leave

    // Overrides of the settings for this run, never written back.
    std::optional<std::string> device; // --device, or its older name --com
    std::optional<std::string> baud, line, flow, role, listen, connect, mode, format, gateway;
    std::vector<std::string> sets; // KEY=VALUE
    bool noReopen = false;

    // True when an option beyond the device changes the settings (the window takes none).
    bool overridesSettings() const;
};

struct CommandLineResult
{
    CommandLine options;
    std::string error; // empty when the arguments were understood
};

// Reads the arguments after the program name. "--settings FILE" and "--settings=FILE" both work.
CommandLineResult ParseCommandLine(
    const std::vector<std::string> &args, Program program = Program::Desktop);

// True when the arguments ask for something other than the window (headless, help, version,
// checking or writing a settings file): no display is needed for them.
bool WantsNoWindow(const std::vector<std::string> &args);

// Applies the overrides to the record; an error naming the option when a value does not fit.
std::string ApplyOverrides(const CommandLine &options, Settings &settings);

// Each option of a program as the help text and the manual page show it.
struct OptionHelp
{
    std::vector<std::string> names; // with their dashes: "-h", "--help"
    std::string value; // the value's name, or empty for a switch
    std::string help;
};
std::vector<OptionHelp> OptionHelps(Program program);

const char *UsageLine(Program program);
std::string HelpText(Program program = Program::Desktop);

// The settings file this run uses: the one --settings names, else the usual place for a program
// in this folder (beside it, or the user's configuration folder for an installed program).
std::filesystem::path SettingsFileFor(
    const CommandLine &options, const std::filesystem::path &programDir);

} // namespace velmaro
