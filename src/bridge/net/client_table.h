// SPDX-License-Identifier: MIT
#pragma once

// The TCP server's clients. Everything about one client lives in its Connection; the table is
// the only place that creates or erases one.
//
// Closing a client only marks it: its socket is closed at once and it drops out of every walk,
// but the record stays until the event loop turns again, when the table reaps it. So a walk over
// the clients can never stand on a freed record, whatever a send inside it closes (the client it
// sends to, or through a signal any other). Walks go over a snapshot and skip what closed
// meanwhile.

#include "bridge/net/tcp_connection.h"
#include "bridge/rfc2217_server.h"

#include <QObject>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace velmaro {

struct Connection
{
    explicit Connection(std::int64_t number)
        : index(number)
    { }

    const std::int64_t index; // numbered from 1, never reused
    TcpConnection socket;
    std::int64_t heardAtMs = 0; // its last data, for the idle time-out
    std::unique_ptr<Rfc2217Server> telnet; // with RFC 2217: this client's Telnet state
    std::string modbusStream; // the gateway's unfinished request frame from this client
    std::int64_t overBoundSinceMs = 0; // since when its queue is over its bound; 0: it is not
    bool closing = false; // closed: reaped on the next turn of the event loop

    // "address:port" of the peer.
    std::string peer() const;
    // Bytes waiting to go to it: in its socket, and held while it suspended the flow.
    std::int64_t queued() const;
    // The memory its queue takes: the socket queues in whole blocks of kSocketQueueBlock.
    std::int64_t queueMemory() const;

    // The block a socket's queue grows by (and keeps one of once it drained).
    static constexpr std::int64_t kSocketQueueBlock = 32 * 1024;

private:
    std::int64_t held() const;
};

class ClientTable : public QObject
{
    Q_OBJECT
public:
    enum class CloseHow { Graceful, Abort };
    enum class DropReason {
        SendFailed, // the socket failed under a send
        TooSlow, // over its bound where the line cannot wait, or for longer than the wait
        OverBudget, // the longest queue when all together passed the memory budget
    };

    explicit ClientTable(QObject *parent = nullptr);
    ~ClientTable() override;

    // A new record with the next number.
    Connection &add();
    // A client that is not closing, or null.
    Connection *find(std::int64_t index) const;
    // The clients not closing, ascending by number. The pointers stay valid until the event loop
    // turns again; a walk checks `closing` before it uses one.
    std::vector<Connection *> snapshot() const;
    // Clients not closing whose socket is connected.
    int connected() const;
    std::size_t size() const { return live_; }

    // Marks the client closed and closes its socket; `closed` is emitted once. Harmless on a
    // client that is closing already.
    void close(Connection &client, CloseHow how);
    void closeAll();

    // Sends bytes as they go on the wire. A client whose send fails is closed (`dropped` says
    // why); so is one whose queue passes the backlog bound, unless the table slows the sender
    // instead (setSlowSenderFirst): then `overBound` asks for the serial input to be held back,
    // and the client is dropped only at twice its bound or when sweepSlow finds it over for too
    // long. Past the memory budget the longest queues go first. True when it took the bytes.
    // With RFC 2217, bytes wait while the client suspended the flow, under the same bounds.
    bool send(Connection &client, std::string_view wire);
    // The same bytes to every connected client; true when at least one took them.
    bool sendToAll(std::string_view wire);
    // While the sender is held back: drops the clients over their bound for `waitMs` or more
    // and returns the longest queue of the others (0 when none waits).
    std::int64_t sweepSlow(std::int64_t waitMs);

    std::int64_t lastIndex() const { return lastIndex_; }
    void setLastIndex(std::int64_t index) { lastIndex_ = index; }
    // The queue one client may have before it is closed as too slow.
    void setBacklogLimit(std::int64_t bytes) { backlogLimit_ = bytes; }
    std::int64_t backlogLimit() const { return backlogLimit_; }
    // All queues together; past it the client with the longest queue is dropped first.
    void setMemoryBudget(std::int64_t bytes) { memoryBudget_ = bytes; }
    // Whether a client over its bound slows the serial side instead of being dropped at once.
    void setSlowSenderFirst(bool slow) { slowSenderFirst_ = slow; }

signals:
    // The client was marked closed: whatever else refers to it (the gateway's requests) goes.
    void closed(std::int64_t index);
    // Closed by the table itself; `peer` is its address:port, `queued` what waited for it.
    void dropped(
        std::int64_t index, const std::string &peer, DropReason reason, std::int64_t queued);
    // Records were freed (descriptors and memory are back).
    void reaped();
    // A client's queue passed its bound and the table slows the sender: hold the input back.
    void overBound();

private:
    void reap();
    // The bytes go out or are queued; false when the client is gone.
    bool sendOne(Connection &client, std::string_view wire);
    // After a send: the client's queue checked against its bound.
    void checkBound(Connection &client);
    void drop(Connection &client, DropReason reason);
    // Drops the longest queues until all together are within the budget again.
    void keepWithinBudget(std::int64_t total);

    std::map<std::int64_t, std::unique_ptr<Connection>> clients_;
    std::size_t live_ = 0;
    bool reapPosted_ = false;
    std::int64_t lastIndex_ = 0;
    std::int64_t backlogLimit_ = Socket::kMaxPeerBacklog;
    std::int64_t memoryBudget_ = Socket::kDefaultClientMemory;
    bool slowSenderFirst_ = false;
};

} // namespace velmaro
