// SPDX-License-Identifier: MIT
#include "bridge/net/client_table.h"

#include <algorithm>

namespace velmaro {

std::string Connection::peer() const
{
    return socket.remoteHostIP() + ":" + std::to_string(socket.remotePort());
}

ClientTable::ClientTable(QObject *parent)
    : QObject(parent)
{ }

ClientTable::~ClientTable() = default;

Connection &ClientTable::add()
{
    auto client = std::make_unique<Connection>(++lastIndex_);
    Connection &added = *client;
    clients_.emplace(added.index, std::move(client));
    ++live_;
    return added;
}

Connection *ClientTable::find(std::int64_t index) const
{
    const auto it = clients_.find(index);
    return it == clients_.end() || it->second->closing ? nullptr : it->second.get();
}

std::vector<Connection *> ClientTable::snapshot() const
{
    std::vector<Connection *> live;
    live.reserve(live_);
    for (const auto &[index, client] : clients_) {
        if (!client->closing)
            live.push_back(client.get());
    }
    return live;
}

int ClientTable::connected() const
{
    return static_cast<int>(std::count_if(clients_.begin(), clients_.end(), [](const auto &entry) {
        return !entry.second->closing && entry.second->socket.state() == Socket::Connected;
    }));
}

void ClientTable::close(Connection &client, CloseHow how)
{
    if (client.closing)
        return;
    client.closing = true;
    --live_;
    client.socket.disconnect();
    if (how == CloseHow::Graceful)
        client.socket.Close();
    else
        client.socket.Abort();
    if (!reapPosted_) {
        reapPosted_ = true;
        QMetaObject::invokeMethod(this, &ClientTable::reap, Qt::QueuedConnection);
    }
    emit closed(client.index);
}

void ClientTable::closeAll()
{
    for (Connection *client : snapshot())
        close(*client, CloseHow::Graceful);
}

void ClientTable::reap()
{
    reapPosted_ = false;
    const std::size_t before = clients_.size();
    std::erase_if(clients_, [](const auto &entry) { return entry.second->closing; });
    if (clients_.size() != before)
        emit reaped();
}

bool ClientTable::send(Connection &client, std::string_view wire)
{
    if (client.closing)
        return false;
    if (client.telnet && client.telnet->hold(wire)) {
        if (static_cast<std::int64_t>(client.telnet->heldBytes()) > backlogLimit_) {
            const std::string peer = client.peer();
            close(client, CloseHow::Abort);
            emit dropped(client.index, peer, DropReason::TooSlow);
        }
        return true;
    }
    try {
        client.socket.SendData(wire);
    } catch (const SocketError &) {
        // It went away under the send: the others go on.
        const std::string peer = client.peer();
        close(client, CloseHow::Abort);
        emit dropped(client.index, peer, DropReason::SendFailed);
        return false;
    }
    if (client.socket.bytesToWrite() > backlogLimit_) {
        // It takes nothing in.
        const std::string peer = client.peer();
        close(client, CloseHow::Abort);
        emit dropped(client.index, peer, DropReason::TooSlow);
    }
    return true;
}

bool ClientTable::sendToAll(std::string_view wire)
{
    bool sent = false;
    for (Connection *client : snapshot()) {
        if (!client->closing && client->socket.state() == Socket::Connected)
            sent = send(*client, wire) || sent;
    }
    return sent;
}

} // namespace velmaro
