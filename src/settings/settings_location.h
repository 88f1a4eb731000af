// SPDX-License-Identifier: MIT
#pragma once

// Where the settings file lives when the command line names none. A program run from its build
// tree or from a portable folder keeps VL20.ini beside itself; an installed program cannot
// write there, so each user's file lives in their configuration folder.

#include <filesystem>
#include <string>

namespace velmaro {

struct SettingsPlaces
{
    std::filesystem::path programDir;
    bool programDirWritable = false;
    std::string configHome; // $XDG_CONFIG_HOME; empty when unset
    std::string home; // the user's home folder; empty when unknown
};

// programDir/VL20.ini when that folder can be written, else $XDG_CONFIG_HOME/velmaro/VL20.ini
// (an absolute XDG_CONFIG_HOME only, as the XDG rules say), else ~/.config/velmaro/VL20.ini.
// Without any of those the file stays beside the program, and saving it will say why it fails.
std::filesystem::path ChooseSettingsPath(const SettingsPlaces &places);

// The same for this process. A program that sits in an installed layout (its desktop entry in
// ../share/applications beside its bin folder) counts as unable to write its folder, even for
// root. Creates the user's folder (owner only) when the file goes there and it is missing.
std::filesystem::path ResolveSettingsPath(const std::filesystem::path &programDir);

// The folder of the service's settings files, which the package creates.
inline constexpr const char *kServiceSettingsDir = "/etc/velmaro";

// Where velmarod looks without --settings: /etc/velmaro/VL20.ini for root (a service's settings
// are the system's, never beside the program in /usr/bin), else the place the window would use.
// Creates nothing: the service never writes its settings.
std::filesystem::path ChooseServiceSettingsPath(bool root, const SettingsPlaces &places);
std::filesystem::path ServiceSettingsPath(const std::filesystem::path &programDir);

} // namespace velmaro
