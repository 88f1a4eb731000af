// SPDX-License-Identifier: MIT
#pragma once

// Kinds of the serial port's event: receive for arriving bytes, 3..6 for modem-input changes.

namespace velmaro {

enum CommEventKind : int {
    ComEvSend = 1,
    ComEvReceive = 2,
    ComEvCTS = 3,
    ComEvDSR = 4,
    ComEvCD = 5,
    ComEvRing = 6,
};

} // namespace velmaro
