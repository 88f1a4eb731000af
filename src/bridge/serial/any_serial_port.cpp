// SPDX-License-Identifier: MIT
#include "bridge/serial/any_serial_port.h"

namespace velmaro {

// Each relay checks port() at the moment the signal arrives, not when it is connected, so
// switching between local_ and remote_ through setCommPort redirects the signals without
// connecting anything again.
AnySerialPort::AnySerialPort(QObject *parent)
    : SerialPort(parent)
{
    // Only the port in use speaks; the other is closed.
    for (SerialPort *inner :
        {static_cast<SerialPort *>(&local_), static_cast<SerialPort *>(&remote_)}) {
        connect(inner, &SerialPort::onComm, this, [this, inner](int kind) {
            if (&port() == inner)
                emit onComm(kind);
        });
        connect(inner, &SerialPort::deviceLost, this, [this, inner](const QString &reason) {
            if (&port() == inner)
                emit deviceLost(reason);
        });
        connect(inner, &SerialPort::bytesWritten, this, [this, inner] {
            if (&port() == inner)
                emit bytesWritten();
        });
    }
}

void AnySerialPort::setCommPort(const std::string &name)
{
    // Only the port in use is asked whether it is open, so the choice can change only while that
    // port is closed.
    if (port().portOpen())
        throw SerialError(SerialErrorCode::NotWhileOpen);
    // The choice is made before the name is passed on, so the name reaches the port that will
    // serve it.
    remoteChosen_ = Rfc2217Port::IsRemote(name);
    port().setCommPort(name);
}

} // namespace velmaro
