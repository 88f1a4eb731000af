// SPDX-License-Identifier: MIT
#pragma once

// How the engine reaches the operator. Every program has a Console: the traffic log and message
// boxes (the services print them). A window also has a SessionView: the lamps, the status panels
// and the settings controls, told in the engine's coarse terms (the session stands, bytes go to
// the serial line, ...); the window decides what each looks like. Tests record both.

#include "bridge/framing/log_lines.h"
#include "bridge/serial/serial_port.h"
#include "codecs/codec_error.h"

#include <string>
#include <string_view>

namespace velmaro {

// How much a log line matters to whoever watches a service: the journal's priorities. Traffic
// and the session's own course are Info; what an operator should look at is Notice (things
// going back to normal: a device back, accepting again) or Warning (a device lost, a peer
// refused or dropped, a Modbus device silent, bytes lost).
enum class LogPriority { Warning = 4, Notice = 5, Info = 6 };

class Console
{
public:
    virtual ~Console() = default;

    // Traffic log: appends at the end.
    virtual void AppendLog(std::string_view text) = 0;
    // A line of data in the given notation (DataLine); a console may render it in place.
    virtual void AppendDataLine(
        std::string_view stamp, std::string_view tag, std::string_view bytes, DataNotation notation)
    {
        AppendLog(DataLine(stamp, tag, bytes, notation));
    }
    // An event of the session, logged like traffic; a service gives the line its priority.
    virtual void AppendEvent(LogPriority priority, std::string_view text)
    {
        (void)priority;
        AppendLog(text);
    }
    // The operator: a message box (the services print it).
    virtual void ShowMessage(const Notice &notice) = 0;
};

// The status pictures of panels 2 and 5.
enum class StatusPicture { Closed = 1, Ready = 2, Busy = 3 };

inline constexpr int kLedCount = 8;
enum Led : int { LedRx = 0, LedTx, LedDsr, LedCts, LedDcd, LedRi, LedDtr, LedRts };

class SessionView
{
public:
    virtual ~SessionView() = default;

    // What the traffic does now.
    enum class Traffic {
        FromSerial, // bytes from the serial line are on their way to the network
        FromSerialDone, // ... and gone
        ToSerial, // bytes from the network are on their way to the serial line
        ToSerialDone, // ... and written
        CommandToSerial, // the packet sender's bytes went to the serial line
        CommandToNetwork, // ... to the network
        DeviceAway, // the serial device vanished; the session waits for it
        DeviceBack, // ... it is back
        AllOff, // the session ended: every lamp dark
    };

    // The session stands (Active or Closing) or not: the activation button's caption, and the
    // settings controls, locked while it stands.
    virtual void ShowSessionActive(bool active) = 0;
    virtual void ApplyOperatingMode(bool isBridging) = 0;
    virtual void ShowComPortState(bool open) = 0;
    virtual void ShowSocketState(bool open, int state) = 0;
    virtual void RefreshLineLeds(const LineLevels &levels) = 0;
    virtual void ShowTraffic(Traffic traffic) = 0;
    // The local end: "address:port", and with the TCP server the clients connected " [n]".
    virtual void SetLocalPanel(std::string_view text) = 0;
    // A network client changed the line settings: "19200,E,7,1" and the flow.
    virtual void ShowLineSettings(std::string_view lineSettings, std::string_view flow) = 0;
    // A session starts with a clear log (Options: clear the log on open).
    virtual void ClearLog() = 0;
    // The address the operator gave is not an IP address.
    virtual void FocusAddressBox() = 0;
};

} // namespace velmaro
