// SPDX-License-Identifier: MIT
#include "bridge/net/tcp_server_endpoint.h"

#include "app/build_info.h"
#include "bridge/com_lists.h"
#include "bridge/console.h"
#include "bridge/framing/comm_events.h"
#include "bridge/framing/telnet.h"
#include "bridge/trap.h"

#include <QDateTime>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace velmaro {

// Where one client's RFC 2217 server puts what it has to say.
class TcpServerEndpoint::Outlet : public Rfc2217Outlet
{
public:
    // Holds only references. takeProtocol builds one on the stack for each block it feeds, so it
    // never outlives that call or the client record it names.
    Outlet(TcpServerEndpoint &server, Connection &client)
        : server_(server)
        , client_(client)
    { }
    // Each method returns whether this client is still not closing after its write. That lets the
    // Telnet server stop answering a client that has just been closed.
    bool toClient(std::string_view wire) override
    {
        server_.sendTelnet(client_, wire);
        return !client_.closing;
    }
    // Held data goes to the table directly, without the closing and connected check that
    // sendTelnet makes.
    bool release(std::string_view held) override
    {
        server_.clients_.send(client_, held);
        return !client_.closing;
    }
    // Sends to every client not yet closing, but the result still speaks only for the client this
    // outlet belongs to.
    bool toAll(std::string_view wire) override
    {
        for (Connection *client : server_.clients_.snapshot()) {
            if (!client->closing)
                server_.sendTelnet(*client, wire);
        }
        return !client_.closing;
    }
    // Notes marked Always are logged in both modes; the others only when not bridging.
    void note(std::string_view body, Logged when) override
    {
        if (when == Logged::Always || !server_.bridging())
            server_.host_.log(server_.peerTag(client_.index) + "RFC 2217]: ", body);
    }
    // The handshaking value is clamped to 0..3 before it indexes kFlowControls, so a value of 5
    // shows entry 3 and a negative one shows entry 0.
    void lineChanged() override
    {
        const SerialLine &line = server_.host_.lineControl().line();
        server_.host_.view().ShowLineSettings(line.text(),
            kFlowControls[static_cast<std::size_t>(std::clamp(line.handshaking, 0, 3))]);
    }
    // The LEDs are refreshed here only when not bridging.
    void outputsChanged() override
    {
        if (!server_.bridging())
            server_.host_.refreshLineLeds();
    }

private:
    TcpServerEndpoint &server_;
    Connection &client_;
};

TcpServerEndpoint::TcpServerEndpoint(EndpointHost &host, QObject *parent)
    : Endpoint(host, parent)
{
    // One-shot: acceptPaused starts it again after each pause, so retries continue once a second
    // until the listener accepts.
    acceptRetry_.setInterval(kAcceptRetryMs);
    acceptRetry_.setSingleShot(true);
    connect(&acceptRetry_, &QTimer::timeout, this, [this] { listener_.ResumeAccepting(); });
    // Ticks every second, but only while idle_timeout_s is above zero (started in open and
    // settingsChanged).
    idleCheck_.setInterval(1000);
    connect(&idleCheck_, &QTimer::timeout, this, &TcpServerEndpoint::closeIdleClients);
    // One-shot and restarted by each reap, so a burst of reaps within 100 ms leads to a single
    // trim after the last one.
    trimMemory_.setInterval(100);
    trimMemory_.setSingleShot(true);
    // glibc keeps what a burst of dropped clients freed in its heap; this hands it back, so that
    // the resident size falls again after the burst.
    connect(&trimMemory_, &QTimer::timeout, this, [] {
#if defined(__GLIBC__)
        malloc_trim(0);
#endif
    });

    // Runs only while the serial input is held; holdSerialInput starts it and releaseSerialInput
    // stops it.
    slowCheck_.setInterval(kSlowCheckMs);
    connect(&slowCheck_, &QTimer::timeout, this, &TcpServerEndpoint::checkSlowClients);

    connect(&listener_, &Socket::ConnectionRequest, this, &TcpServerEndpoint::AcceptClient);
    connect(&listener_, &Socket::AcceptPaused, this, &TcpServerEndpoint::acceptPaused);
    // Refusals, drops and time-outs are events, not traffic: logged in both modes.
    connect(&listener_, &Socket::TlsFailed, this, [this](const QString &peer, const QString &why) {
        host_.logEvent(LogPriority::Warning,
            " [TCP/IP]: TLS with " + peer.toStdString() + " failed: " + why.toStdString());
    });
    // Runs as each connection is accepted, before any TLS byte, so refused peers never cost a
    // handshake.
    listener_.setAdmission([this](const QHostAddress &address, const std::string &peer) {
        return admits(address, peer);
    });
    connect(&clients_, &ClientTable::dropped, this, &TcpServerEndpoint::clientDropped);
    connect(&clients_, &ClientTable::reaped, this, &TcpServerEndpoint::clientsReaped);
    // overBound is the table's signal that a client fell behind, and it holds the serial input.
    connect(&clients_, &ClientTable::overBound, this, &TcpServerEndpoint::holdSerialInput);
}

