// SPDX-License-Identifier: MIT
#include "ui/desktop_service.h"

#include <QDesktopServices>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

namespace velmaro {

bool SystemDesktopService::openUrl(const std::string &url)
{
    return QDesktopServices::openUrl(QUrl(QString::fromStdString(url)));
}

// Names are tried in the given order. The name is returned as given, not the full path that was
// found.
std::string SystemDesktopService::findProgram(const std::vector<std::string> &names)
{
    for (const std::string &name : names) {
        if (!QStandardPaths::findExecutable(QString::fromStdString(name)).isEmpty())
            return name;
    }
    return {};
}

bool SystemDesktopService::startProgram(
    const std::string &program, const std::vector<std::string> &args)
{
    QStringList list;
    for (const std::string &a : args)
        list << QString::fromStdString(a);
    // The program runs on its own, beyond this process. Arguments are passed as a list, so none is
    // parsed by a shell.
    return QProcess::startDetached(QString::fromStdString(program), list);
}

} // namespace velmaro
