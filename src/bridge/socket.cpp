// SPDX-License-Identifier: MIT
#include "bridge/socket.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include <QFile>
#include <QHostAddress>
#include <QNetworkDatagram>
#include <QNetworkInterface>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUdpSocket>

#if defined(Q_OS_UNIX)
#include <sys/socket.h>
#endif

namespace velmaro {

namespace {

// Qt's socket errors in the catalogue.
SocketErrorCode errorCode(QAbstractSocket::SocketError e)
{
    switch (e) {
    case QAbstractSocket::AddressInUseError:
        return SocketErrorCode::AddressInUse;
    case QAbstractSocket::SocketAccessError:
        return SocketErrorCode::PermissionDenied;
    case QAbstractSocket::SocketAddressNotAvailableError:
        return SocketErrorCode::AddressNotAvailable;
    case QAbstractSocket::ConnectionRefusedError:
        return SocketErrorCode::ConnectionRefused;
    case QAbstractSocket::RemoteHostClosedError:
        return SocketErrorCode::ConnectionReset;
    case QAbstractSocket::DatagramTooLargeError:
        return SocketErrorCode::MessageTooLong;
    case QAbstractSocket::NetworkError:
        return SocketErrorCode::NetworkUnreachable;
    default:
        return SocketErrorCode::NetworkDown;
    }
}

std::uint16_t checkedPort(std::int32_t port)
{
    if (port < 0 || port > 65535)
        throw SocketError(SocketErrorCode::InvalidPropertyValue, "port " + std::to_string(port));
    return static_cast<std::uint16_t>(port);
}

[[noreturn]] void wrongState()
{
    throw SocketError(SocketErrorCode::WrongState);
}

} // namespace

Socket::Socket(QObject *parent)
    : QObject(parent)
{ }

Socket::~Socket()
{
    Close();
}

std::string Socket::LocalIP()
{
    for (const QHostAddress &a : QNetworkInterface::allAddresses()) {
        if (a.protocol() == QAbstractSocket::IPv4Protocol && !a.isLoopback())
            return a.toString().toStdString();
    }
    return "127.0.0.1";
}

std::int32_t Socket::localPort() const
{
    if (tcp_)
        return tcp_->localPort();
    if (server_)
        return server_->serverPort();
    if (udp_)
        return udp_->localPort();
    return localPort_;
}

int Socket::state() const
{
    if (tcp_) {
        if (peerClosed_)
            return Closing;
        switch (tcp_->state()) {
        case QAbstractSocket::HostLookupState:
            return ResolvingHost;
        case QAbstractSocket::ConnectingState:
            return Connecting;
        case QAbstractSocket::ConnectedState:
            return Connected;
        case QAbstractSocket::ClosingState:
            return Closing;
        default:
            return error_ ? Error : Closed;
        }
    }
    if (server_)
        return server_->isListening() ? Listening : Error;
    if (udp_)
        return udp_->state() == QAbstractSocket::BoundState ? Open : Error;
    return error_ ? Error : Closed;
}

// Close runs first because it clears error_; error_ is set after it, so state() reads Error once
// the exception has left.
void Socket::fail(SocketErrorCode code, const std::string &detail)
{
    Close();
    error_ = true;
    throw SocketError(code, detail);
}

// Takes ownership of a client or accepted socket and wires its signals. encrypted_ is taken from
// the socket's real type, and it decides whether SendData may hand bytes straight to the system.
void Socket::adoptTcp(QTcpSocket *socket)
{
    tcp_ = socket;
    encrypted_ = qobject_cast<QSslSocket *>(socket) != nullptr;
    tcp_->setParent(this);
    tcp_->setReadBufferSize(kReadBufferBytes);
    // Each forwarded packet goes out as it is; Nagle's algorithm would hold a small one back
    // until the previous one is acknowledged.
    tcp_->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    // DataArrival carries everything Qt holds unread at that moment, not only the bytes that just
    // came in.
    connect(tcp_, &QTcpSocket::readyRead, this,
        [this] { emit DataArrival(tcp_ ? tcp_->bytesAvailable() : 0); });
    connect(tcp_, &QTcpSocket::disconnected, this, &Socket::onTcpDisconnected);
    // RemoteHostClosedError is left out so that a peer's ordinary close shows as Closing, through
    // onTcpDisconnected, rather than as Error.
    connect(tcp_, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError e) {
        if (e != QAbstractSocket::RemoteHostClosedError)
            error_ = true;
    });
}

