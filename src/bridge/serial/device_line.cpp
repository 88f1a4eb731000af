// SPDX-License-Identifier: MIT
// The kernel's own termios (termios2) gives the baud rate as a number, also for a rate set
// outside the classic table; its header cannot share a file with <termios.h>.
#include "bridge/serial/device_line.h"

#if defined(__linux__)
#include <asm/termbits.h>
#include <sys/ioctl.h>
#endif

namespace velmaro {

std::optional<HeldLine> ReadDeviceLine(int fd)
{
#if defined(__linux__)
    struct termios2 tio = {};
    if (fd < 0 || ::ioctl(fd, TCGETS2, &tio) != 0)
        return std::nullopt;
    HeldLine held;
    held.settings.baud = tio.c_ospeed;
    switch (tio.c_cflag & CSIZE) {
    case CS5:
        held.settings.dataBits = 5;
        break;
    case CS6:
        held.settings.dataBits = 6;
        break;
    case CS7:
        held.settings.dataBits = 7;
        break;
    default:
        held.settings.dataBits = 8;
        break;
    }
    const bool odd = tio.c_cflag & PARODD;
    held.settings.parity = !(tio.c_cflag & PARENB) ? 'N'
        : (tio.c_cflag & CMSPAR)                   ? (odd ? 'M' : 'S')
                                                   : (odd ? 'O' : 'E');
    // One character assigned, not a literal: GCC 12's -Wrestrict misreads the literal's copy
    // under the sanitizers.
    held.settings.stopBits.assign(1, (tio.c_cflag & CSTOPB) ? '2' : '1');
    const bool hardware = tio.c_cflag & CRTSCTS;
    const bool software = (tio.c_iflag & IXON) && (tio.c_iflag & IXOFF);
    held.handshaking = hardware && software ? 3 : hardware ? 2 : software ? 1 : 0;
    return held;
#else
    (void)fd;
    return std::nullopt;
#endif
}

} // namespace velmaro
