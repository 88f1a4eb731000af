// SPDX-License-Identifier: MIT
#pragma once

// A TCP listener (with TLS when a certificate is set). Every connection is admitted or refused
// the moment it is accepted, before any TLS byte; TLS handshakes run here, bounded in number (in
// all and per peer address) and in time, and a connection is handed on only once encrypted.
// Running out of descriptors pauses accepting instead of spinning.

#include "bridge/net/socket.h"

#include <deque>
#include <functional>
#include <optional>
#include <vector>

class QSslSocket;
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
    // New keys for a listener that listens already: the connections accepted from now on use
    // them. Throws SocketError when they cannot be used (the keys in use stay).
    void changeTls(const TlsSettings &tls);
    void setHandshakeTimeout(int ms) { handshakeTimeoutMs_ = ms; }
    // Decides, for each connection just accepted, whether it is taken (empty: every one). It is
    // given the peer as "address:port" too, for what it logs. A refused connection is closed at
    // once, unseen.
    void setAdmission(std::function<bool(const QHostAddress &, const std::string &peer)> admit)
    {
        admit_ = std::move(admit);
    }
    // TLS handshakes under way.
    int handshakes() const { return static_cast<int>(handshakes_.size()); }

    // Listens on the local port: state Listening. Throws SocketError.
    void Listen();
    void Close() override;
    // The oldest connection waiting to be taken (ConnectionRequest said it came), or null.
    QTcpSocket *takePending();
    // After AcceptPaused: tries to accept again.
    void ResumeAccepting();

    // Handshakes under way at most, in all and from one address: past either the oldest is
    // given up, so that connections that never finish cannot keep the port from new ones.
    static constexpr int kMaxHandshakes = 256;
    static constexpr int kMaxHandshakesPerAddress = 16;

private:
    class TlsAcceptor;
    struct Handshake
    {
        QSslSocket *socket;
        QHostAddress address;
        std::string peer; // address:port, kept for the log after the socket forgot it
    };

    bool descriptorsToSpare() const;
    void takeConnections();
    // An admitted TLS connection: its handshake starts.
    void startHandshake(QSslSocket *socket, const QHostAddress &address, const std::string &peer);
    void handshakeDone(QSslSocket *socket);
    // Forgets the handshake, closes its socket and says why (once).
    void handshakeFailed(QSslSocket *socket, const QString &why);
    // Hands an accepted (and encrypted) connection on: ConnectionRequest.
    void hand(QTcpSocket *socket);

    std::int32_t localPort_ = 0;
    std::string bindAddress_;
    TlsSettings tls_;
    // Made only when TLS is on: a configuration loads the TLS library, which a plain listener
    // does without.
    std::optional<QSslConfiguration> tlsConfiguration_;
    int handshakeTimeoutMs_ = 3000;
    bool error_ = false;
    QTcpServer *server_ = nullptr;
    std::deque<QTcpSocket *> pending_; // accepted by the listener, not yet taken
    std::vector<Handshake> handshakes_; // oldest first
    std::function<bool(const QHostAddress &, const std::string &)> admit_;
};

} // namespace velmaro
