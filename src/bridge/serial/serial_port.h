// SPDX-License-Identifier: MIT
#pragma once

// The serial port as the bridge uses it: a device name, line settings as text ("9600,N,8,1"),
// handshaking 0..3, open/close, all waiting bytes at once, ordered writes, the RTS/DTR outputs
// and the CTS/DSR/DCD inputs, and one event signal with the kinds below.

#include "bridge/framing/comm_events.h"

#include "codecs/codec_error.h"

#include <QObject>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace velmaro {

// The failures of the serial port, with their classic numbers. The catalogue is the one place
// a number is written.
enum class SerialErrorCode : int {
    PermissionDenied = 70,
    InvalidPropertyValue = 380,
    NotWhileOpen = 8000,
    InvalidPortNumber = 8002,
    PortAlreadyOpen = 8005, // the device exists but another program holds it
    InvalidByteSize = 8008,
    CannotSetCommState = 8015,
    PortNotOpen = 8018,
};

inline const char *Describe(SerialErrorCode code)
{
    switch (code) {
    case SerialErrorCode::PermissionDenied:
        return "Permission denied";
    case SerialErrorCode::InvalidPropertyValue:
        return "Invalid property value";
    case SerialErrorCode::NotWhileOpen:
        return "Operation not valid while the port is open";
    case SerialErrorCode::InvalidPortNumber:
        return "Invalid port number";
    case SerialErrorCode::PortAlreadyOpen:
        return "Port already open";
    case SerialErrorCode::InvalidByteSize:
        return "The specified byte size is invalid";
    case SerialErrorCode::CannotSetCommState:
        return "Could not set comm state";
    case SerialErrorCode::PortNotOpen:
        return "Operation valid only when the port is open";
    }
    return "Unknown error";
}

// A failed serial operation.
class SerialError : public ComponentError<SerialErrorCode>
{
public:
    using ComponentError::ComponentError;
};

struct LineLevels
{
    bool dsr = false;
    bool cts = false;
    bool dcd = false;
    bool dtr = false; // as last set
    bool rts = false; // as last set
};

// What can be learnt of a device without opening it.
enum class DevicePresence { Missing, Free, Held, Denied };

// Whether a device that vanished is there again: not yet (Away), it is (Back), or its name
// leads to another device now (Other: a pseudo-terminal number another program got, a ttyUSBn
// another adapter took).
enum class DeviceReturn { Away, Back, Other };

// The line settings of a port's settings text ("9600,N,8,1").
struct LineSettings
{
    std::uint32_t baud = 9600;
    char parity = 'N'; // N, O, E, M or S
    int dataBits = 8; // 5 to 8
    std::string stopBits = "1"; // "1", "1.5" or "2"

    std::string text() const
    {
        return std::to_string(baud) + "," + parity + "," + std::to_string(dataBits) + ","
            + stopBits;
    }
};

// The line settings and handshaking (0 none, 1 XON/XOFF, 2 RTS/CTS, 3 both) a port holds.
struct HeldLine
{
    LineSettings settings;
    int handshaking = 0;
};

// Takes a settings text apart; throws SerialError for one no port takes (8008 for 4 data bits,
// 380 for anything else).
LineSettings ParseLineSettings(const std::string &text);

class SerialPort : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    ~SerialPort() override = default;

    // A device name from the probe ("ttyUSB0") or a path ("/dev/pts/3"); set while closed.
    virtual void setCommPort(const std::string &name) = 0;
    virtual std::string commPort() const = 0;

    // "baud,parity letter,data bits,stop bits"; throws SerialError for a text it cannot take.
    virtual void setSettings(const std::string &settings) = 0;
    virtual std::string settings() const = 0;
    // 0 none, 1 XON/XOFF, 2 RTS/CTS, 3 RTS/CTS and XON/XOFF.
    virtual void setHandshaking(int mode) = 0;
    // What the open port holds, read back from the device: a device may keep other values than
    // those set without refusing them. Nothing where the port cannot tell (it holds what it was
    // given).
    virtual std::optional<HeldLine> held() const { return std::nullopt; }

    // Throws SerialError: 8005 when another program holds the device, 70 when the user may not
    // open it, 8002 when it does not exist.
    virtual void setPortOpen(bool open) = 0;
    virtual bool portOpen() const = 0;
    // Open and carrying data now (a remote port: once its connection stands).
    virtual bool ready() const { return portOpen(); }
    // Whether the device is there, free, held by another program (its lock file names a live
    // process) or closed to this user, learnt without opening it.
    virtual DevicePresence presence(const std::string &name) const = 0;
    // While the device the port last opened is away: whether it is back. For Other, `other`
    // says in words what is there now (in brackets) and what is waited for. Nothing is opened.
    virtual DeviceReturn lookForDevice(std::string &other)
    {
        (void)other;
        return presence(commPort()) == DevicePresence::Missing ? DeviceReturn::Away
                                                               : DeviceReturn::Back;
    }
    // Opens the device lookForDevice found back, with the settings the port holds; throws as
    // setPortOpen does (also when the device changed between the look and the open).
    virtual void reopenDevice() { setPortOpen(true); }

    // Every waiting byte (NUL kept); empty when nothing waits.
    virtual std::string input() = 0;
    // Queues the bytes for the line, in order. Throws SerialError when the port is closed.
    virtual void output(std::string_view bytes) = 0;
    // Bytes written but not yet on the line.
    virtual std::int64_t bytesToWrite() const = 0;
    // Bytes that were still queued when the port last closed (closed early, or the device
    // vanished): they never reached the line.
    virtual std::int64_t unwrittenAtClose() const = 0;

    // Whether holding the input back slows the device down instead of losing its bytes: flow
    // control is on, or the device waits by itself (a pseudo-terminal's writer blocks, a USB
    // CDC-ACM device and a remote port are held back by their links' own flow control).
    virtual bool carriesBackpressure() const { return false; }
    // While paused the port reads nothing more from the device (what it read already waits) and
    // raises no receive event; on resume it raises one for what waits. Closing ends a pause.
    virtual void setInputPaused(bool paused) { (void)paused; }

    // A break on the transmit line while on (ignored where the device takes none).
    virtual void setBreak(bool on) = 0;
    // Drops what the port holds: bytes received but not read, bytes queued but not sent.
    virtual void purge(bool received, bool unsent) = 0;
    virtual void setRTSEnable(bool on) = 0;
    virtual bool rtsEnable() const = 0;
    virtual void setDTREnable(bool on) = 0;
    virtual bool dtrEnable() const = 0;
    virtual bool ctsHolding() const = 0;
    virtual bool dsrHolding() const = 0;
    virtual bool cdHolding() const = 0;

    LineLevels lineLevels() const
    {
        return LineLevels {dsrHolding(), ctsHolding(), cdHolding(), dtrEnable(), rtsEnable()};
    }

signals:
    // Raised on the event loop: receive for arriving bytes, 3..6 for modem-input changes.
    void onComm(int commEvent);
    // The device vanished under an open port (adapter pulled, far end of a pseudo-terminal
    // closed). The port is already closed when this is raised.
    void deviceLost(const QString &reason);
    // Some of the queued output went onto the line.
    void bytesWritten();
};

} // namespace velmaro
