// SPDX-License-Identifier: MIT
#pragma once

// The serial line as network peers see it: its settings, and the narrow set of things a peer may
// do to it. The RFC 2217 server works through this interface alone.

#include "bridge/serial/serial_port.h"

#include <string>

namespace velmaro {

// The serial line's parameters as a session set them (RFC 2217 clients change them).
struct SerialLine : LineSettings
{
    int handshaking = 0; // 0 none, 1 XON/XOFF, 2 RTS/CTS, 3 both
    bool breakOn = false;
};

// What a network peer may do to the serial line.
class LineControl
{
public:
    // How long a break lasts that a peer asks for without saying how long (Telnet's BRK).
    static constexpr int kTimedBreakMs = 250;

    virtual ~LineControl() = default;
    // As the port holds it (read back from the device where it can tell), since the session set
    // it and peers changed it.
    virtual const SerialLine &line() const = 0;
    // Puts new settings and handshaking on the port. Empty on success: line() then says what the
    // port holds, which may differ from what was asked (a pseudo-terminal keeps 8 data bits).
    // Else the port's refusal text, and the old settings stay on the port and in line().
    virtual std::string setLine(const SerialLine &line) = 0;
    virtual bool rts() const = 0;
    virtual bool dtr() const = 0;
    virtual void setRts(bool on) = 0;
    virtual void setDtr(bool on) = 0;
    virtual void setBreak(bool on) = 0; // also records it in line().breakOn
    // A break of kTimedBreakMs; then the line is as line().breakOn says.
    virtual void sendBreak() = 0;
    virtual void purge(bool received, bool unsent) = 0;
    // The inputs now: the rfc2217::Cts | Dsr | Dcd bits.
    virtual unsigned char modemLevels() const = 0;
};

} // namespace velmaro
