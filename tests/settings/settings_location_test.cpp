// SPDX-License-Identifier: MIT
#include "settings/settings_file.h"
#include "settings/settings_location.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace velmaro;
namespace fs = std::filesystem;

namespace {

// Each case sets whether the program folder is writable and what the two environment values hold.
// The order of choice is a writable program folder first, then an absolute XDG_CONFIG_HOME, then
// the home folder's .config. With neither of the last two, the program folder is kept even though
// it is unwritable.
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
        // The program folder is /opt/vm in every case, so only the other three values change what
        // is chosen.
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
        // The old value is saved before it is overwritten; an empty optional marks a variable that
        // was not set at all, which is different from one set to an empty string.
        if (const char *old = std::getenv("XDG_CONFIG_HOME"))
            savedConfigHome = old;
        ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    }
    void TearDown() override
    {
        // The exact prior state comes back, unset included, so later tests in the same process see
        // their original environment.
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
        // bin/ made here stays writable, so the test below shows that this layout alone, not
        // writability, sends the settings to the config folder.
        std::ofstream(prefix / "share" / "applications" / "velmaro.desktop") << "[Desktop Entry]\n";
        return prefix;
    }

    const TempDir temp {"location"};
    // This line depends on temp being declared first, because members are set up in declaration
    // order.
    const fs::path dir = temp.path();
    std::optional<std::string> savedConfigHome;
};

TEST_F(SettingsLocationOnDisk, BuildOrPortableFolderKeepsTheFileBesideTheProgram)
{
    const fs::path programDir = dir / "portable";
    fs::create_directories(programDir);
    EXPECT_EQ(ResolveSettingsPath(programDir), programDir / kSettingsFileName);
    // Resolving must not create the config folder when it does not choose it.
    EXPECT_FALSE(fs::exists(dir / "config")); // nothing made in the user's folder
}

TEST_F(SettingsLocationOnDisk, InstalledProgramSavesInTheConfigFolderAndFindsItAgain)
{
    const fs::path bin = installedPrefix() / "bin";
    const fs::path file = ResolveSettingsPath(bin);
    EXPECT_EQ(file, dir / "config" / "velmaro" / kSettingsFileName);
    // The created folder has mode 0700; the mask with perms::all drops any special bits before the
    // comparison.
    EXPECT_EQ(fs::status(file.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);

    // First start: the defaults are written there; a save lands there; the next start reads it.
    Settings first;
    EXPECT_TRUE(LoadSettings(file, first).empty());
    first.LocalPort = "5020";
    first.IsServer = !first.IsServer;
    EXPECT_FALSE(WriteSettingsFile(file, first).has_value());

    Settings next;
    // A second resolve must give the same path, or the saved values would not be found at the next
    // start.
    EXPECT_TRUE(LoadSettings(ResolveSettingsPath(bin), next).empty());
    EXPECT_EQ(next.LocalPort, "5020");
    EXPECT_EQ(next.IsServer, first.IsServer);
    EXPECT_FALSE(fs::exists(bin / kSettingsFileName));
}

// Root may write any folder, so as root (CI) the work runs in a child that has become the
// unprivileged user "nobody", owning the given folders; otherwise it runs here. Returns what the
// work returned, or why it could not run.
std::string AsUnprivilegedUser(
    const std::vector<fs::path> &owned, const std::function<std::string()> &work)
{
    // Without root the permission bits already bind this process, so the work runs in place.
    if (::geteuid() != 0)
        return work();
    constexpr uid_t kNobody = 65534;
    constexpr gid_t kNogroup = 65534;
    for (const fs::path &p : owned) {
        // Ownership goes to nobody so the child, as owner, may change these folders' permissions.
        if (::chown(p.c_str(), kNobody, kNogroup) != 0)
            return "(cannot give " + p.string() + " to nobody)";
    }
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return "(no pipe)";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeFds[0]);
        // Groups, then the group id, then the user id are dropped in that order, because after
        // setuid the groups could no longer be changed. Any failure exits with 2 so no result
        // computed as root is returned.
        if (::setgroups(0, nullptr) != 0 || ::setgid(kNogroup) != 0 || ::setuid(kNobody) != 0)
            ::_exit(2);
        const std::string result = work();
        const bool written = ::write(pipeFds[1], result.data(), result.size())
            == static_cast<ssize_t>(result.size());
        ::_exit(written ? 0 : 3);
    }
    ::close(pipeFds[1]);
    std::string result;
    char buf[512];
    // Reading stops at end of file. That comes only once every write end is closed, which is why
    // the parent closed its own copy first.
    for (ssize_t n; (n = ::read(pipeFds[0], buf, sizeof buf)) > 0;)
        result.append(buf, static_cast<std::size_t>(n));
    ::close(pipeFds[0]);
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)
        || WEXITSTATUS(status) != 0)
        return "(the unprivileged child failed: status " + std::to_string(status) + ")";
    return result;
}

TEST_F(SettingsLocationOnDisk, UnwritableProgramFolderUsesTheConfigFolder)
{
    const fs::path programDir = dir / "readonly";
    fs::create_directories(programDir);
    const std::string chosen = AsUnprivilegedUser({dir, programDir}, [&] {
        // This runs as the owner: read and execute only, so the folder is unwritable for that
        // user.
        fs::permissions(programDir, fs::perms::owner_read | fs::perms::owner_exec);
        return ResolveSettingsPath(programDir).string();
    });
    EXPECT_EQ(chosen, (dir / "config" / "velmaro" / kSettingsFileName).string());
    // Write permission is given back so the folder can be removed along with its parent.
    fs::permissions(programDir, fs::perms::owner_all);
}

} // namespace