void Socket::Connect()
{
    // Allowed only from Closed or Error. Called while connected or listening, it throws WrongState
    // and leaves the live connection alone; past this check, Close drops any leftover objects and
    // the error flag.
    if (state() != Closed && state() != Error)
        wrongState();
    Close();
    // The port is checked before any socket exists, so a remote port such as 70000 throws and the
    // object stays Closed.
    const std::uint16_t port = checkedPort(remotePort_);
    if (tls_.enabled) {
        auto *socket = new QSslSocket(this);
        socket->setSslConfiguration(tlsConfiguration(false));
        adoptTcp(socket);
        // A server whose certificate does not check out is an error: the connection closes.
        connect(
            socket, &QSslSocket::sslErrors, this, [this, socket](const QList<QSslError> &errors) {
                emit TlsFailed(QString::fromStdString(remoteHost_),
                    errors.isEmpty() ? QString() : errors.front().errorString());
                // Only the first error's text is reported, and an empty list gives an empty
                // reason; abort ends the connection at once instead of leaving the handshake to
                // run down.
                socket->abort();
            });
        // The TCP connection and the handshake start in one call; the certificate is checked
        // against remoteHost_ as it was given.
        socket->connectToHostEncrypted(QString::fromStdString(remoteHost_), port);
        return;
    }
    auto *socket = new QTcpSocket(this);
    adoptTcp(socket);
    socket->connectToHost(QString::fromStdString(remoteHost_), port);
}

// Starts from Qt's default configuration, so without a caFile the system's CA certificates stay in
// place. Each non-empty path is read whole and must yield at least one PEM item, else
// InvalidPropertyValue names the file. A client always gets VerifyPeer; a server gets VerifyPeer
// only with a caFile, so cert and key alone give VerifyNone.
QSslConfiguration Socket::tlsConfiguration(bool server) const
{
    QSslConfiguration c = QSslConfiguration::defaultConfiguration();
    c.setProtocol(QSsl::TlsV1_2OrLater);
    auto readFile = [](const std::string &path, const char *what) {
        QFile f(QString::fromStdString(path));
        if (!f.open(QIODevice::ReadOnly))
            throw SocketError(SocketErrorCode::InvalidPropertyValue,
                std::string("TLS: cannot read the ") + what + " " + path + ": "
                    + f.errorString().toStdString());
        return f.readAll();
    };
    if (!tls_.certificateFile.empty()) {
        const QList<QSslCertificate> chain
            = QSslCertificate::fromData(readFile(tls_.certificateFile, "certificate"));
        if (chain.isEmpty())
            throw SocketError(SocketErrorCode::InvalidPropertyValue,
                "TLS: no PEM certificate in " + tls_.certificateFile);
        c.setLocalCertificateChain(chain);
    }
    if (!tls_.keyFile.empty()) {
        const QByteArray pem = readFile(tls_.keyFile, "private key");
        QSslKey key;
        // The PEM gives no algorithm up front, so RSA, EC and DSA are tried in turn and the first
        // that parses wins. No passphrase is passed, so a passphrase-protected key parses under
        // none of them.
        for (const QSsl::KeyAlgorithm algorithm : {QSsl::Rsa, QSsl::Ec, QSsl::Dsa}) {
            key = QSslKey(pem, algorithm);
            if (!key.isNull())
                break;
        }
        if (key.isNull())
            throw SocketError(SocketErrorCode::InvalidPropertyValue,
                "TLS: no unencrypted PEM private key in " + tls_.keyFile);
        c.setPrivateKey(key);
    }
    if (!tls_.caFile.empty()) {
        const QList<QSslCertificate> ca
            = QSslCertificate::fromData(readFile(tls_.caFile, "CA certificate"));
        if (ca.isEmpty())
            throw SocketError(
                SocketErrorCode::InvalidPropertyValue, "TLS: no PEM certificate in " + tls_.caFile);
        c.setCaCertificates(ca);
    }
    // A server asks for client certificates only when it has a CA to check them with.
    c.setPeerVerifyMode(
        server && tls_.caFile.empty() ? QSslSocket::VerifyNone : QSslSocket::VerifyPeer);
    return c;
}

