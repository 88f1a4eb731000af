// SPDX-License-Identifier: MIT
#include "bridge/net/tcp_listener.h"

#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace velmaro {

TcpListener::TcpListener(QObject *parent)
    : Socket(parent)
{ }

TcpListener::~TcpListener()
{
    Close();
}

int TcpListener::state() const
{
    if (server_)
        return server_->isListening() ? Listening : Error;
    return error_ ? Error : Closed;
}

std::int32_t TcpListener::localPort() const
{
    return server_ ? server_->serverPort() : localPort_;
}

std::string TcpListener::boundAddress() const
{
    return server_ ? BoundAddressText(server_->serverAddress()) : std::string();
}

// A listener whose connections are TLS sockets that have not said a word yet: they wait in
// Qt's queue like plain ones, and the listener admits each before its handshake starts.
class TcpListener::TlsAcceptor : public QTcpServer
{
public:
    using QTcpServer::QTcpServer;

protected:
    void incomingConnection(qintptr descriptor) override
    {
        auto *socket = new QSslSocket(this);
        if (socket->setSocketDescriptor(descriptor))
            addPendingConnection(socket);
        else
            delete socket; // it closes the descriptor
    }
};

void TcpListener::Listen()
{
    if (state() != Closed && state() != Error)
        wrongState();
    Close();
    const std::uint16_t port = checkedPort(localPort_);
    const QHostAddress address = BindHostAddress(bindAddress_);
    if (tls_.enabled) {
        if (!QSslSocket::supportsSsl())
            throw SocketError(
                SocketErrorCode::InvalidPropertyValue, "TLS: this system's Qt has no TLS backend");
        if (tls_.certificateFile.empty() || tls_.keyFile.empty())
            throw SocketError(SocketErrorCode::InvalidPropertyValue,
                "TLS: a server needs tls_cert= and tls_key=");
        tlsConfiguration_.emplace(TlsConfiguration(tls_, true)); // throws before listening
        server_ = new TlsAcceptor(this);
    } else {
        server_ = new QTcpServer(this);
    }
    // Room for a burst of connections (clients coming back after a network failure): a full
    // queue drops their handshakes, and each waits a second or more for its retry.
    server_->setListenBacklogSize(kListenBacklog);
    if (!server_->listen(address, port)) {
        const auto error = server_->serverError();
        const std::string text = server_->errorString().toStdString();
        Close();
        error_ = true;
        throw SocketError(ErrorCodeOf(error), text + ", port " + std::to_string(port));
    }
    // Qt's accept loop fails over and over, and wakes again at once, when the process has no
    // descriptor left (a busy loop). So accepting stops while fewer than kSpareDescriptors are
    // free: the connection just accepted stays in Qt's queue of one, which ends Qt's loop, and
    // is taken when accepting resumes.
    server_->setMaxPendingConnections(1);
    connect(server_, &QTcpServer::newConnection, this, [this] {
        if (!descriptorsToSpare()) {
            server_->pauseAccepting();
            emit AcceptPaused(QString::fromStdString(std::strerror(EMFILE)));
            return;
        }
        takeConnections();
    });
    // Other failures to accept (the system's table is full) stop Qt's loop by themselves.
    connect(server_, &QTcpServer::acceptError, this,
        [this](QAbstractSocket::SocketError) { emit AcceptPaused(server_->errorString()); });
}

void TcpListener::changeTls(const TlsSettings &tls)
{
    // A listener that speaks TLS takes new keys; one that does not (or stops to) is opened
    // anew by the session instead.
    if (tls.enabled && tlsConfiguration_)
        tlsConfiguration_.emplace(TlsConfiguration(tls, true)); // throws before anything changes
    tls_ = tls;
}

void TcpListener::takeConnections()
{
    while (QTcpSocket *s = server_ ? server_->nextPendingConnection() : nullptr) {
        const QHostAddress address = PlainAddress(s->peerAddress());
        const std::string peer
            = address.toString().toStdString() + ":" + std::to_string(s->peerPort());
        s->setParent(this);
        if (admit_ && !admit_(address, peer)) {
            s->abort();
            s->deleteLater();
            continue;
        }
        if (auto *tls = qobject_cast<QSslSocket *>(s))
            startHandshake(tls, address, peer);
        else
            hand(s);
    }
}