Endpoint::Opened TcpServerEndpoint::open(const SessionRequest &request)
{
    request_ = request;
    const Settings &s = host_.settings();
    // Fixed for the whole session: settingsChanged does not read it again, and each client's
    // Telnet server is created according to it.
    rfc2217_ = s.Rfc2217;
    // The baseline that the first modemInputChanged computes its deltas against.
    modemLevels_ = host_.lineControl().modemLevels();
    listener_.setBindAddress(s.Listen);
    allow_.reset(s.Allow);
    // TLS is on exactly when a certificate path is set.
    listener_.setTls({!s.TlsCert.empty(), s.TlsCert, s.TlsKey, s.TlsCa});
    listener_.setHandshakeTimeout(s.TlsHandshakeTimeoutMs);
    // Widened before multiplying so large budgets do not overflow int; 64 MiB becomes 67108864
    // bytes.
    clients_.setMemoryBudget(std::int64_t {s.ClientMemoryMib} * 1024 * 1024);
    // A client that falls behind holds the serial input back where the line can wait; the
    // gateway's masters wait for replies that must not be held.
    clients_.setSlowSenderFirst(
        s.SlowClientWaitS > 0 && !s.ModbusGateway && host_.serialCarriesBackpressure());
    if (s.IdleTimeoutS > 0)
        idleCheck_.start();
    listener_.setLocalPort(PortNumber(request.port));
    // Throws SocketError when the port cannot be bound or the TLS keys are unusable; the exception
    // leaves open unchanged.
    listener_.Listen();
    const int state = listener_.state();
    return state == Socket::Closed || state == Socket::Closing || state == Socket::Error
        ? Opened::Failed
        : Opened::AtOnce;
}

// changeTls runs first, so a throw from unusable keys leaves every other setting as it was.
void TcpServerEndpoint::settingsChanged()
{
    const Settings &s = host_.settings();
    listener_.changeTls({!s.TlsCert.empty(), s.TlsCert, s.TlsKey, s.TlsCa}); // throws first
    listener_.setHandshakeTimeout(s.TlsHandshakeTimeoutMs);
    allow_.reset(s.Allow);
    clients_.setMemoryBudget(std::int64_t {s.ClientMemoryMib} * 1024 * 1024);
    clients_.setSlowSenderFirst(
        s.SlowClientWaitS > 0 && !s.ModbusGateway && host_.serialCarriesBackpressure());
    // A zero timeout stops the timer. closeIdleClients also checks the value on each tick.
    if (s.IdleTimeoutS > 0 && !idleCheck_.isActive())
        idleCheck_.start();
    else if (s.IdleTimeoutS == 0)
        idleCheck_.stop();
}

void TcpServerEndpoint::close()
{
    // The listener closes before the clients, so no new client arrives while the table is being
    // emptied.
    Endpoint::close();
    acceptRetry_.stop();
    idleCheck_.stop();
    // Releases the serial input so it is not left held for a session that no longer exists.
    releaseSerialInput();
    acceptPaused_ = false;
    if (listener_.state() != Socket::Closed)
        listener_.Close();
    clients_.closeAll();
}

