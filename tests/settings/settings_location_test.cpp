// SPDX-License-Identifier: MIT
#include "settings/settings_file.h"
#include "settings/settings_location.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <unistd.h>

using namespace velmaro;
namespace fs = std::filesystem;

namespace {

TEST(SettingsLocation, ChoosesBesideTheProgramOrTheUsersConfigFolder)
{
    struct Case
    {
        const char *what;
        bool writable;
        const char *configHome;
        const char *home;
        const char *expected;
    };
    const Case cases[] = {
        {"portable folder", true, "/cfg", "/home/u", "/opt/vm/VL20.ini"},
        {"installed, XDG_CONFIG_HOME set", false, "/cfg", "/home/u", "/cfg/velmaro/VL20.ini"},
        {"installed, XDG_CONFIG_HOME relative (ignored)", false, "cfg", "/home/u",
            "/home/u/.config/velmaro/VL20.ini"},
        {"installed, no XDG_CONFIG_HOME", false, "", "/home/u", "/home/u/.config/velmaro/VL20.ini"},
        {"installed, no home at all", false, "", "", "/opt/vm/VL20.ini"},
    };
    for (const Case &c : cases) {
        SettingsPlaces places {"/opt/vm", c.writable, c.configHome, c.home};
        EXPECT_EQ(ChooseSettingsPath(places), fs::path(c.expected)) << c.what;
    }
}

// A temporary folder and XDG_CONFIG_HOME pointing into it, restored afterwards.
class SettingsLocationOnDisk : public testing::Test
{
protected:
    void SetUp() override
    {
        if (const char *old = std::getenv("XDG_CONFIG_HOME"))
            savedConfigHome = old;
        ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    }
    void TearDown() override
    {
        if (savedConfigHome)
            ::setenv("XDG_CONFIG_HOME", savedConfigHome->c_str(), 1);
        else
            ::unsetenv("XDG_CONFIG_HOME");
    }

    // A prefix as `cmake --install` leaves it: bin/ and the desktop entry under share/.
    fs::path installedPrefix()
    {
        const fs::path prefix = dir / "usr";
        fs::create_directories(prefix / "bin");
        fs::create_directories(prefix / "share" / "applications");
        std::ofstream(prefix / "share" / "applications" / "velmaro.desktop") << "[Desktop Entry]\n";
        return prefix;
    }

    const TempDir temp {"location"};
    const fs::path dir = temp.path();
    std::optional<std::string> savedConfigHome;
};

TEST_F(SettingsLocationOnDisk, BuildOrPortableFolderKeepsTheFileBesideTheProgram)
{
    const fs::path programDir = dir / "portable";
    fs::create_directories(programDir);
    EXPECT_EQ(ResolveSettingsPath(programDir), programDir / kSettingsFileName);
    EXPECT_FALSE(fs::exists(dir / "config")); // nothing made in the user's folder
}

TEST_F(SettingsLocationOnDisk, InstalledProgramSavesInTheConfigFolderAndFindsItAgain)
{
    const fs::path bin = installedPrefix() / "bin";
    const fs::path file = ResolveSettingsPath(bin);
    EXPECT_EQ(file, dir / "config" / "velmaro" / kSettingsFileName);
    EXPECT_EQ(fs::status(file.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);

    // First start: the defaults are written there; a save lands there; the next start reads it.
    Settings first;
    EXPECT_TRUE(LoadSettings(file, first).empty());
    first.LocalPort = "5020";
    first.IsServer = !first.IsServer;
    EXPECT_FALSE(WriteSettingsFile(file, first).has_value());

    Settings next;
    EXPECT_TRUE(LoadSettings(ResolveSettingsPath(bin), next).empty());
    EXPECT_EQ(next.LocalPort, "5020");
    EXPECT_EQ(next.IsServer, first.IsServer);
    EXPECT_FALSE(fs::exists(bin / kSettingsFileName));
}

TEST_F(SettingsLocationOnDisk, UnwritableProgramFolderUsesTheConfigFolder)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root may write any folder";
    const fs::path programDir = dir / "readonly";
    fs::create_directories(programDir);
    fs::permissions(programDir, fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_EQ(ResolveSettingsPath(programDir), dir / "config" / "velmaro" / kSettingsFileName);
    fs::permissions(programDir, fs::perms::owner_all);
}

} // namespace
