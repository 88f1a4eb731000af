// SPDX-License-Identifier: MIT
#pragma once

// The line settings and flow control a terminal device holds, read from the system. A device
// may keep other values than those it was given without failing the call that gave them: a
// pseudo-terminal keeps 8 data bits and no parity whatever it is told.

#include "bridge/serial/serial_port.h"

#include <optional>

namespace velmaro {

// What the open terminal device `fd` holds (baud rates outside the classic table included), or
// nothing where the system cannot tell.
std::optional<HeldLine> ReadDeviceLine(int fd);

} // namespace velmaro
