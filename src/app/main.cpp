#include "settings/settings_file.h"

#include <QApplication>
#include <QDir>
#include <QLoggingCategory>
#include <QMainWindow>

#include <cstdio>
#include <cstdlib>

Q_LOGGING_CATEGORY(lcApp, "velmaro.app", QtWarningMsg)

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
    const auto path = std::filesystem::path(
        QDir(QCoreApplication::applicationDirPath()).filePath(velmaro::kSettingsFileName).toStdString());
    for (const auto &e : velmaro::LoadSettings(path, settings))
        qCWarning(lcApp) << "settings:" << e.number << QString::fromStdString(e.description);

    QMainWindow window;
    window.setWindowTitle("Velmaro");
    window.resize(640, 480);
    window.show();
    return app.exec();
}