// Any text other than empty or "::" must parse as a literal address; a host name is rejected, not
// resolved.
QHostAddress Socket::bindHostAddress() const
{
    if (bindAddress_.empty())
        return QHostAddress(QHostAddress::AnyIPv4);
    if (bindAddress_ == "::")
        return QHostAddress(QHostAddress::Any); // both families
    QHostAddress address;
    if (!address.setAddress(QString::fromStdString(bindAddress_)))
        throw SocketError(SocketErrorCode::AddressNotAvailable,
            "listen address \"" + bindAddress_ + "\" is not an IP address");
    return address;
}

void Socket::Listen()
{
    if (state() != Closed && state() != Error)
        wrongState();
    Close();
    const std::uint16_t port = checkedPort(localPort_);
    const QHostAddress address = bindHostAddress();
    if (tls_.enabled) {
        // The backend and file checks come before any server object exists, so these errors leave
        // the socket Closed.
        if (!QSslSocket::supportsSsl())
            throw SocketError(
                SocketErrorCode::InvalidPropertyValue, "TLS: this system's Qt has no TLS backend");
        if (tls_.certificateFile.empty() || tls_.keyFile.empty())
            throw SocketError(SocketErrorCode::InvalidPropertyValue,
                "TLS: a server needs tls_cert= and tls_key=");
        auto *tlsServer = new QSslServer(this);
        tlsServer->setSslConfiguration(tlsConfiguration(true)); // throws before anything listens
        server_ = tlsServer;
        // A connection is taken once its handshake is done; one that fails it is gone unseen.
        connect(tlsServer, &QTcpServer::pendingConnectionAvailable, this,
            [this] { takeConnections(); });
        // Told once per connection: the certificate's fault when there is one, else the error.
        connect(tlsServer, &QSslServer::sslErrors, this,
            [this](QSslSocket *socket, const QList<QSslError> &errors) {
                socket->setProperty("velmaroTlsTold", true);
                emit TlsFailed(PlainAddress(socket->peerAddress()).toString(),
                    errors.isEmpty() ? QString() : errors.front().errorString());
            });
        connect(tlsServer, &QSslServer::errorOccurred, this,
            [this](QSslSocket *socket, QAbstractSocket::SocketError) {
                if (!socket->property("velmaroTlsTold").toBool())
                    emit TlsFailed(
                        PlainAddress(socket->peerAddress()).toString(), socket->errorString());
                socket->setProperty("velmaroTlsTold", true);
            });
    } else {
        server_ = new QTcpServer(this);
    }
    // Room for a burst of connections (clients coming back after a network failure): a full
    // queue drops their handshakes, and each waits a second or more for its retry.
    server_->setListenBacklogSize(kListenBacklog);
    if (!server_->listen(address, port)) {
        // The error and its text are read first because fail() calls Close, which deletes server_.
        const auto error = server_->serverError();
        const std::string text = server_->errorString().toStdString();
        fail(errorCode(error), text + ", port " + std::to_string(port));
    }
    // Qt's accept loop fails over and over, and wakes again at once, when the process has no
    // descriptor left (a busy loop). So accepting stops while fewer than kSpareDescriptors are
    // free: the connection just accepted stays in Qt's queue of one, which ends Qt's loop, and
    // is taken when accepting resumes.
    // (A TLS listener counts connections in their handshake too: it keeps Qt's own limit.)
    if (!tls_.enabled)
        server_->setMaxPendingConnections(1);
    // newConnection fires after Qt has already accepted, so the descriptor check counts what
    // remains with that connection's descriptor in use.
    connect(server_, &QTcpServer::newConnection, this, [this] {
        if (!descriptorsToSpare()) {
            server_->pauseAccepting();
            emit AcceptPaused(QString::fromStdString(std::strerror(EMFILE)));
            return;
        }
        // A TLS listener hands connections over on pendingConnectionAvailable once their handshake
        // is done, so here it only gets the descriptor check.
        if (!tls_.enabled)
            takeConnections();
    });
    // Other failures to accept (the system's table is full) stop Qt's loop by themselves.
    connect(server_, &QTcpServer::acceptError, this,
        [this](QAbstractSocket::SocketError) { emit AcceptPaused(server_->errorString()); });
}

