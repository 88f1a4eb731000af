// SPDX-License-Identifier: MIT
#pragma once

// A network endpoint as the bridge uses it: TCP client, TCP listener, accepted TCP connection or
// bound UDP socket, with the numbered states below. Payloads pass unchanged.

#include "codecs/codec_error.h"

#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QSslConfiguration>

#include <cstdint>
#include <deque>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

class QTcpServer;
class QTcpSocket;
class QUdpSocket;

namespace velmaro {

// The failures of the network endpoints, with the classic numbers of the sockets library. The
// catalogue is the one place a number is written.
enum class SocketErrorCode : int {
    TypeMismatch = 13, // a port text that is not a number
    InvalidPropertyValue = 380,
    PermissionDenied = 10013, // e.g. a port below 1024
    MessageTooLong = 10040,
    AddressInUse = 10048,
    AddressNotAvailable = 10049,
    NetworkDown = 10050,
    NetworkUnreachable = 10051,
    ConnectionReset = 10054,
    ConnectionRefused = 10061,
    WrongState = 40006, // wrong protocol or connection state for the request
};

inline const char *Describe(SocketErrorCode code)
{
    switch (code) {
    case SocketErrorCode::TypeMismatch:
        return "Type mismatch";
    case SocketErrorCode::InvalidPropertyValue:
        return "Invalid property value";
    case SocketErrorCode::PermissionDenied:
        return "Permission denied";
    case SocketErrorCode::MessageTooLong:
        return "Message too long";
    case SocketErrorCode::AddressInUse:
        return "Address in use";
    case SocketErrorCode::AddressNotAvailable:
        return "Address not available";
    case SocketErrorCode::NetworkDown:
        return "Network is down";
    case SocketErrorCode::NetworkUnreachable:
        return "Network is unreachable";
    case SocketErrorCode::ConnectionReset:
        return "Connection reset by peer";
    case SocketErrorCode::ConnectionRefused:
        return "Connection refused";
    case SocketErrorCode::WrongState:
        return "Wrong protocol or connection state for the requested transaction or request";
    }
    return "Unknown error";
}

// A failed socket operation.
// TLS for a TCP listener (certificate and key; with a CA, clients must show a certificate it
// signed) or a TCP connection (the server's certificate checked against the CA, or against the
// system's when none is given). Off when `enabled` is false.
struct TlsSettings
{
    bool enabled = false;
    std::string certificateFile;
    std::string keyFile;
    std::string caFile;
};

// An IPv4 peer of a socket that listens on both families ("::ffff:10.0.0.5") as the IPv4
// address it is; other addresses as they are.
QHostAddress PlainAddress(const QHostAddress &address);

class SocketError : public ComponentError<SocketErrorCode>
{
public:
    using ComponentError::ComponentError;
};

class Socket : public QObject
{
    Q_OBJECT
public:
    enum Protocol { Tcp = 0, Udp = 1 };
    enum State : int {
        Closed = 0,
        Open = 1,
        Listening = 2,
        ConnectionPending = 3,
        ResolvingHost = 4,
        HostResolved = 5,
        Connecting = 6,
        Connected = 7,
        Closing = 8,
        Error = 9,
    };

    explicit Socket(QObject *parent = nullptr);
    ~Socket() override;

    void setProtocol(Protocol p) { protocol_ = p; }
    Protocol protocol() const { return protocol_; }
    void setRemoteHost(const std::string &host) { remoteHost_ = host; }
    std::string remoteHost() const { return remoteHost_; }
    void setRemotePort(std::int32_t port) { remotePort_ = port; }
    std::int32_t remotePort() const { return remotePort_; }
    void setLocalPort(std::int32_t port) { localPort_ = port; }
    // The address Listen and Bind use: empty for every IPv4 address, "::" for every address of
    // both families, or one address of the machine.
    void setBindAddress(const std::string &address) { bindAddress_ = address; }
    // For the next Listen or Connect (TCP only).
    void setTls(const TlsSettings &tls) { tls_ = tls; }
    // The address a listening or bound socket has ("0.0.0.0", "::", "127.0.0.1").
    std::string boundAddress() const;
    // The port in use: bound, listening or the local end of a connection.
    std::int32_t localPort() const;
    // A UDP socket knows where to send: a remote host was set, or a datagram has arrived.
    bool hasDestination() const { return !remoteHost_.empty() || haveSender_; }
    // The peer of an accepted connection or of the last datagram taken.
    std::string remoteHostIP() const { return remoteHostIP_; }

