// SPDX-License-Identifier: MIT
#pragma once

// The silence that ends a serial packet: 3.5 character times at the configured baud, plus what
// the device adds to its delivery. A pseudo-terminal adds nothing. A native UART with a receive
// FIFO hands bytes over a trigger level's worth at a time, and the rest after the FIFO's time-out
// of 4 characters: a reply must not be split at those pauses. A USB serial
// adapter hands its received bytes over in bursts: an FTDI chip when its latency timer runs out
// (16 ms by default, settable in sysfs), other chips after a few milliseconds of their own; a
// reply must not be split at those pauses.

#include <cstdint>
#include <filesystem>
#include <string>

namespace velmaro {

enum class SerialDeviceKind { Native, PseudoTerminal, FtdiUsb, OtherUsb };

struct SerialDevice
{
    SerialDeviceKind kind = SerialDeviceKind::Native;
    int latencyTimerMs = 0; // FTDI: the latency timer as sysfs gives it
    int fifoTriggerBytes = 0; // a native UART's receive trigger level (rx_trig_bytes); 0: none
    // The characters cross a wire at the baud rate: a USB serial adapter, or a tty the system
    // knows a device behind (sysfs has its entry). Not a pseudo-terminal, nor a name nothing
    // tells more of.
    bool wire = false;
};

// A UART's receive FIFO hands the last bytes below its trigger level over after this many
// characters of silence.
inline constexpr int kFifoTimeoutCharacters = 4;

// Added to an FTDI adapter's latency timer: the USB frame and the host's scheduling.
inline constexpr std::int64_t kUsbMarginUs = 2000;
// What other USB serial adapters (CDC-ACM, CP210x, CH340, PL2303, ...) may pause inside a burst:
// the FTDI default, as nothing tells their own.
inline constexpr std::int64_t kOtherUsbAllowanceUs = 16000 + kUsbMarginUs;

// The packet gap in microseconds; a baud rate of 0 or less counts as 9600.
std::int64_t PacketGapUs(int baud, const SerialDevice &device);

// What kind of device a path names, from the system's own description of it: links (such as
// /dev/serial/by-id/...) are followed, pseudo-terminals live under /dev/pts or carry their device
// numbers wherever their devpts is mounted, and the tty's entry under `sysfs`/class/tty says
// whether it sits on USB and, for FTDI chips, the latency timer, and for a native UART its
// receive FIFO's trigger level.
SerialDevice IdentifySerialDevice(
    const std::string &path, const std::filesystem::path &sysfs = "/sys");

// The session log's line about the gap in effect, e.g.
// "Packet gap: 0.334 ms (pseudo-terminal: 3.5 characters at 115200 baud)".
std::string PacketGapLine(
    std::int64_t gapUs, int baud, const SerialDevice &device, bool overridden);

} // namespace velmaro
