// SPDX-License-Identifier: MIT
#include "app/command_line.h"
#include "app/service_main.h"
#include "bridge/serial/any_serial_port.h"
#include "bridge/serial/port_probe.h"
#include "bridge/serial/qt_serial_port.h"
#include "console/frm_main.h"
#include "console/log_view.h"
#include "settings/settings_file.h"
#include "ui/app_icon.h"
#include "ui/message_service.h"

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

int runWindow(int argc, char **argv)
{
    if (!displayReachable()) {
        // Bad options are told as such, before the missing display.
        const auto parsed = velmaro::ParseCommandLine(
            std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc),
            velmaro::Program::Desktop);
        if (!parsed.error.empty()) {
            std::fprintf(stderr, "velmaro: %s\n%s\n", parsed.error.c_str(),
                velmaro::UsageLine(velmaro::Program::Desktop));
            return 2;
        }
        std::fprintf(stderr,
            "velmaro: no display found (neither DISPLAY nor WAYLAND_DISPLAY is set).\n"
            "Start it from a desktop session, forward X11 (ssh -X), or run the bridge "
            "without a window: velmaro --headless (or velmarod)\n");
        return 1;
    }
    velmaro::KeepLargeBuffersOutOfTheHeap();
    QApplication app(argc, argv);
    QApplication::setApplicationName("Velmaro");

    // Qt has taken its own options (-style, -platform...) out of the list by now.
    std::vector<std::string> args;
    for (const QString &a : QCoreApplication::arguments().mid(1))
        args.push_back(a.toStdString());
    const auto parsed = velmaro::ParseCommandLine(args, velmaro::Program::Desktop);
    if (!parsed.error.empty()) {
        std::fprintf(stderr, "velmaro: %s\n%s\n", parsed.error.c_str(),
            velmaro::UsageLine(velmaro::Program::Desktop));
        return 2;
    }
    const velmaro::CommandLine &options = parsed.options;

    QGuiApplication::setDesktopFileName("velmaro");
    QApplication::setWindowIcon(velmaro::AppIcon());

    const std::filesystem::path programDir = QCoreApplication::applicationDirPath().toStdString();
    const std::filesystem::path settingsPath = velmaro::SettingsFileFor(options, programDir);

    velmaro::DialogMessageService messages;
    velmaro::Settings settings;
    velmaro::frmMain window(settings, settingsPath, messages,
        std::make_unique<velmaro::AnySerialPort>(), [] { return velmaro::SystemSerialDevices(); });
    messages.setParent(&window);
    if (options.device)
        window.setComDevice(*options.device);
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
    if (velmaro::WantsNoWindow(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc)))
        return velmaro::RunWithoutWindow(argc, argv, velmaro::Program::Desktop);
    return runWindow(argc, argv);
}
