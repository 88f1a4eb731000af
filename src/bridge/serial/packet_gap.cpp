// SPDX-License-Identifier: MIT
#include "bridge/serial/packet_gap.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <system_error>

#if defined(__linux__)
#include <sys/stat.h>
#include <sys/sysmacros.h>
#endif

namespace velmaro {

namespace fs = std::filesystem;

namespace {

// `count` characters of 11 bits (start, 8 data, parity, stop), in whole microseconds.
std::int64_t characterTimesUs(int baud, double count = 3.5)
{
    // Rounds up, so the gap is never shorter than the character times: at 115200 baud, 3.5 × 11 ×
    // 1e6 / 115200 = 334.2, giving 335 µs; at 9600 baud it gives 4011 µs.
    return static_cast<std::int64_t>(std::ceil(count * 11 * 1e6 / (baud > 0 ? baud : 9600)));
}

bool startsWith(const std::string &s, const char *prefix)
{
    // rfind starting at position 0 can only match at the very start, so this is a prefix test that
    // never scans the rest of the string.
    return s.rfind(prefix, 0) == 0;
}

// The far side of a pseudo-terminal pair, wherever its devpts is mounted (a container's own, a
// program's private instance): Unix98 pseudo-terminals have the majors 136 to 143.
bool pseudoTerminalNode(const std::string &path)
{
#if defined(__linux__)
    struct stat st = {};
    // stat follows links, so a by-id or other link to a pseudo-terminal slave is recognised by the
    // node it leads to, whatever directory that node sits in.
    return ::stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode) && major(st.st_rdev) >= 136
        && major(st.st_rdev) <= 143;
#else
    (void)path;
    return false;
#endif
}

} // namespace

std::int64_t PacketGapUs(int baud, const SerialDevice &device)
{
    // The 3.5-character base. Pseudo-terminals and native ports without a known trigger level get
    // only this.
    const std::int64_t characters = characterTimesUs(baud);
    switch (device.kind) {
    case SerialDeviceKind::FtdiUsb:
        // Example: 9600 baud with the default 16 ms latency timer gives 4011 + 16000 + 2000 =
        // 22011 µs.
        return characters + std::int64_t {device.latencyTimerMs} * 1000 + kUsbMarginUs;
    case SerialDeviceKind::OtherUsb:
        return characters + kOtherUsbAllowanceUs;
    case SerialDeviceKind::Native:
        // The trigger level and the FIFO time-out are counted as characters inside the one rounded
        // product. A trigger of 8 at 115200 baud gives 3.5 + 8 + 4 = 15.5 characters, so 15.5 × 11
        // × 1e6 / 115200 = 1480.03, giving 1481 µs.
        if (device.fifoTriggerBytes > 0)
            return characterTimesUs(baud, 3.5 + device.fifoTriggerBytes + kFifoTimeoutCharacters);
        break;
    case SerialDeviceKind::PseudoTerminal:
        break;
    }
    return characters;
}

SerialDevice IdentifySerialDevice(const std::string &path, const fs::path &sysfs)
{
    std::error_code ec;
    // canonical fails when the path does not exist or cannot be resolved; the path as given is
    // then used for every test below.
    fs::path device = fs::canonical(path, ec);
    if (ec)
        device = path;
    const std::string full = device.string();
    // /dev/ptmx is the master side, and it counts as a pseudo-terminal too.
    if (startsWith(full, "/dev/pts/") || full == "/dev/ptmx" || pseudoTerminalNode(full))
        return {SerialDeviceKind::PseudoTerminal, 0};

    const std::string name = device.filename().string();
    const fs::path entry = sysfs / "class" / "tty" / name / "device";
    int latency = -1;
    // Only a tty whose sysfs device directory has a readable, non-negative latency_timer becomes
    // FtdiUsb. The aggregate fields are, in order, kind, latencyTimerMs, fifoTriggerBytes and
    // wire.
    if (std::ifstream in(entry / "latency_timer"); in >> latency && latency >= 0)
        return {SerialDeviceKind::FtdiUsb, latency, 0, true};
    const std::string where = fs::canonical(entry, ec).string();
    // Without a resolvable sysfs device entry the system knows no device behind the tty, so a
    // Native result then has wire false.
    const bool known = !ec;
    const bool usb = startsWith(name, "ttyUSB") || startsWith(name, "ttyACM")
        || (known && where.find("/usb") != std::string::npos);
    if (usb)
        return {SerialDeviceKind::OtherUsb, 0, 0, true};
    int trigger = 0;
    // A missing or unreadable rx_trig_bytes means no trigger level, and a negative one is clamped
    // to 0 on return.
    if (std::ifstream in(sysfs / "class" / "tty" / name / "rx_trig_bytes"); !(in >> trigger))
        trigger = 0;
    return {SerialDeviceKind::Native, 0, std::max(trigger, 0), known};
}

std::string PacketGapLine(std::int64_t gapUs, int baud, const SerialDevice &device, bool overridden)
{
    char gap[32];
    // The microseconds are shown as milliseconds with three decimals, so 1481 prints as "1.481
    // ms".
    std::snprintf(gap, sizeof gap, "%.3f ms", gapUs / 1000.0);
    std::string why;
    // With an override only the setting's name is given, since the device and baud played no part
    // in the gap.
    if (overridden) {
        why = "packet_gap_ms";
    } else {
        const std::string characters
            = "3.5 characters at " + std::to_string(baud > 0 ? baud : 9600) + " baud";
        switch (device.kind) {
        case SerialDeviceKind::PseudoTerminal:
            why = "pseudo-terminal: " + characters;
            break;
        case SerialDeviceKind::Native:
            why = "serial port: " + characters;
            if (device.fifoTriggerBytes > 0)
                why += " + " + std::to_string(device.fifoTriggerBytes + kFifoTimeoutCharacters)
                    + " characters for its receive FIFO (trigger level "
                    + std::to_string(device.fifoTriggerBytes) + ")";
            break;
        case SerialDeviceKind::FtdiUsb:
            why = "FTDI USB adapter: " + characters + " + latency timer "
                + std::to_string(device.latencyTimerMs) + " ms + 2 ms";
            break;
        case SerialDeviceKind::OtherUsb:
            why = "USB adapter: " + characters + " + 18 ms for its burst delivery";
            break;
        }
    }
    // Ends in CR LF, as a complete session-log line.
    return std::string("Packet gap: ") + gap + " (" + why + ")\r\n";
}

} // namespace velmaro