Socket &TcpServerEndpoint::clientSocket(PeerId peer)
{
    // Unknown or closed peers get the member closedSlot_, so callers always have a Socket to
    // query.
    Connection *client = clients_.find(peer);
    return client ? client->socket : closedSlot_;
}

std::string TcpServerEndpoint::localPanel(bool) const
{
    return boundPanel(listener_);
}

void TcpServerEndpoint::describe(BannerInfo &info) const
{
    describeBound(info, listener_);
}

std::string TcpServerEndpoint::peerTag(PeerId peer) const
{
    if (peer < 0)
        return " [";
    const Connection *client = clients_.find(peer);
    const Socket &socket = client ? client->socket : closedSlot_;
    return " [Client - " + socket.remoteHostIP() + ":" + std::to_string(socket.remotePort())
        + " / ";
}

// ---- data ----------------------------------------------------------------------------------

bool TcpServerEndpoint::send(std::string_view packet)
{
    // An empty packet sends nothing and only reports whether any client is connected.
    if (packet.empty())
        return clients_.connected() > 0;
    // Escaped once for every client.
    if (rfc2217_)
        return clients_.sendToAll(telnet::Escape(packet));
    return clients_.sendToAll(packet);
}

bool TcpServerEndpoint::reply(PeerId master, std::string_view frame)
{
    // Only a connected client gets the reply; each frame is escaped separately when RFC 2217 is
    // on.
    Connection *client = clients_.find(master);
    if (!client || client->socket.state() != Socket::Connected)
        return false;
    return clients_.send(*client, rfc2217_ ? telnet::Escape(frame) : std::string(frame));
}

std::string &TcpServerEndpoint::modbusStream(PeerId peer)
{
    // Unknown peers share the member buffer modbusStream_.
    Connection *client = clients_.find(peer);
    return client ? client->modbusStream : modbusStream_;
}

void TcpServerEndpoint::dropPeer(PeerId peer)
{
    if (Connection *client = clients_.find(peer)) {
        // An abort drops the client's queued data at once.
        clients_.close(*client, ClientTable::CloseHow::Abort);
        updateClientCountPanel();
    }
}

std::string TcpServerEndpoint::takeProtocol(PeerId peer, std::string_view block)
{
    Connection *client = clients_.find(peer);
    // Without a Telnet server the block is all data; otherwise the server strips Telnet commands,
    // answers through the Outlet and returns what remains.
    if (!client || !client->telnet)
        return std::string(block);
    Outlet out(*this, *client);
    return client->telnet->feed(block, host_.lineControl(), out);
}

bool TcpServerEndpoint::sendTelnet(Connection &client, std::string_view wire)
{
    if (client.closing || client.socket.state() != Socket::Connected)
        return false;
    return clients_.send(client, wire);
}

void TcpServerEndpoint::modemInputChanged(int kind)
{
    if (!rfc2217_)
        return; // line-state messages go from the client roles only
    const unsigned char levels = host_.lineControl().modemLevels();
    // Deltas are the changes since the levels the clients last heard of; ComEvRing also marks a
    // ring.
    const unsigned char deltas = ModemDeltas(levels, modemLevels_, kind == ComEvRing);
    // Updated before the loop so each change is reported only once, even to clients added later.
    modemLevels_ = levels;
    for (Connection *client : clients_.snapshot()) {
        if (client->closing || !client->telnet)
            continue;
        // Only changes a client's mask lets through are sent to it.
        if (const auto notice = client->telnet->modemNotice(levels | deltas, deltas))
            sendTelnet(*client, *notice);
    }
    if (!bridging())
        host_.refreshLineLeds();
}

void TcpServerEndpoint::resumeInput(const std::function<bool()> &paused)
{
    // Each socket is read as if its data had just arrived.
    for (Connection *client : clients_.snapshot()) {
        // Checked before each client, so reading stops as soon as the serial side pauses again.
        if (paused())
            return;
        if (!client->closing && client->socket.pendingInput() > 0)
            host_.networkData(client->socket, client->index);
    }
}

// ---- the client table ------------------------------------------------------------------------

