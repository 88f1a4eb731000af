// SPDX-License-Identifier: MIT
#pragma once

// Reading what a program sent to a test's TCP socket.

#include "support/wait.h"

#include <QAbstractSocket>

#include <string>

// What the socket received, once at least `count` bytes came or the time ran out; the event loop
// turns meanwhile.
inline std::string ReadAtLeast(QAbstractSocket &socket, std::size_t count, int timeoutMs = 5000)
{
    std::string got;
    waitUntil(
        [&] {
            got += socket.readAll().toStdString();
            return got.size() >= count;
        },
        timeoutMs);
    return got;
}
