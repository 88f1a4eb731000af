#pragma once

// The program's options. Without any, it is the desktop program and nothing else changes.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace velmaro {

struct CommandLine
{
    bool headless = false;
    bool help = false;
    bool version = false;
    std::optional<std::string> settingsFile;
    std::optional<std::string> comDevice;
};

struct CommandLineResult
{
    CommandLine options;
    std::string error; // empty when the arguments were understood
};

// Reads the arguments after the program name. "--settings FILE" and "--settings=FILE" both work.
CommandLineResult ParseCommandLine(const std::vector<std::string> &args);

inline constexpr const char *kUsageLine =
    "usage: velmaro [--headless] [--settings FILE] [--com DEVICE] [--help] [--version]";

std::string HelpText();

// The settings file this run uses: the one --settings names, else the usual place for a program
// in this folder (beside it, or the user's configuration folder for an installed program).
std::filesystem::path SettingsFileFor(const CommandLine &options, const std::filesystem::path &programDir);

} // namespace velmaro
