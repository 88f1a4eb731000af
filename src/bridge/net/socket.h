// SPDX-License-Identifier: MIT
#pragma once

// The socket component's contract: the numbered states below, the peer's address, sending and
// taking data, closing. Three kinds implement it: a TCP connection (made or accepted,
// tcp_connection.h), a TCP listener (tcp_listener.h) and a bound UDP socket (udp_socket.h).
// Payloads pass unchanged.

#include "codecs/codec_error.h"

#include <QAbstractSocket>
#include <QHostAddress>
#include <QObject>
#include <QSslConfiguration>

#include <cstdint>
#include <deque>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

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

// A failed socket operation.
class SocketError : public ComponentError<SocketErrorCode>
{
public:
    using ComponentError::ComponentError;
};

// Qt's socket errors in the catalogue.
SocketErrorCode ErrorCodeOf(QAbstractSocket::SocketError error);
// The address Listen and Bind use: empty for every IPv4 address, "::" for every address of both
// families, or one address of the machine. Throws SocketError for anything else.
QHostAddress BindHostAddress(const std::string &address);

// A bound address as listen= writes it: "::" for every address of both families.
std::string BoundAddressText(const QHostAddress &address);

// The TLS configuration of a listener (`server`) or of a connection; throws SocketError when a
// file cannot be read or holds no certificate or key.
QSslConfiguration TlsConfiguration(const TlsSettings &tls, bool server);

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

    virtual Protocol protocol() const = 0;
    virtual int state() const = 0;
    // The port in use: bound, listening or the local end of a connection.
    virtual std::int32_t localPort() const = 0;
    // The address a listening or bound socket has ("0.0.0.0", "::", "127.0.0.1").
    virtual std::string boundAddress() const { return {}; }

    void setRemoteHost(const std::string &host) { remoteHost_ = host; }
    std::string remoteHost() const { return remoteHost_; }
    void setRemotePort(std::int32_t port) { remotePort_ = port; }
    std::int32_t remotePort() const { return remotePort_; }
    // The peer of an accepted connection or of the last datagram taken.
    std::string remoteHostIP() const { return remoteHostIP_; }

    // Queues bytes for the peer; throws SocketError when it cannot send.
    virtual void SendData(std::string_view bytes);
    // Everything received so far (TCP), or the next datagram (UDP).
    virtual std::string GetData() { return {}; }
    // Back to Closed; a local close raises no event.
    virtual void Close() = 0;
    // Bytes (TCP) or datagrams (UDP) waiting to be taken with GetData.
    virtual std::int64_t pendingInput() const { return 0; }
    // Bytes queued for a TCP peer and not yet handed to the system.
    virtual std::int64_t bytesToWrite() const { return 0; }

    // The first non-loopback IPv4 address of the machine, else 127.0.0.1.
    static std::string LocalIP();

    // The bounds, in one place.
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
    // Output queued for one TCP peer beyond this closes it as too slow, so that a peer that never
    // reads cannot make the process grow (the client table for each client, the TCP client
    // role for its server).
    static constexpr std::int64_t kMaxPeerBacklog = 1024 * 1024;
    // All the TCP server's client queues together, unless client_memory_mib= says otherwise.
    static constexpr std::int64_t kDefaultClientMemory = 64 * 1024 * 1024;
    // Datagrams kept until they are taken; later ones are dropped while the queue is full.
    static constexpr std::size_t kMaxQueuedDatagrams = 1024;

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

protected:
    [[noreturn]] static void wrongState();
    // A port checked to lie in 0..65535.
    static std::uint16_t checkedPort(std::int32_t port);

    std::string remoteHost_;
    std::int32_t remotePort_ = 0;
    std::string remoteHostIP_;
};

} // namespace velmaro
