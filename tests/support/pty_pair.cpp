// SPDX-License-Identifier: MIT
#include "support/pty_pair.h"

#include "support/wait.h"

#include <gtest/gtest.h>

#include <unistd.h>

// Each write that makes progress restarts the stall timer, so kStallMs bounds the time without
// progress, not the whole transfer; a stall ends the test's write with a failure naming how many
// bytes were left.
void PtyPair::write(const std::string &bytes)
{
    std::size_t done = 0;
    QDeadlineTimer stalled(kStallMs);
    while (done < bytes.size()) {
        ssize_t n = ::write(line_.master(), bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            stalled.setRemainingTime(kStallMs);
        } else if (stalled.hasExpired()) {
            ADD_FAILURE() << "the program read nothing from the line for " << kStallMs << " ms; "
                          << bytes.size() - done << " of " << bytes.size() << " bytes not written";
            return;
        } else {
            // The master is non-blocking, so a full buffer makes write return at once without
            // progress; turning the event loop lets the program read the line and make room.
            spin(1); // the line's buffer is full: let the program read
        }
    }
}

std::string PtyPair::readAvailable()
{
    std::string out;
    char buf[65536];
    // Reads the non-blocking master until a read returns nothing or fails, as it does once no
    // bytes wait, so the loop never blocks.
    while (true) {
        ssize_t n = ::read(line_.master(), buf, sizeof buf);
        if (n <= 0)
            break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

std::string PtyPair::readExactly(std::size_t count, int timeoutMs)
{
    std::string out;
    // The result can hold more than count bytes, or fewer once timeoutMs passed, since waitUntil's
    // outcome is not checked.
    waitUntil(
        [&] {
            out += readAvailable();
            return out.size() >= count;
        },
        timeoutMs);
    return out;
}
