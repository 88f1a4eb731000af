// One echo request from the command line, for the time-out test inside a network namespace:
// prints "status text". Exit status 77 when no ICMP socket can be had.
#include "tools/net/icmp_echo.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    velmaro::IcmpEcho echo;
    QObject::connect(&echo, &velmaro::IcmpEcho::finished, [&](const velmaro::EchoReply &r) {
        std::printf("%d %s\n", r.status, velmaro::StatusText(r.status));
        app.exit(0);
    });
    if (!echo.start(argc > 1 ? argv[1] : "127.0.0.1", "Ping 123")) {
        std::printf("%s\n", echo.error().c_str());
        return 77;
    }
    return app.exec();
}
