// SPDX-License-Identifier: MIT
#pragma once

namespace velmaro {

// Where a session stands; the one answer to "is it active / connecting / closing?". It changes
// in one place only (Bridge::setState), which tells the window.
//   Idle       -> Active      Activate: serial port and endpoint open (a TCP client whose
//                             connection stands at once too)
//   Idle       -> Connecting  Activate in the TCP client role while the connection is pending
//   Connecting -> Active      the connect check finds the connection standing
//   Connecting -> Idle        the connect check fails, the connect fails at once, the device
//                             vanishes, or an error: everything closed again
//   Active     -> Closing     De-activate, the server closed the connection, the device
//                             vanished: the serial port writes out what it holds and closes,
//                             the network stays open for the close delay
//   Closing    -> Idle        the close delay is over: everything closed, footer written
//   any        -> Idle        an error inside Activate / De-activate: everything closed
// The activation button reads "De-activate" in Active and Closing.
enum class SessionState { Idle, Connecting, Active, Closing };

// Why a session ended without the operator.
enum class SessionEnd {
    ServerClosed, // the server closed the TCP client role's connection
    ServerNotReading, // the TCP client role's server took nothing in: its queue passed the bound
    DeviceVanished, // the serial device vanished, and is not waited for
};

} // namespace velmaro