    int state() const;

    // The first non-loopback IPv4 address of the machine, else 127.0.0.1.
    static std::string LocalIP();

    // Starts a TCP connection and returns at once in state Connecting.
    void Connect();
    // TCP listener on the local port: state Listening. Throws SocketError.
    void Listen();
    // UDP socket on the port given as text: state Open. Throws SocketError.
    void Bind(const std::string &port);
    // Takes over the listener's oldest pending connection: state Connected.
    void Accept(Socket &listener);
    // Queues bytes for the peer; throws SocketError when it cannot send.
    void SendData(std::string_view bytes);
    // Everything received so far (TCP), or the next datagram (UDP).
    std::string GetData();
    // Back to Closed; a local close raises no event. A TCP connection still delivers what was
    // queued for it (for at most kLingerMs).
    void Close();
    // Back to Closed at once, dropping whatever was queued.
    void Abort();

    // How long a closed connection may still deliver what was queued for it.
    static constexpr int kLingerMs = 5000;
    // What a TCP socket takes in from the system before it is read: beyond it the data waits in
    // the system and TCP's flow control holds the sender back.
    static constexpr qint64 kReadBufferBytes = 256 * 1024;
    // Connections the system may hold for the listener before it takes them.
    static constexpr int kListenBacklog = 1024;
    // A listener stops accepting while fewer descriptors than this are free: the serial port,
    // timers and log need theirs too.
    static constexpr int kSpareDescriptors = 8;
    // Datagrams kept until they are taken; later ones are dropped while the queue is full.
    static constexpr std::size_t kMaxQueuedDatagrams = 1024;

    // Decides which peers a listener accepts and a bound UDP socket hears (empty: every peer).
    // A refused TCP connection is closed at once, a refused datagram dropped, before either is
    // seen: PeerRefused tells which address it came from.
    void setPeerFilter(std::function<bool(const QHostAddress &)> allowed)
    {
        allowed_ = std::move(allowed);
    }
    // Closes the oldest pending connection unseen (a client beyond the limit); its address:port.
    std::string RefusePending();
    // After AcceptPaused: tries to accept again.
    void ResumeAccepting();

    // Bytes (TCP) or datagrams (UDP) waiting to be taken with GetData.
    std::int64_t pendingInput() const;

    // Bytes queued for a TCP peer and not yet handed to the system.
    std::int64_t bytesToWrite() const;

signals:
    void DataArrival(std::int64_t bytes);
    void ConnectionRequest();
    // The peer closed; state() reads Closing until Close() is called.
    void PeerClosed();
    void PeerRefused(const QString &address);
    // The listener could not accept: the process (or the system) has no descriptor free. It
    // takes no connection until ResumeAccepting; they wait in the system's queue meanwhile.
    void AcceptPaused(const QString &reason);
    // A TLS handshake with a peer failed (no certificate, a wrong one, no TLS at all).
    void TlsFailed(const QString &peer, const QString &reason);

private:
    QHostAddress bindHostAddress() const;
    bool descriptorsToSpare() const;
    QSslConfiguration tlsConfiguration(bool server) const;
    void takeConnections();
    void adoptTcp(QTcpSocket *socket);
    void onTcpDisconnected();
    void onUdpReadyRead();
    void fail(SocketErrorCode code, const std::string &detail);

    Protocol protocol_ = Tcp;
    std::string remoteHost_;
    std::int32_t remotePort_ = 0;
    std::int32_t localPort_ = 0;
    std::string bindAddress_;
    TlsSettings tls_;
    bool encrypted_ = false; // the connection speaks TLS: every byte goes through Qt
    std::string remoteHostIP_;
    bool peerClosed_ = false;
    bool error_ = false;

    QTcpSocket *tcp_ = nullptr;
    QTcpServer *server_ = nullptr;
    QUdpSocket *udp_ = nullptr;
    std::deque<QTcpSocket *> pending_; // accepted by the listener, not yet taken

    struct Datagram
    {
        std::string data;
        std::string host;
        std::int32_t port;
    };
    std::deque<Datagram> datagrams_;
    std::function<bool(const QHostAddress &)> allowed_;
    std::string lastSenderHost_;
    std::int32_t lastSenderPort_ = 0;
    bool haveSender_ = false;
};

} // namespace velmaro
