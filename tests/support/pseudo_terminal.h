// SPDX-License-Identifier: MIT
#pragma once

// A raw pseudo-terminal pair standing in for a serial line: a program opens device(), the test
// or benchmark works on master(). The device side stays open here too, so that the line does not
// hang up while a program closes and reopens it. The tests' PtyPair and the benchmarks use it.

#include <fcntl.h>
#include <pty.h>
#include <stdexcept>
#include <string>
#include <termios.h>
#include <unistd.h>

namespace velmaro {

class PseudoTerminal
{
public:
    enum class Master { Blocking, NonBlocking };

    explicit PseudoTerminal(Master mode = Master::Blocking)
    {
        char name[256] = {};
        termios raw {};
        cfmakeraw(&raw);
        if (openpty(&master_, &slave_, name, &raw, nullptr) != 0)
            throw std::runtime_error("openpty failed");
        device_ = name;
        if (mode == Master::NonBlocking)
            fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    }
    ~PseudoTerminal()
    {
        closeMaster();
        ::close(slave_);
    }
    PseudoTerminal(const PseudoTerminal &) = delete;
    PseudoTerminal &operator=(const PseudoTerminal &) = delete;

    // The device path a program opens ("/dev/pts/N").
    const std::string &device() const { return device_; }
    int master() const { return master_; }
    int slave() const { return slave_; }
    // The device vanishes for the program.
    void closeMaster()
    {
        if (master_ >= 0)
            ::close(master_);
        master_ = -1;
    }

private:
    int master_ = -1;
    int slave_ = -1;
    std::string device_;
};

} // namespace velmaro