// Drains every connection Qt holds. A refused one is aborted and reported by its plain address;
// each kept one is reparented to this Socket, queued in pending_ for Accept or RefusePending, and
// announced by its own ConnectionRequest.
void Socket::takeConnections()
{
    // server_ is checked on every pass because a ConnectionRequest handler may call Close, which
    // sets it to null.
    while (QTcpSocket *s = server_ ? server_->nextPendingConnection() : nullptr) {
        // The filter sees the address as Qt reports it, which may be IPv4-mapped; only the name in
        // PeerRefused goes through PlainAddress.
        if (allowed_ && !allowed_(s->peerAddress())) {
            const QString peer = PlainAddress(s->peerAddress()).toString();
            s->abort();
            s->deleteLater();
            emit PeerRefused(peer);
            continue;
        }
        s->setParent(this);
        pending_.push_back(s);
        emit ConnectionRequest();
    }
}

void Socket::Bind(const std::string &portText)
{
    if (state() != Closed && state() != Error)
        wrongState();
    Close();
    bool ok = false;
    // The text is trimmed first. For example " 5000 " binds port 5000, "50a" throws TypeMismatch,
    // and "70000" parses but checkedPort rejects it with InvalidPropertyValue.
    const int port = QString::fromStdString(portText).trimmed().toInt(&ok);
    if (!ok)
        throw SocketError(SocketErrorCode::TypeMismatch, "port \"" + portText + "\"");
    const std::uint16_t p = checkedPort(port);
    const QHostAddress address = bindHostAddress();
    udp_ = new QUdpSocket(this);
    if (!udp_->bind(address, p)) {
        // As in Listen, the error is captured before fail() deletes udp_.
        const auto error = udp_->error();
        const std::string text = udp_->errorString().toStdString();
        fail(errorCode(error), text + ", port " + std::to_string(p));
    }
    connect(udp_, &QUdpSocket::readyRead, this, &Socket::onUdpReadyRead);
}

std::string Socket::RefusePending()
{
    if (pending_.empty())
        return {};
    QTcpSocket *s = pending_.front();
    pending_.pop_front();
    const std::string peer = PlainAddress(s->peerAddress()).toString().toStdString() + ":"
        + std::to_string(s->peerPort());
    s->abort();
    s->deleteLater();
    return peer;
}

QHostAddress PlainAddress(const QHostAddress &address)
{
    bool v4 = false;
    const quint32 ip = address.toIPv4Address(&v4);
    return v4 ? QHostAddress(ip) : address;
}

void Socket::ResumeAccepting()
{
    if (!server_)
        return;
    // If descriptors are still short, it tells AcceptPaused again and stays paused, so the caller
    // can simply try later.
    if (!descriptorsToSpare()) {
        emit AcceptPaused(QString::fromStdString(std::strerror(EMFILE)));
        return;
    }
    takeConnections(); // the one that waited in Qt's queue
    // Checked again because a ConnectionRequest raised by takeConnections may have closed this
    // Socket.
    if (server_)
        server_->resumeAccepting();
}

// Probes by duplicating the listening descriptor up to kSpareDescriptors times and closing every
// copy straight away. With only 5 free, got stops at 5 and the result is false. Without a
// listening descriptor the answer is true.
bool Socket::descriptorsToSpare() const
{
    const int listening = server_ ? static_cast<int>(server_->socketDescriptor()) : -1;
    if (listening < 0)
        return true;
    int spare[kSpareDescriptors];
    int got = 0;
    for (; got < kSpareDescriptors; ++got) {
        spare[got] = ::fcntl(listening, F_DUPFD_CLOEXEC, 0);
        if (spare[got] < 0)
            break;
    }
    for (int i = 0; i < got; ++i)
        ::close(spare[i]);
    return got == kSpareDescriptors;
}

