// SPDX-License-Identifier: MIT
#pragma once

// A pseudo-terminal pair standing in for a serial line: the program opens the device path, the
// test reads and writes the other end.

#include "support/pseudo_terminal.h"

#include <string>

class PtyPair
{
public:
    PtyPair() = default;
    PtyPair(const PtyPair &) = delete;
    PtyPair &operator=(const PtyPair &) = delete;

    // The device path the program opens: a link of the pair's own (never "/dev/pts/N").
    const std::string &device() const { return line_.device(); }

    // Writes to the device side's input; a failure of the test when the program reads none of
    // it for kStallMs.
    static constexpr int kStallMs = 30000;
    void write(const std::string &bytes);
    // Whatever the program wrote so far (non-blocking).
    std::string readAvailable();
    // Reads until count bytes arrived or the time is up; turns the Qt event loop meanwhile.
    std::string readExactly(std::size_t count, int timeoutMs = 5000);
    // The far end's descriptor (non-blocking), for peers that do their own I/O on it.
    int masterFd() const { return line_.master(); }
    // The device side's descriptor held open here: its line settings are the program's.
    int slaveFd() const { return line_.slave(); }
    // Closes the far end: the device vanishes for the program.
    void closeMaster() { line_.closeMaster(); }

private:
    velmaro::PseudoTerminal line_ {velmaro::PseudoTerminal::Master::NonBlocking};
};