bool TcpServerEndpoint::admits(const QHostAddress &address, const std::string &peer)
{
    // Allow-list refusals are logged once per address; max_clients refusals are logged each time.
    if (!allow_.allows(address)) {
        const std::string plain = address.toString().toStdString();
        if (allow_.firstRefusal(plain)) // once per peer
            host_.logEvent(LogPriority::Warning,
                " [TCP/IP]: Connection from " + plain + " refused: not in allow=");
        return false;
    }
    const int limit = host_.settings().MaxClients;
    // Handshakes under way count as clients. With max_clients=4, three connected clients plus one
    // handshake refuse a fifth peer.
    const int taken = clients_.connected() + listener_.handshakes();
    if (limit > 0 && taken >= limit) {
        host_.logEvent(LogPriority::Warning,
            " [TCP/IP]: Client " + peer + " refused: " + std::to_string(taken)
                + " clients connected, max_clients=" + std::to_string(limit));
        return false;
    }
    return true;
}

void TcpServerEndpoint::AcceptClient()
{
    // A connection got through, so a pause that was announced is over.
    if (acceptPaused_) {
        acceptPaused_ = false;
        host_.logEvent(LogPriority::Notice, " [TCP/IP]: Accepting connections again");
    }
    int number = 0;
    std::string description;
    // Trapped turns an exception into a number and description, shown below rather than escaping
    // the signal.
    const bool ok = Trapped(
        [this] {
            Connection &client = clients_.add();
            client.heardAtMs = QDateTime::currentMSecsSinceEpoch();
            // Created before Accept, because the first bytes may arrive together with the accept.
            if (rfc2217_) // before its first bytes, which may come with the accept
                client.telnet = std::make_unique<Rfc2217Server>(std::string("Velmaro ") + kVersion);
            // The record outlives every signal of its socket: closing disconnects them.
            Connection *record = &client;
            // Each arrival renews heardAtMs, so idle time is counted from the last data received.
            connect(&client.socket, &Socket::DataArrival, this, [this, record] {
                record->heardAtMs = QDateTime::currentMSecsSinceEpoch();
                host_.networkData(record->socket, record->index);
            });
            connect(&client.socket, &Socket::PeerClosed, this,
                [this, record] { ClientClosed(record->index); });
            // If Accept fails, the record is closed before the error goes on to Trapped, so no
            // half-made client stays in the table.
            try {
                client.socket.Accept(listener_);
            } catch (...) {
                clients_.close(client, ClientTable::CloseHow::Abort);
                throw;
            }
            ReportServerSocketState(client.index, client.socket.state());
            // The report above may have closed the client, so the greeting is sent only if it is
            // still open.
            if (client.telnet && !client.closing) {
                const std::string greeting = client.telnet->greeting();
                if (!greeting.empty())
                    clients_.send(client, greeting);
            }
        },
        number, description);
    if (!ok)
        host_.showError("Network Connection", number, description);
}

void TcpServerEndpoint::closeIdleClients()
{
    const int idleS = host_.settings().IdleTimeoutS;
    if (idleS <= 0)
        return;
    const std::int64_t now = QDateTime::currentMSecsSinceEpoch();
    // With idle_timeout_s=30 the limit is 30000 ms; a client last heard 31000 ms ago is closed
    // gracefully.
    const std::int64_t limit = std::int64_t {idleS} * 1000;
    for (Connection *client : clients_.snapshot()) {
        if (client->closing || now - client->heardAtMs < limit)
            continue;
        host_.logEvent(LogPriority::Notice,
            " [TCP/IP]: Client " + client->peer() + " sent nothing for " + std::to_string(idleS)
                + " s, connection closed");
        clients_.close(*client, ClientTable::CloseHow::Graceful);
    }
    updateClientCountPanel();
}

void TcpServerEndpoint::ClientClosed(PeerId peer)
{
    // PeerClosed reports whatever state the socket now has; the Closing state closes the record in
    // ReportServerSocketState.
    if (Connection *client = clients_.find(peer))
        ReportServerSocketState(peer, client->socket.state());
}

