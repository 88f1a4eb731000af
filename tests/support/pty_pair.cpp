// SPDX-License-Identifier: MIT
#include "support/pty_pair.h"

#include "support/wait.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <stdexcept>
#include <termios.h>
#include <unistd.h>

PtyPair::PtyPair()
{
    char name[256] = {};
    termios raw {};
    cfmakeraw(&raw);
    if (openpty(&master_, &slave_, name, &raw, nullptr) != 0)
        throw std::runtime_error("openpty failed");
    device_ = name;
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    // The slave stays open here too, so the line does not hang up while the program reopens it.
}

PtyPair::~PtyPair()
{
    closeMaster();
    if (slave_ >= 0)
        ::close(slave_);
}

void PtyPair::write(const std::string &bytes)
{
    std::size_t done = 0;
    QDeadlineTimer stalled(kStallMs);
    while (done < bytes.size()) {
        ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            stalled.setRemainingTime(kStallMs);
        } else if (stalled.hasExpired()) {
            ADD_FAILURE() << "the program read nothing from the line for " << kStallMs << " ms; "
                          << bytes.size() - done << " of " << bytes.size() << " bytes not written";
            return;
        } else {
            spin(1); // the line's buffer is full: let the program read
        }
    }
}

std::string PtyPair::readAvailable()
{
    std::string out;
    char buf[65536];
    while (true) {
        ssize_t n = ::read(master_, buf, sizeof buf);
        if (n <= 0)
            break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

std::string PtyPair::readExactly(std::size_t count, int timeoutMs)
{
    std::string out;
    waitUntil(
        [&] {
            out += readAvailable();
            return out.size() >= count;
        },
        timeoutMs);
    return out;
}

void PtyPair::closeMaster()
{
    if (master_ >= 0)
        ::close(master_);
    master_ = -1;
}
