#include "app/build_info.h"
#include "app/command_line.h"
#include "app/headless.h"
#include "bridge/port_probe.h"
#include "bridge/qt_serial_port.h"
#include "console/frm_main.h"
#include "ui/app_icon.h"
#include "ui/message_service.h"
#include "settings/settings_file.h"

#include <QApplication>
#include <QDir>

#include <csignal>
#include <cstdio>

namespace {

// Qt aborts with a terse message when no display can be reached; say what is wrong instead.
bool displayReachable()
{
#if defined(Q_OS_LINUX)
    if (qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        return true;
    return qEnvironmentVariableIsSet("DISPLAY") || qEnvironmentVariableIsSet("WAYLAND_DISPLAY");
#else
    return true;
#endif
}

int runWindow(int argc, char **argv, const velmaro::CommandLine &options)
{
    if (!displayReachable()) {
        std::fprintf(stderr,
                     "velmaro: no display found (neither DISPLAY nor WAYLAND_DISPLAY is set).\n"
                     "Start it from a desktop session, forward X11 (ssh -X), or run the bridge "
                     "without a window: velmaro --headless\n");
        return 1;
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName("Velmaro");

    QGuiApplication::setDesktopFileName("velmaro");
    QApplication::setWindowIcon(velmaro::AppIcon());

    const std::filesystem::path programDir = QCoreApplication::applicationDirPath().toStdString();
    const std::filesystem::path settingsPath = velmaro::SettingsFileFor(options, programDir);

    velmaro::DialogMessageService messages;
    velmaro::Settings settings;
    velmaro::frmMain window(settings, settingsPath, messages,
                            std::make_unique<velmaro::QtSerialPort>(),
                            velmaro::SystemSerialCandidates);
    messages.setParent(&window);
    if (options.comDevice)
        window.setComDevice(*options.comDevice);
    // Log files start in the program's folder only where it keeps its settings (a build or a
    // portable folder); an installed program's folder is no place for them.
    if (settingsPath.parent_path() != programDir)
        window.setLogDirectory(QDir::homePath().toStdString());
    window.Startup();
    if (!window.isVisible())
        window.show();
    return app.exec();
}

} // namespace

int main(int argc, char *argv[])
{
    // A peer or a reader that goes away is an error to handle where it happens, never the end of
    // the program.
    std::signal(SIGPIPE, SIG_IGN);
    const auto parsed =
        velmaro::ParseCommandLine(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
    if (!parsed.error.empty()) {
        std::fprintf(stderr, "velmaro: %s\n%s\n", parsed.error.c_str(), velmaro::kUsageLine);
        return 2;
    }
    if (parsed.options.help) {
        std::fputs(velmaro::HelpText().c_str(), stdout);
        return 0;
    }
    if (parsed.options.version) {
        std::printf("velmaro %s\n", velmaro::kVersion);
        return 0;
    }
    if (parsed.options.headless)
        return velmaro::RunHeadless(argc, argv, parsed.options);
    return runWindow(argc, argv, parsed.options);
}
