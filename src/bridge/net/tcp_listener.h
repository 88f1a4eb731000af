// SPDX-License-Identifier: MIT
#pragma once

// A TCP listener (with TLS when a certificate is set). Peers the filter refuses are closed
// unseen, before any TLS byte; running out of descriptors pauses accepting instead of spinning.

#include "bridge/net/socket.h"

#include <deque>
#include <functional>

class QTcpServer;
class QTcpSocket;

namespace velmaro {

class TcpListener : public Socket
{
    Q_OBJECT
public:
    explicit TcpListener(QObject *parent = nullptr);
    ~TcpListener() override;

    Protocol protocol() const override { return Tcp; }
    int state() const override;
    std::int32_t localPort() const override;
    std::string boundAddress() const override;

    void setLocalPort(std::int32_t port) { localPort_ = port; }
    // "" for every IPv4 address, "::" for both families, or one address of the machine.
    void setBindAddress(const std::string &address) { bindAddress_ = address; }
    // For the next Listen.
    void setTls(const TlsSettings &tls) { tls_ = tls; }
    // Decides which peers are accepted (empty: every peer). A refused connection is closed at
    // once, before it is seen: PeerRefused tells which address it came from.
    void setPeerFilter(std::function<bool(const QHostAddress &)> allowed)
    {
        allowed_ = std::move(allowed);
    }

    // Listens on the local port: state Listening. Throws SocketError.
    void Listen();
    void Close() override;
    // The oldest connection waiting to be taken (ConnectionRequest said it came), or null.
    QTcpSocket *takePending();
    // Closes the oldest pending connection unseen (a client beyond the limit); its address:port.
    std::string RefusePending();
    // After AcceptPaused: tries to accept again.
    void ResumeAccepting();

private:
    bool descriptorsToSpare() const;
    void takeConnections();

    std::int32_t localPort_ = 0;
    std::string bindAddress_;
    TlsSettings tls_;
    bool error_ = false;
    QTcpServer *server_ = nullptr;
    std::deque<QTcpSocket *> pending_; // accepted by the listener, not yet taken
    std::function<bool(const QHostAddress &)> allowed_;
};

} // namespace velmaro
