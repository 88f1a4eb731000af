// SPDX-License-Identifier: MIT
#pragma once

// The TCP server role: a listener and its clients. Peers outside allow= are closed unseen, a
// client beyond max_clients at once; clients silent for idle_timeout_s are closed; a client that
// takes nothing in is dropped rather than its queue growing. With RFC 2217 each client's stream
// is Telnet, taken apart by its own Rfc2217Server.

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

    void AcceptClient();
    void ClientClosed(PeerId peer);
    void ReportServerSocketState(PeerId peer, int state);
    void updateClientCountPanel();
    void closeIdleClients();
    void peerRefused(const QString &address);
    void acceptPaused(const QString &reason);
    void clientDropped(PeerId peer, const std::string &address, ClientTable::DropReason why);
    void clientsReaped();
    // A Telnet command for one client: nothing goes out while its socket is not connected.
    bool sendTelnet(Connection &client, std::string_view wire);

    TcpListener listener_;
    ClientTable clients_;
    TcpConnection closedSlot_; // what a closed client reads as
    AllowList allow_;
    bool rfc2217_ = false;
    bool acceptPaused_ = false;
    unsigned char modemLevels_ = 0; // the last modem levels the clients heard of
    QTimer acceptRetry_; // kAcceptRetryMs, one-shot: accepting again after running out of
                         // descriptors
    QTimer idleCheck_; // 1 s: closes clients silent for idle_timeout_s
    QTimer trimMemory_; // one-shot: gives memory freed by dropped clients back to the system

public:
    // While the listener has no descriptor to accept with, it tries again this often (and at
    // once when a client leaves).
    static constexpr int kAcceptRetryMs = 1000;
};

} // namespace velmaro