void TcpServerEndpoint::ReportServerSocketState(PeerId peer, int state)
{
    // Only the log lines depend on bridging; closing the record and updating the panel happen in
    // both modes.
    if (!bridging()) {
        static const char *const kTexts[]
            = {nullptr, " [TCP/IP]: Open", " [TCP/IP]: Listening", " [TCP/IP]: Connection pending",
                " [TCP/IP]: Resolving host", " [TCP/IP]: Host resolved", " [TCP/IP]: Connecting",
                nullptr, nullptr, " [TCP/IP]: Errors occured"};
        const Socket &element = clientSocket(peer);
        const std::string address
            = element.remoteHostIP() + ":" + std::to_string(element.remotePort());
        if (state == Socket::Closed)
            host_.log(" [TCP/IP]: Client " + address + " connection closed");
        else if (state == Socket::Connected)
            host_.log(" [TCP/IP]: Client " + address + " connection accepted");
        else if (state == Socket::Closing)
            host_.log(" [TCP/IP]: Client " + address + " closed connection");
        else if (state > 0 && state <= 9)
            host_.log(kTexts[state]);
    }
    // A graceful close of the record lets queued data still go out.
    if (state == Socket::Closing) {
        // The client is gone for good; its number is never handed out again.
        if (Connection *client = clients_.find(peer))
            clients_.close(*client, ClientTable::CloseHow::Graceful);
    } else if (state >= 0 && state <= 9) {
        host_.view().ShowSocketState(state == Socket::Connected, state);
    }
    updateClientCountPanel();
}

void TcpServerEndpoint::updateClientCountPanel()
{
    // Shows the bound address followed by the client count, for example "… [3]".
    host_.view().SetLocalPanel(
        localPanel(false) + " [" + std::to_string(clients_.connected()) + "]");
}

void TcpServerEndpoint::clientDropped(
    PeerId, const std::string &address, ClientTable::DropReason why, std::int64_t queued)
{
    // An event, not traffic: logged in both modes.
    const std::string waited = std::to_string(queued) + " bytes waited for it";
    // Other drop reasons are not logged here; the panel is updated for every drop.
    if (why == ClientTable::DropReason::TooSlow)
        host_.logEvent(LogPriority::Warning,
            " [TCP/IP]: Client " + address + " too slow, connection closed (" + waited + ")");
    else if (why == ClientTable::DropReason::OverBudget)
        host_.logEvent(LogPriority::Warning,
            " [TCP/IP]: Client " + address
                + " dropped: the clients' queues together passed client_memory_mib="
                + std::to_string(host_.settings().ClientMemoryMib) + " and its was the longest ("
                + waited + ")");
    updateClientCountPanel();
}

void TcpServerEndpoint::holdSerialInput()
{
    // The host is told only on the transition, so repeated overBound signals hold the input only
    // once.
    if (!serialHeld_) {
        serialHeld_ = true;
        host_.holdSerialInput(true);
    }
    if (!slowCheck_.isActive())
        slowCheck_.start();
}

void TcpServerEndpoint::checkSlowClients()
{
    // slow_client_wait_s=5 is passed to sweepSlow as 5000 ms.
    const std::int64_t waitMs = std::int64_t {host_.settings().SlowClientWaitS} * 1000;
    // The line goes on once every queue is down to half its bound.
    if (clients_.sweepSlow(waitMs) <= clients_.backlogLimit() / 2)
        releaseSerialInput();
}

void TcpServerEndpoint::releaseSerialInput()
{
    // Safe to call repeatedly: the host is told only if the input was actually held.
    slowCheck_.stop();
    if (serialHeld_) {
        serialHeld_ = false;
        host_.holdSerialInput(false);
    }
}

void TcpServerEndpoint::clientsReaped()
{
    // A reaped client freed a descriptor, so a paused listener tries again at once instead of
    // waiting for the timer.
    if (acceptPaused_)
        listener_.ResumeAccepting(); // a descriptor is free again
    trimMemory_.start();
}

void TcpServerEndpoint::acceptPaused(const QString &reason)
{
    // Only the first pause is logged; the repeated AcceptPaused from failed retries only restarts
    // the timer.
    if (!acceptPaused_)
        host_.logEvent(LogPriority::Warning,
            " [TCP/IP]: New connections wait: " + reason.toStdString()
                + " (no file descriptor free; retrying when a client leaves, and every second)");
    acceptPaused_ = true;
    acceptRetry_.start();
}

} // namespace velmaro
