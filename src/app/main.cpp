#include "bridge/port_probe.h"
#include "bridge/qt_serial_port.h"
#include "console/frm_main.h"
#include "console/message_service.h"
#include "settings/settings_file.h"

#include <QApplication>
#include <QDir>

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

} // namespace

int main(int argc, char *argv[])
{
    if (!displayReachable()) {
        std::fprintf(stderr,
                     "velmaro: no display found (neither DISPLAY nor WAYLAND_DISPLAY is set).\n"
                     "Start it from a desktop session, or forward X11 (ssh -X).\n");
        return 1;
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName("Velmaro");

    velmaro::Settings settings;
    const std::filesystem::path settingsPath =
        QDir(QCoreApplication::applicationDirPath()).filePath(velmaro::kSettingsFileName).toStdString();

    velmaro::DialogMessageService messages;
    velmaro::frmMain window(settings, settingsPath, messages,
                            std::make_unique<velmaro::QtSerialPort>(),
                            velmaro::SystemSerialCandidates);
    messages.setParent(&window);
    window.Startup();
    if (!window.isVisible())
        window.show();
    return app.exec();
}