void TcpListener::hand(QTcpSocket *socket)
{
    pending_.push_back(socket);
    emit ConnectionRequest();
}

void TcpListener::startHandshake(
    QSslSocket *socket, const QHostAddress &address, const std::string &peer)
{
    // Room first: past a bound the oldest handshake (of this address, else of all) is given up.
    const auto sameAddress = [&](const Handshake &h) { return h.address == address; };
    if (std::count_if(handshakes_.begin(), handshakes_.end(), sameAddress)
        >= kMaxHandshakesPerAddress) {
        const auto oldest = std::find_if(handshakes_.begin(), handshakes_.end(), sameAddress);
        handshakeFailed(oldest->socket,
            QStringLiteral("given up: %1 newer handshakes from the same address")
                .arg(kMaxHandshakesPerAddress));
    }
    if (handshakes_.size() >= static_cast<std::size_t>(kMaxHandshakes))
        handshakeFailed(handshakes_.front().socket,
            QStringLiteral("given up: %1 newer handshakes").arg(kMaxHandshakes));

    handshakes_.push_back({socket, address, peer});
    socket->setSslConfiguration(*tlsConfiguration_);
    connect(socket, &QSslSocket::encrypted, this, [this, socket] { handshakeDone(socket); });
    // Told once per connection: the certificate's fault when there is one, else the error.
    connect(socket, &QSslSocket::sslErrors, this, [this, socket](const QList<QSslError> &errors) {
        handshakeFailed(socket, errors.isEmpty() ? QString() : errors.front().errorString());
    });
    connect(socket, &QSslSocket::errorOccurred, this, [this, socket](QAbstractSocket::SocketError) {
        handshakeFailed(socket, socket->errorString());
    });
    QTimer::singleShot(handshakeTimeoutMs_, socket, [this, socket] {
        handshakeFailed(
            socket, QStringLiteral("no handshake within %1 ms").arg(handshakeTimeoutMs_));
    });
    socket->startServerEncryption();
}

void TcpListener::handshakeDone(QSslSocket *socket)
{
    const auto it = std::find_if(handshakes_.begin(), handshakes_.end(),
        [socket](const Handshake &h) { return h.socket == socket; });
    if (it == handshakes_.end())
        return;
    handshakes_.erase(it);
    socket->disconnect(this);
    hand(socket);
}

void TcpListener::handshakeFailed(QSslSocket *socket, const QString &why)
{
    const auto it = std::find_if(handshakes_.begin(), handshakes_.end(),
        [socket](const Handshake &h) { return h.socket == socket; });
    if (it == handshakes_.end())
        return; // told already, or done
    const std::string peer = it->peer;
    handshakes_.erase(it);
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
    emit TlsFailed(
        QString::fromStdString(peer), why.isEmpty() ? QStringLiteral("no reason given") : why);
}

QTcpSocket *TcpListener::takePending()
{
    if (pending_.empty())
        return nullptr;
    QTcpSocket *s = pending_.front();
    pending_.pop_front();
    return s;
}

void TcpListener::ResumeAccepting()
{
    if (!server_)
        return;
    if (!descriptorsToSpare()) {
        emit AcceptPaused(QString::fromStdString(std::strerror(EMFILE)));
        return;
    }
    takeConnections(); // the one that waited in Qt's queue
    if (server_)
        server_->resumeAccepting();
}

bool TcpListener::descriptorsToSpare() const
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

void TcpListener::Close()
{
    error_ = false;
    if (server_) {
        server_->disconnect(this);
        server_->close();
        server_->deleteLater();
        server_ = nullptr;
    }
    for (QTcpSocket *s : pending_) {
        s->abort();
        s->deleteLater();
    }
    pending_.clear();
    for (const Handshake &h : handshakes_) {
        h.socket->disconnect(this);
        h.socket->abort();
        h.socket->deleteLater();
    }
    handshakes_.clear();
}

} // namespace velmaro
