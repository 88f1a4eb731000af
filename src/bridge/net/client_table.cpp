// SPDX-License-Identifier: MIT
#include "bridge/net/client_table.h"

#include <QDeadlineTimer>

#include <algorithm>

namespace velmaro {

namespace {

std::int64_t NowMs()
{
    // Monotonic, and never 0 (0 means "not over its bound").
    return QDeadlineTimer::current().deadline() + 1;
}

} // namespace

std::string Connection::peer() const
{
    return socket.remoteHostIP() + ":" + std::to_string(socket.remotePort());
}

std::int64_t Connection::queued() const
{
    return socket.bytesToWrite() + held();
}

std::int64_t Connection::queueMemory() const
{
    // Socket bytes are rounded up to whole blocks and held bytes are added as they are. With 1
    // byte queued this gives 32768, with 32769 it gives 65536, and with 0 it gives 0 blocks.
    const std::int64_t blocks = (socket.bytesToWrite() + kSocketQueueBlock - 1) / kSocketQueueBlock;
    return blocks * kSocketQueueBlock + held();
}

std::int64_t Connection::held() const
{
    return telnet ? static_cast<std::int64_t>(telnet->heldBytes()) : 0;
}

ClientTable::ClientTable(QObject *parent)
    : QObject(parent)
{ }

ClientTable::~ClientTable() = default;

Connection &ClientTable::add()
{
    // The number is pre-incremented, so with lastIndex_ at 0 the first client is 1. setLastIndex
    // moves where numbering goes on.
    auto client = std::make_unique<Connection>(++lastIndex_);
    Connection &added = *client;
    clients_.emplace(added.index, std::move(client));
    ++live_;
    return added;
}

Connection *ClientTable::find(std::int64_t index) const
{
    const auto it = clients_.find(index);
    // Closing records stay in the map until reap, so find hides them here.
    return it == clients_.end() || it->second->closing ? nullptr : it->second.get();
}

std::vector<Connection *> ClientTable::snapshot() const
{
    std::vector<Connection *> live;
    // live_ counts only the records not closing, so the reserve matches what is pushed.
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
    // The record is marked before the socket is touched, and the early return above keeps live_
    // from being decremented twice.
    client.closing = true;
    --live_;
    client.socket.disconnect();
    if (how == CloseHow::Graceful)
        client.socket.Close();
    else
        client.socket.Abort();
    // Only one reap is posted per turn. Being queued, it runs after the current walk returns, so
    // no record it erases is still in use.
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
    // Erasing destroys the Connection, its socket and its Telnet state with it.
    std::erase_if(clients_, [](const auto &entry) { return entry.second->closing; });
    if (clients_.size() != before)
        emit reaped();
}

bool ClientTable::send(Connection &client, std::string_view wire)
{
    if (!sendOne(client, wire))
        return false;
    checkBound(client);
    // Most sends go straight to the system; only a queue that grew can pass the budget.
    if (!client.closing && client.queued() > 0) {
        std::int64_t total = 0;
        for (const auto &[index, each] : clients_) {
            if (!each->closing)
                total += each->queueMemory();
        }
        keepWithinBudget(total);
    }
    return true;
}

bool ClientTable::sendToAll(std::string_view wire)
{
    bool sent = false;
    std::int64_t total = 0;
    // The snapshot is taken before any send because a send may close clients. Clients that did not
    // take the bytes still add their queue to the total.
    for (Connection *client : snapshot()) {
        if (client->closing || client->socket.state() != Socket::Connected)
            continue;
        if (sendOne(*client, wire)) {
            sent = true;
            checkBound(*client);
        }
        if (!client->closing)
            total += client->queueMemory();
    }
    keepWithinBudget(total);
    return sent;
}

bool ClientTable::sendOne(Connection &client, std::string_view wire)
{
    if (client.closing)
        return false;
    // Bytes held while the client suspended the flow count as taken.
    if (client.telnet && client.telnet->hold(wire))
        return true;
    try {
        client.socket.SendData(wire);
    } catch (const SocketError &) {
        // It went away under the send: the others go on.
        drop(client, DropReason::SendFailed);
        return false;
    }
    return true;
}

void ClientTable::checkBound(Connection &client)
{
    if (client.closing)
        return;
    const std::int64_t queued = client.queued();
    // With a bound of 100: a queue of 150 under slowSenderFirst_ starts the wait, while 250 (over
    // twice the bound) or any queue past 100 without it is dropped.
    if (queued <= backlogLimit_) {
        client.overBoundSinceMs = 0;
        return;
    }
    // It takes in less than it is sent. Where the sender can wait, it waits; a queue that grows
    // on regardless (twice the bound) has no one to wait for.
    if (!slowSenderFirst_ || queued > 2 * backlogLimit_) {
        drop(client, DropReason::TooSlow);
        return;
    }
    // Only the first time over the bound is kept, so repeated checks do not restart the wait.
    if (client.overBoundSinceMs == 0)
        client.overBoundSinceMs = NowMs();
    emit overBound();
}

std::int64_t ClientTable::sweepSlow(std::int64_t waitMs)
{
    const std::int64_t now = NowMs();
    std::int64_t longest = 0;
    for (Connection *client : snapshot()) {
        if (client->closing)
            continue;
        const std::int64_t queued = client->queued();
        if (queued <= backlogLimit_) {
            client->overBoundSinceMs = 0;
        } else if (client->overBoundSinceMs == 0) {
            client->overBoundSinceMs = now;
        } else if (now - client->overBoundSinceMs >= waitMs) {
            drop(*client, DropReason::TooSlow);
            continue;
        }
        // Clients within their bound also count here, so the result is the longest queue among all
        // clients kept.
        longest = std::max(longest, queued);
    }
    return longest;
}

void ClientTable::keepWithinBudget(std::int64_t total)
{
    if (total <= memoryBudget_)
        return;
    std::vector<std::pair<std::int64_t, Connection *>> byQueue;
    for (Connection *client : snapshot()) {
        if (!client->closing)
            byQueue.emplace_back(client->queueMemory(), client);
    }
    // Largest queues first. With a budget of 100K and queues of 64K, 64K and 32K (160K), one 64K
    // queue is dropped, leaving 96K, and the loop stops.
    std::sort(byQueue.begin(), byQueue.end(),
        [](const auto &a, const auto &b) { return a.first > b.first; });
    for (const auto &[memory, client] : byQueue) {
        if (total <= memoryBudget_)
            break;
        total -= memory;
        drop(*client, DropReason::OverBudget);
    }
}

void ClientTable::drop(Connection &client, DropReason reason)
{
    if (client.closing)
        return;
    // Peer and queue size are read before the abort, while the socket still has them. closed is
    // emitted before dropped.
    const std::string peer = client.peer();
    const std::int64_t queued = client.queued();
    close(client, CloseHow::Abort);
    emit dropped(client.index, peer, reason, queued);
}

} // namespace velmaro
