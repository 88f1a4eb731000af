// SPDX-License-Identifier: MIT
#include "bridge/net/tcp_listener.h"

#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>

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
    return (server_ ? server_->serverAddress() : QHostAddress()).toString().toStdString();
}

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
        auto *tlsServer = new QSslServer(this);
        tlsServer->setSslConfiguration(TlsConfiguration(tls_, true)); // throws before listening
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
    // (A TLS listener counts connections in their handshake too: it keeps Qt's own limit.)
    if (!tls_.enabled)
        server_->setMaxPendingConnections(1);
    connect(server_, &QTcpServer::newConnection, this, [this] {
        if (!descriptorsToSpare()) {
            server_->pauseAccepting();
            emit AcceptPaused(QString::fromStdString(std::strerror(EMFILE)));
            return;
        }
        if (!tls_.enabled)
            takeConnections();
    });
    // Other failures to accept (the system's table is full) stop Qt's loop by themselves.
    connect(server_, &QTcpServer::acceptError, this,
        [this](QAbstractSocket::SocketError) { emit AcceptPaused(server_->errorString()); });
}

void TcpListener::takeConnections()
{
    while (QTcpSocket *s = server_ ? server_->nextPendingConnection() : nullptr) {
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

QTcpSocket *TcpListener::takePending()
{
    if (pending_.empty())
        return nullptr;
    QTcpSocket *s = pending_.front();
    pending_.pop_front();
    return s;
}

std::string TcpListener::RefusePending()
{
    QTcpSocket *s = takePending();
    if (!s)
        return {};
    const std::string peer = PlainAddress(s->peerAddress()).toString().toStdString() + ":"
        + std::to_string(s->peerPort());
    s->abort();
    s->deleteLater();
    return peer;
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
}

} // namespace velmaro
