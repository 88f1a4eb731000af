// SPDX-License-Identifier: MIT
// One echo request from the command line, for the time-out test inside a network namespace:
// prints "status text" and, on a second line, the milliseconds from the request to its answer.
// Exit status 77 when no ICMP socket can be had.
#include "tools/net/icmp_echo.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    velmaro::IcmpEcho echo;
    QElapsedTimer clock;
    QObject::connect(&echo, &velmaro::IcmpEcho::finished, [&](const velmaro::EchoReply &r) {
        std::printf("%d %s\n%lld\n", r.status, velmaro::StatusText(r.status),
            static_cast<long long>(clock.elapsed()));
        app.exit(0);
    });
    clock.start();
    if (!echo.start(argc > 1 ? argv[1] : "127.0.0.1", "Ping 123")) {
        std::printf("%s\n", echo.error().c_str());
        return 77;
    }
    return app.exec();
}