std::string Socket::boundAddress() const
{
    // Listener first, then UDP socket. With neither, the null address gives an empty string.
    const QHostAddress a = server_ ? server_->serverAddress()
        : udp_                     ? udp_->localAddress()
                                   : QHostAddress();
    return a.toString().toStdString();
}

void Socket::Accept(Socket &listener)
{
    // Throws WrongState, leaving this Socket untouched, when the listener holds no connection.
    // Otherwise the oldest one moves from the listener to this object, which becomes a TCP socket
    // whatever protocol_ was set.
    if (listener.pending_.empty())
        wrongState();
    Close();
    QTcpSocket *s = listener.pending_.front();
    listener.pending_.pop_front();
    protocol_ = Tcp;
    adoptTcp(s);
    remoteHostIP_ = PlainAddress(s->peerAddress()).toString().toStdString();
    // remotePort_ now holds the peer's port, replacing any value set before.
    remotePort_ = s->peerPort();
    // Bytes that came with the connection, before anyone listened for them.
    if (s->bytesAvailable() > 0)
        QMetaObject::invokeMethod(
            this,
            [this] {
                // Checked again when the queued call runs, since the socket may have been closed
                // or read dry in between. Queuing lets a caller that connects to DataArrival after
                // Accept returns still hear of these bytes.
                if (tcp_ && tcp_->bytesAvailable() > 0)
                    emit DataArrival(tcp_->bytesAvailable());
            },
            Qt::QueuedConnection);
}

void Socket::SendData(std::string_view bytes)
{
    // A UDP destination comes from an explicit remoteHost_ first, else the last sender heard;
    // QHostAddress built from text does not resolve names.
    if (udp_) {
        QHostAddress host;
        std::uint16_t port = 0;
        if (!remoteHost_.empty()) {
            host = QHostAddress(QString::fromStdString(remoteHost_));
            port = checkedPort(remotePort_);
        } else if (haveSender_) {
            host = QHostAddress(QString::fromStdString(lastSenderHost_));
            port = static_cast<std::uint16_t>(lastSenderPort_);
        } else {
            wrongState(); // a server that has heard from nobody has nobody to answer
        }
        if (udp_->writeDatagram(bytes.data(), static_cast<qint64>(bytes.size()), host, port) < 0)
            throw SocketError(errorCode(udp_->error()), udp_->errorString().toStdString());
        return;
    }
    // TCP sends need a live connection whose peer has not closed; otherwise WrongState is thrown
    // before anything is queued.
    if (!tcp_ || peerClosed_ || tcp_->state() != QAbstractSocket::ConnectedState)
        wrongState();
    std::size_t done = 0;
#if defined(Q_OS_UNIX)
    // Nothing waits in Qt's queue: the bytes go to the system at once, one send per peer, with
    // no write notifier switched on and off. What the system does not take now, and any
    // failure, goes the usual way through Qt's queue.
    if (!encrypted_ && tcp_->bytesToWrite() == 0) {
        // Tried only when Qt's queue is empty, so these bytes can never overtake older queued
        // ones. MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE, and MSG_DONTWAIT keeps the
        // call from blocking; on failure done stays 0 and Qt takes everything.
        const ssize_t n = ::send(static_cast<int>(tcp_->socketDescriptor()), bytes.data(),
            bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0)
            done = static_cast<std::size_t>(n);
    }
#endif
    // Example: of 1000 bytes the system takes 600, so done is 600 and the other 400 go through
    // Qt's queue.
    if (done == bytes.size())
        return;
    if (tcp_->write(bytes.data() + done, static_cast<qint64>(bytes.size() - done)) < 0)
        throw SocketError(errorCode(tcp_->error()), tcp_->errorString().toStdString());
    tcp_->flush(); // on the wire now, not on the next turn of the event loop
}

// TCP returns every buffered byte, possibly none. UDP returns one datagram per call, oldest first,
// and records its sender in remoteHostIP_; remotePort_ follows the sender only when no remote host
// is set, so an explicit destination keeps its port.
std::string Socket::GetData()
{
    if (tcp_) {
        const QByteArray data = tcp_->readAll();
        return std::string(data.constData(), static_cast<std::size_t>(data.size()));
    }
    if (datagrams_.empty())
        return {};
    Datagram d = std::move(datagrams_.front());
    datagrams_.pop_front();
    remoteHostIP_ = d.host;
    if (remoteHost_.empty())
        remotePort_ = d.port;
    return std::move(d.data);
}

