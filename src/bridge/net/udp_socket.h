// SPDX-License-Identifier: MIT
#pragma once

// A bound UDP socket. It sends to the remote host and port when one is set, else to the sender
// of the last datagram; datagrams from peers the filter refuses are dropped unseen, and at most
// kMaxQueuedDatagrams wait to be taken.

#include "bridge/net/socket.h"

#include <deque>
#include <functional>

class QUdpSocket;

namespace velmaro {

class UdpSocket : public Socket
{
    Q_OBJECT
public:
    explicit UdpSocket(QObject *parent = nullptr);
    ~UdpSocket() override;

    Protocol protocol() const override { return Udp; }
    int state() const override;
    std::int32_t localPort() const override;
    std::string boundAddress() const override;

    // "" for every IPv4 address, "::" for both families, or one address of the machine.
    void setBindAddress(const std::string &address) { bindAddress_ = address; }
    void setPeerFilter(std::function<bool(const QHostAddress &)> allowed)
    {
        allowed_ = std::move(allowed);
    }
    // Knows where to send: a remote host was set, or a datagram has arrived.
    bool hasDestination() const { return !remoteHost_.empty() || haveSender_; }

    // Binds to the port given as text: state Open. Throws SocketError.
    void Bind(const std::string &port);
    void SendData(std::string_view bytes) override;
    // The next datagram; its sender becomes remoteHostIP().
    std::string GetData() override;
    // The sender of the datagram GetData takes next; false when none waits.
    bool nextSender(std::string &host, std::int32_t &port) const;
    // Sends to the given peer, whatever the remote host and the last sender are. Throws
    // SocketError.
    void SendTo(const std::string &host, std::int32_t port, std::string_view bytes);
    void Close() override;
    std::int64_t pendingInput() const override
    {
        return static_cast<std::int64_t>(datagrams_.size());
    }

private:
    void readDatagrams();

    struct Datagram
    {
        std::string data;
        std::string host;
        std::int32_t port;
    };

    std::string bindAddress_;
    bool error_ = false;
    QUdpSocket *udp_ = nullptr;
    std::deque<Datagram> datagrams_;
    std::function<bool(const QHostAddress &)> allowed_;
    std::string lastSenderHost_;
    std::int32_t lastSenderPort_ = 0;
    bool haveSender_ = false;
};

} // namespace velmaro
