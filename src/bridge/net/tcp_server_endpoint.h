// SPDX-License-Identifier: MIT
#pragma once

// The TCP server role: a listener and its clients. Peers outside allow= and beyond max_clients
// are closed as they are accepted, before any TLS byte; clients silent for idle_timeout_s are
// closed. A client that falls behind holds the serial input back where the line can wait, and is
// dropped when it stays behind for slow_client_wait_s (at once where the line cannot wait); all
// queues together stay within client_memory_mib. With RFC 2217 each client's stream is Telnet,
// taken apart by its own Rfc2217Server.

#include "bridge/net/allow_list.h"
#include "bridge/net/client_table.h"
#include "bridge/net/endpoint.h"
#include "bridge/net/tcp_listener.h"

#include <set>

namespace velmaro {

class TcpServerEndpoint : public Endpoint
{
    Q_OBJECT
public:
    explicit TcpServerEndpoint(EndpointHost &host, QObject *parent = nullptr);

    NetworkMode role() const override { return NetworkMode::TcpServer; }
    Opened open(const SessionRequest &request) override;
    void settingsChanged() override;
    void close() override;
    bool send(std::string_view packet) override;
    bool reply(PeerId master, std::string_view frame) override;
    std::string &modbusStream(PeerId peer) override;
    void dropPeer(PeerId peer) override;
    bool speaksTelnet(PeerId peer) const override { return rfc2217_ && peer > 0; }
    std::string takeProtocol(PeerId peer, std::string_view block) override;
    bool present(PeerId peer) const override { return clients_.find(peer) != nullptr; }
    void modemInputChanged(int kind) override;
    void resumeInput(const std::function<bool()> &paused) override;
    std::string peerTag(PeerId peer) const override;
    Socket &socket() override { return listener_; }
    std::string localPanel(bool checked) const override;
    void describe(BannerInfo &info) const override;

    ClientTable &clients() { return clients_; }
    // A client's socket, or a closed one.
    Socket &clientSocket(PeerId peer);

private:
    class Outlet;

    // Whether a connection just accepted is taken: allow= and max_clients=.
    bool admits(const QHostAddress &address, const std::string &peer);
    void AcceptClient();
    void ClientClosed(PeerId peer);
    void ReportServerSocketState(PeerId peer, int state);
    void updateClientCountPanel();
    void closeIdleClients();
    void acceptPaused(const QString &reason);
    void clientDropped(
        PeerId peer, const std::string &address, ClientTable::DropReason why, std::int64_t queued);
    // A client fell behind: the serial input waits until every queue is down to half its bound.
    void holdSerialInput();
    void checkSlowClients();
    void releaseSerialInput();
    void clientsReaped();
    // A Telnet command for one client: nothing goes out while its socket is not connected.
    bool sendTelnet(Connection &client, std::string_view wire);

    TcpListener listener_;
    ClientTable clients_;
    TcpConnection closedSlot_; // what a closed client reads as
    AllowList allow_;
    bool rfc2217_ = false;
    bool acceptPaused_ = false;
    bool serialHeld_ = false; // the serial input waits for a client that fell behind
    unsigned char modemLevels_ = 0; // the last modem levels the clients heard of
    QTimer acceptRetry_; // kAcceptRetryMs, one-shot: accepting again after running out of
                         // descriptors
    QTimer idleCheck_; // 1 s: closes clients silent for idle_timeout_s
    QTimer trimMemory_; // one-shot: gives memory freed by dropped clients back to the system
    QTimer slowCheck_; // kSlowCheckMs while the serial input waits: drains, and clients too slow

public:
    // While the listener has no descriptor to accept with, it tries again this often (and at
    // once when a client leaves).
    static constexpr int kAcceptRetryMs = 1000;
    // How often the queues are looked at while the serial input waits for them.
    static constexpr int kSlowCheckMs = 20;
};

} // namespace velmaro
