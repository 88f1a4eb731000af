// SPDX-License-Identifier: MIT
#include "bridge/net/udp_socket.h"

#include <QNetworkDatagram>
#include <QUdpSocket>

namespace velmaro {

UdpSocket::UdpSocket(QObject *parent)
    : Socket(parent)
{ }

UdpSocket::~UdpSocket()
{
    Close();
}

int UdpSocket::state() const
{
    // Only a bound QUdpSocket counts as Open; any other state reports Error.
    if (udp_)
        return udp_->state() == QAbstractSocket::BoundState ? Open : Error;
    // error_ is set only by a failed Bind and cleared only by Close.
    return error_ ? Error : Closed;
}

std::int32_t UdpSocket::localPort() const
{
    return udp_ ? udp_->localPort() : 0;
}

std::string UdpSocket::boundAddress() const
{
    return udp_ ? BoundAddressText(udp_->localAddress()) : std::string();
}

void UdpSocket::Bind(const std::string &portText)
{
    // Only a Closed or errored socket may be bound; any other state goes to wrongState. Close then
    // drops queued datagrams and the last sender.
    if (state() != Closed && state() != Error)
        wrongState();
    Close();
    bool ok = false;
    // The text is trimmed before parsing, so " 502 " gives 502, while "abc" throws TypeMismatch.
    const int port = QString::fromStdString(portText).trimmed().toInt(&ok);
    if (!ok)
        throw SocketError(SocketErrorCode::TypeMismatch, "port \"" + portText + "\"");
    const std::uint16_t p = checkedPort(port);
    const QHostAddress address = BindHostAddress(bindAddress_);
    udp_ = new QUdpSocket(this);
    if (!udp_->bind(address, p)) {
        const auto error = udp_->error();
        const std::string text = udp_->errorString().toStdString();
        // Close comes before error_ is set, because Close clears error_; state() then reports
        // Error until the next Close or Bind.
        Close();
        error_ = true;
        throw SocketError(ErrorCodeOf(error), text + ", port " + std::to_string(p));
    }
    // Reading starts only after a successful bind.
    connect(udp_, &QUdpSocket::readyRead, this, &UdpSocket::readDatagrams);
}

void UdpSocket::SendData(std::string_view bytes)
{
    if (!udp_)
        wrongState();
    QHostAddress host;
    std::uint16_t port = 0;
    // An explicit remote host always wins over the last sender, so a client's datagrams never
    // follow whoever wrote to it.
    if (!remoteHost_.empty()) {
        host = QHostAddress(QString::fromStdString(remoteHost_));
        port = checkedPort(remotePort_);
    } else if (haveSender_) {
        host = QHostAddress(QString::fromStdString(lastSenderHost_));
        port = static_cast<std::uint16_t>(lastSenderPort_);
    } else {
        wrongState(); // a server that has heard from nobody has nobody to answer
    }
    // A negative result from writeDatagram throws with Qt's error text; a short write is not
    // checked.
    if (udp_->writeDatagram(bytes.data(), static_cast<qint64>(bytes.size()), host, port) < 0)
        throw SocketError(ErrorCodeOf(udp_->error()), udp_->errorString().toStdString());
}

void UdpSocket::SendTo(const std::string &host, std::int32_t port, std::string_view bytes)
{
    if (!udp_)
        wrongState();
    if (udp_->writeDatagram(bytes.data(), static_cast<qint64>(bytes.size()),
            QHostAddress(QString::fromStdString(host)), checkedPort(port))
        < 0)
        throw SocketError(ErrorCodeOf(udp_->error()), udp_->errorString().toStdString());
}

bool UdpSocket::nextSender(std::string &host, std::int32_t &port) const
{
    if (datagrams_.empty())
        return false;
    host = datagrams_.front().host;
    port = datagrams_.front().port;
    return true;
}

std::string UdpSocket::GetData()
{
    if (datagrams_.empty())
        return {};
    Datagram d = std::move(datagrams_.front());
    datagrams_.pop_front();
    // Taking a datagram sets remoteHostIP_ and, when no remote host is set, remotePort_, which is
    // what the server's fallback peer tag shows.
    remoteHostIP_ = d.host;
    if (remoteHost_.empty())
        remotePort_ = d.port;
    return std::move(d.data);
}

void UdpSocket::readDatagrams()
{
    while (udp_ && udp_->hasPendingDatagrams()) {
        const QNetworkDatagram dg = udp_->receiveDatagram();
        const QByteArray data = dg.data();
        const QHostAddress sender = PlainAddress(dg.senderAddress());
        Datagram d {std::string(data.constData(), static_cast<std::size_t>(data.size())),
            sender.toString().toStdString(), dg.senderPort()};
        // An empty datagram is dropped before the filter and before the sender is recorded.
        if (d.data.empty())
            continue; // carries nothing, and takes over nobody's replies
        // With no filter set, every sender is allowed.
        if (allowed_ && !allowed_(sender)) {
            emit PeerRefused(QString::fromStdString(d.host));
            continue; // never seen, never answered
        }
        // The sender becomes the reply target before the queue limit is checked, so a datagram
        // dropped for lack of room still redirects replies.
        lastSenderHost_ = d.host;
        lastSenderPort_ = d.port;
        haveSender_ = true;
        if (datagrams_.size() >= kMaxQueuedDatagrams)
            continue; // nobody takes them: keep memory bounded
        datagrams_.push_back(std::move(d));
        // One DataArrival is emitted per queued datagram, carrying its byte count.
        emit DataArrival(static_cast<std::int64_t>(data.size()));
    }
}

void UdpSocket::Close()
{
    error_ = false;
    if (udp_) {
        // Disconnecting stops readDatagrams from running on a socket being deleted. deleteLater
        // defers the deletion to the event loop, so Close may be called from a slot the socket
        // itself triggered.
        udp_->disconnect(this);
        udp_->close();
        udp_->deleteLater();
        udp_ = nullptr;
    }
    datagrams_.clear();
    // After a reopen, a server without a remote host has nobody to answer until a datagram
    // arrives.
    haveSender_ = false;
}

} // namespace velmaro
