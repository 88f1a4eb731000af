// SPDX-License-Identifier: MIT
// velmarod: the bridge as a service, without the desktop libraries.
#include "app/service_main.h"

#include <QByteArray>

#include <csignal>

int main(int argc, char *argv[])
{
    // A peer or a reader that goes away is an error to handle where it happens, never the end of
    // the program.
    std::signal(SIGPIPE, SIG_IGN);
    // The plain event loop of Qt's own: the GLib one only adds memory here, nothing a service
    // uses.
    qputenv("QT_NO_GLIB", "1");
    return velmaro::RunWithoutWindow(argc, argv, velmaro::Program::Service);
}