void Socket::onUdpReadyRead()
{
    // Drains every datagram per signal. The last sender is updated even when the queue is full, so
    // replies go to the newest allowed sender although its data is dropped.
    while (udp_ && udp_->hasPendingDatagrams()) {
        const QNetworkDatagram dg = udp_->receiveDatagram();
        const QByteArray data = dg.data();
        const QHostAddress sender = PlainAddress(dg.senderAddress());
        Datagram d {std::string(data.constData(), static_cast<std::size_t>(data.size())),
            sender.toString().toStdString(), dg.senderPort()};
        if (d.data.empty())
            continue; // carries nothing, and takes over nobody's replies
        if (allowed_ && !allowed_(sender)) {
            emit PeerRefused(QString::fromStdString(d.host));
            continue; // never seen, never answered
        }
        lastSenderHost_ = d.host;
        lastSenderPort_ = d.port;
        haveSender_ = true;
        if (datagrams_.size() >= kMaxQueuedDatagrams)
            continue; // nobody takes them: keep memory bounded
        datagrams_.push_back(std::move(d));
        // Here DataArrival carries the datagram's byte count, while pendingInput counts queued
        // datagrams.
        emit DataArrival(static_cast<std::int64_t>(data.size()));
    }
}

void Socket::onTcpDisconnected()
{
    // tcp_ is kept, so bytes still buffered can be read with GetData until Close.
    peerClosed_ = true;
    emit PeerClosed();
}

void Socket::Close()
{
    // The flags are cleared first, so state() reads Closed after any Close, including the one
    // inside fail().
    error_ = false;
    peerClosed_ = false;
    if (tcp_) {
        // A graceful close that still delivers what is queued; a peer that takes nothing for
        // a few seconds is cut off.
        QTcpSocket *s = tcp_;
        tcp_ = nullptr;
        // Detached from this object's slots so that the closing socket raises no events, and
        // unparented so that it can outlive this Socket while it lingers.
        s->disconnect(this);
        s->setParent(nullptr);
        if (s->state() == QAbstractSocket::ConnectedState)
            s->disconnectFromHost();
        else
            s->abort();
        // disconnectFromHost can reach Unconnected at once when nothing is queued. Otherwise the
        // socket is deleted on disconnected, or aborted after kLingerMs; the timer is bound to s,
        // so it does not run once s is gone.
        if (s->state() != QAbstractSocket::UnconnectedState) {
            connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            QTimer::singleShot(kLingerMs, s, [s] {
                s->abort();
                s->deleteLater();
            });
        } else {
            s->deleteLater();
        }
    }
    if (server_) {
        server_->disconnect(this);
        server_->close();
        server_->deleteLater();
        server_ = nullptr;
    }
    if (udp_) {
        udp_->disconnect(this);
        udp_->close();
        udp_->deleteLater();
        udp_ = nullptr;
    }
    for (QTcpSocket *s : pending_) {
        s->abort();
        s->deleteLater();
    }
    // Dropping the datagrams and the last sender means a later Bind starts with no reply
    // destination.
    pending_.clear();
    datagrams_.clear();
    haveSender_ = false;
}

void Socket::Abort()
{
    // tcp_ is aborted and cleared first, so the Close that follows finds no TCP socket and skips
    // the linger.
    if (tcp_) {
        tcp_->disconnect(this);
        tcp_->abort();
        tcp_->deleteLater();
        tcp_ = nullptr;
    }
    Close();
}

std::int64_t Socket::bytesToWrite() const
{
    return tcp_ ? tcp_->bytesToWrite() : 0;
}

// The units differ: bytes for TCP, datagrams for UDP, and 0 for a listener or a closed socket.
std::int64_t Socket::pendingInput() const
{
    if (tcp_)
        return tcp_->bytesAvailable();
    return static_cast<std::int64_t>(datagrams_.size());
}

} // namespace velmaro
