// SPDX-License-Identifier: MIT
#include "settings/settings_location.h"

#include "settings/settings_file.h"

#include <cstdio>
#include <cstdlib>
#include <system_error>

#if defined(__unix__) || defined(__APPLE__)
#include <pwd.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace velmaro {

namespace {

// An unset variable comes back as an empty string, so the callers below test empty() and never see
// a null pointer.
std::string environment(const char *name)
{
    const char *value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

// `cmake --install` and the package put the desktop entry here, relative to the program.
bool installedLayout(const fs::path &programDir)
{
    std::error_code ec;
    return fs::exists(programDir / ".." / "share" / "applications" / "velmaro.desktop", ec);
}

// On POSIX systems access(W_OK) asks the system without creating anything. Elsewhere a probe file
// is created and removed, so a folder that refuses new files counts as not writable.
bool writableFolder(const fs::path &dir)
{
#if defined(__unix__) || defined(__APPLE__)
    return ::access(dir.c_str(), W_OK) == 0;
#else
    // Elsewhere: try to create a file there.
    const fs::path probe = dir / ".velmaro-write-test";
    std::FILE *f = std::fopen(probe.string().c_str(), "wb");
    if (!f)
        return false;
    std::fclose(f);
    std::error_code ec;
    fs::remove(probe, ec);
    return true;
#endif
}

// HOME wins when it is set and non-empty. Otherwise the password entry of the real user id is
// asked. The result can still be empty, which ChooseSettingsPath then skips.
std::string homeFolder()
{
    std::string home = environment("HOME");
#if defined(__unix__) || defined(__APPLE__)
    if (home.empty()) {
        if (const passwd *pw = ::getpwuid(::getuid()); pw && pw->pw_dir)
            home = pw->pw_dir;
    }
#endif
    return home;
}

} // namespace

// The checks run in a fixed order. Example: the folder is not writable, XDG_CONFIG_HOME is "cfg"
// (relative, so ignored) and home is "/home/u"; the result is /home/u/.config/velmaro/VL20.ini.
fs::path ChooseSettingsPath(const SettingsPlaces &places)
{
    const fs::path beside = places.programDir / kSettingsFileName;
    if (places.programDirWritable)
        return beside;
    if (!places.configHome.empty() && fs::path(places.configHome).is_absolute())
        return fs::path(places.configHome) / "velmaro" / kSettingsFileName;
    if (!places.home.empty())
        return fs::path(places.home) / ".config" / "velmaro" / kSettingsFileName;
    return beside;
}

namespace {

SettingsPlaces placesOf(const fs::path &programDir)
{
    SettingsPlaces places;
    places.programDir = programDir;
    // installedLayout is tested first, so the write probe is skipped for an installed program.
    // Such a program counts as unwritable even when its folder can be written.
    places.programDirWritable = !installedLayout(programDir) && writableFolder(programDir);
    places.configHome = environment("XDG_CONFIG_HOME");
    places.home = homeFolder();
    return places;
}

} // namespace

fs::path ChooseServiceSettingsPath(bool root, const SettingsPlaces &places)
{
    // For root the places are not consulted at all, so the user's environment cannot move the
    // service's file.
    return root ? fs::path(kServiceSettingsDir) / kSettingsFileName : ChooseSettingsPath(places);
}

fs::path ServiceSettingsPath(const fs::path &programDir)
{
#if defined(__unix__) || defined(__APPLE__)
    // The effective user id decides, so a process running with root's effective id takes the
    // system folder.
    const bool root = ::geteuid() == 0;
#else
    const bool root = false;
#endif
    return ChooseServiceSettingsPath(root, placesOf(programDir));
}

fs::path ResolveSettingsPath(const fs::path &programDir)
{
    const SettingsPlaces places = placesOf(programDir);
    const fs::path file = ChooseSettingsPath(places);
    const fs::path folder = file.parent_path();
    std::error_code ec;
    // A file beside the program needs no folder made. The owner-only permissions are set only when
    // create_directories reports that it created the last folder. Every error stays in ec and
    // resurfaces when loading fails to create the file.
    if (folder != programDir && !fs::exists(folder, ec)) {
        // Loading reports it when this fails: the file cannot be created either.
        if (fs::create_directories(folder, ec))
            fs::permissions(folder, fs::perms::owner_all, ec);
    }
    return file;
}

} // namespace velmaro
