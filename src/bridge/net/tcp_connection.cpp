// SPDX-License-Identifier: MIT
#include "bridge/net/tcp_connection.h"

#include "bridge/net/tcp_listener.h"

#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>

#if defined(Q_OS_UNIX)
#include <sys/socket.h>
#endif

namespace velmaro {

TcpConnection::TcpConnection(QObject *parent)
    : Socket(parent)
{ }

TcpConnection::~TcpConnection()
{
    Close();
}

int TcpConnection::state() const
{
    if (!tcp_)
        return error_ ? Error : Closed;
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

std::int32_t TcpConnection::localPort() const
{
    return tcp_ ? tcp_->localPort() : 0;
}

void TcpConnection::adopt(QTcpSocket *socket)
{
    tcp_ = socket;
    encrypted_ = qobject_cast<QSslSocket *>(socket) != nullptr;
    tcp_->setParent(this);
    tcp_->setReadBufferSize(kReadBufferBytes);
    // Each forwarded packet goes out as it is; Nagle's algorithm would hold a small one back
    // until the previous one is acknowledged.
    tcp_->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    connect(tcp_, &QTcpSocket::readyRead, this,
        [this] { emit DataArrival(tcp_ ? tcp_->bytesAvailable() : 0); });
    connect(tcp_, &QTcpSocket::disconnected, this, [this] {
        peerClosed_ = true;
        emit PeerClosed();
    });
    connect(tcp_, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError e) {
        if (e != QAbstractSocket::RemoteHostClosedError)
            error_ = true;
    });
}

void TcpConnection::Connect()
{
    if (state() != Closed && state() != Error)
        wrongState();
    Close();
    const std::uint16_t port = checkedPort(remotePort_);
    if (tls_.enabled) {
        auto *socket = new QSslSocket(this);
        socket->setSslConfiguration(TlsConfiguration(tls_, false));
        adopt(socket);
        // A server whose certificate does not check out is an error: the connection closes.
        connect(
            socket, &QSslSocket::sslErrors, this, [this, socket](const QList<QSslError> &errors) {
                emit TlsFailed(QString::fromStdString(remoteHost_),
                    errors.isEmpty() ? QString() : errors.front().errorString());
                socket->abort();
            });
        socket->connectToHostEncrypted(QString::fromStdString(remoteHost_), port);
        return;
    }
    auto *socket = new QTcpSocket(this);
    adopt(socket);
    socket->connectToHost(QString::fromStdString(remoteHost_), port);
}

void TcpConnection::Accept(TcpListener &listener)
{
    QTcpSocket *s = listener.takePending();
    if (!s)
        wrongState();
    Close();
    adopt(s);
    remoteHostIP_ = PlainAddress(s->peerAddress()).toString().toStdString();
    remotePort_ = s->peerPort();
    // Bytes that came with the connection, before anyone listened for them.
    if (s->bytesAvailable() > 0)
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (tcp_ && tcp_->bytesAvailable() > 0)
                    emit DataArrival(tcp_->bytesAvailable());
            },
            Qt::QueuedConnection);
}

void TcpConnection::SendData(std::string_view bytes)
{
    if (!tcp_ || peerClosed_ || tcp_->state() != QAbstractSocket::ConnectedState)
        wrongState();
    std::size_t done = 0;
#if defined(Q_OS_UNIX)
    // Nothing waits in Qt's queue: the bytes go to the system at once, one send per peer, with
    // no write notifier switched on and off. What the system does not take now, and any
    // failure, goes the usual way through Qt's queue.
    if (!encrypted_ && tcp_->bytesToWrite() == 0) {
        const ssize_t n = ::send(static_cast<int>(tcp_->socketDescriptor()), bytes.data(),
            bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0)
            done = static_cast<std::size_t>(n);
    }
#endif
    if (done == bytes.size())
        return;
    if (tcp_->write(bytes.data() + done, static_cast<qint64>(bytes.size() - done)) < 0)
        throw SocketError(ErrorCodeOf(tcp_->error()), tcp_->errorString().toStdString());
    tcp_->flush(); // on the wire now, not on the next turn of the event loop
}

std::string TcpConnection::GetData()
{
    if (!tcp_)
        return {};
    const QByteArray data = tcp_->readAll();
    return std::string(data.constData(), static_cast<std::size_t>(data.size()));
}

void TcpConnection::Close()
{
    error_ = false;
    peerClosed_ = false;
    if (!tcp_)
        return;
    // A graceful close that still delivers what is queued; a peer that takes nothing for a few
    // seconds is cut off.
    QTcpSocket *s = tcp_;
    tcp_ = nullptr;
    s->disconnect(this);
    s->setParent(nullptr);
    if (s->state() == QAbstractSocket::ConnectedState)
        s->disconnectFromHost();
    else
        s->abort();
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

void TcpConnection::Abort()
{
    if (tcp_) {
#if defined(Q_OS_UNIX)
        // A reset: what the system still holds for the peer is dropped with the connection
        // instead of waiting, unread, behind an orderly close.
        if (tcp_->socketDescriptor() >= 0) {
            const linger reset {1, 0};
            ::setsockopt(static_cast<int>(tcp_->socketDescriptor()), SOL_SOCKET, SO_LINGER, &reset,
                sizeof reset);
        }
#endif
        tcp_->disconnect(this);
        tcp_->abort();
        tcp_->deleteLater();
        tcp_ = nullptr;
    }
    Close();
}

std::int64_t TcpConnection::bytesToWrite() const
{
    return tcp_ ? tcp_->bytesToWrite() : 0;
}

std::int64_t TcpConnection::pendingInput() const
{
    return tcp_ ? tcp_->bytesAvailable() : 0;
}

} // namespace velmaro
