// SPDX-License-Identifier: MIT
#pragma once

// A TCP connection: one this program makes (the TCP client role) or one a listener accepted (a
// client of the TCP server role), with TLS when asked for.

#include "bridge/net/socket.h"

class QTcpSocket;

namespace velmaro {

class TcpListener;

class TcpConnection : public Socket
{
    Q_OBJECT
public:
    explicit TcpConnection(QObject *parent = nullptr);
    ~TcpConnection() override;

    Protocol protocol() const override { return Tcp; }
    int state() const override;
    std::int32_t localPort() const override;

    // For the next Connect.
    void setTls(const TlsSettings &tls) { tls_ = tls; }
    // Starts a connection to the remote host and port and returns at once in state Connecting.
    void Connect();
    // Takes over the listener's oldest pending connection: state Connected.
    void Accept(TcpListener &listener);

    void SendData(std::string_view bytes) override;
    std::string GetData() override;
    // A graceful close that still delivers what was queued (for at most kLingerMs).
    void Close() override;
    // Back to Closed at once with a reset, dropping whatever was queued.
    void Abort();
    std::int64_t pendingInput() const override;
    std::int64_t bytesToWrite() const override;

private:
    void adopt(QTcpSocket *socket);

    TlsSettings tls_;
    QTcpSocket *tcp_ = nullptr;
    bool encrypted_ = false; // the connection speaks TLS: every byte goes through Qt
    bool peerClosed_ = false;
    bool error_ = false;
};

} // namespace velmaro
