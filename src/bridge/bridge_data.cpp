// SPDX-License-Identifier: MIT
// The data paths of the bridge: serial packets to the network, network blocks to the serial
// port, the TCP server's client slots, socket state reports and line-state messages.
#include "bridge/bridge.h"

#include "bridge/line_state.h"
#include "bridge/log_lines.h"
#include "bridge/qt_serial_port.h"
#include "bridge/trap.h"
#include "settings/setting_keys.h"

#include <QDateTime>
#include <QFileInfo>
#include <QLoggingCategory>

#include <algorithm>
#include <cmath>

namespace velmaro {

Socket &Bridge::serverSlot(std::int64_t index)
{
    if (index == 0)
        return listener_;
    Connection *client = clients_.find(index);
    return client ? client->socket : closedSlot_;
}

std::vector<std::int64_t> Bridge::LiveSlots() const
{
    std::vector<std::int64_t> live;
    for (const Connection *client : clients_.snapshot())
        live.push_back(client->index);
    return live;
}

int Bridge::ConnectedClients() const
{
    return clients_.connected();
}

bool Bridge::sendToClients(std::string_view bytes)
{
    // Escaped once for every client.
    if (speaksRfc2217())
        return clients_.sendToAll(telnet::Escape(bytes));
    return clients_.sendToAll(bytes);
}

void Bridge::clientDropped(std::int64_t index, const std::string &peer, ClientTable::DropReason why)
{
    (void)index;
    if (why == ClientTable::DropReason::TooSlow && !settings_.IsBridging) {
        UpdateLogStamp();
        logLine(" [TCP/IP]: Client " + peer + " too slow, connection closed");
    }
    updateClientCountPanel();
}

void Bridge::clientsReaped()
{
    if (acceptPaused_)
        listener_.ResumeAccepting(); // a descriptor is free again
    trimMemory_.start();
}

void Bridge::logLine(std::string_view tag, std::string_view body)
{
    console_.AppendLog(TrafficLine(logStamp_, tag, body));
}

void Bridge::logData(std::string_view tag, std::string_view bytes)
{
    console_.AppendLog(DataLine(logStamp_, tag, bytes, settings_.DataFormat));
}

// ---- serial to network ----------------------------------------------------------------------

void Bridge::serialPortEvent(int commEvent)
{
    int number = 0;
    std::string description;
    const bool ok = Trapped(
        [&] {
            if (state_ == SessionState::Closing || state_ == SessionState::Idle) {
                // De-activated: the port is only writing out what it holds.
                if (commEvent == ComEvReceive)
                    serial_->input();
                return;
            }
            if (settings_.Direction == Direction::NoOutputToNetwork) {
                // Nothing goes to the network: what arrives is read and dropped, so that it
                // neither piles up nor goes out later.
                if (commEvent == ComEvReceive)
                    serial_->input();
                return;
            }
            if (commEvent >= ComEvCTS && commEvent <= ComEvRing) {
                if (speaksRfc2217())
                    notifyModemState(commEvent);
                else
                    SendLineState(commEvent);
                return;
            }
            if (commEvent != ComEvReceive)
                return;
            if (!settings_.IsBridging) {
                UpdateLogStamp();
                console_.SetNetPanel(StatusPicture::Busy, "Sending...");
                console_.SetComPanel(StatusPicture::Busy, "Receiving...");
                console_.SetLed(LedRx, true);
            }
            ComReceiveBuffer += serial_->input();
            if (ComReceiveBuffer.empty())
                return;
            // A packet ends at a pause or at the size bound. With the gateway on, a reply ends
            // as soon as it is whole, and one that is partly there while a request waits for
            // it is not cut at a pause: the response time-out ends it.
            if (ComReceiveBuffer.size() >= kMaxPacketBytes) {
                TimerNoData.stop();
                std::string gathered;
                gathered.swap(ComReceiveBuffer);
                // Over TCP the stream shows no packet ends: in Bridging mode (no log line either)
                // all that came goes out in one send; in Debugging mode the whole packets go out
                // in one send and each has its log line. Datagrams and the gateway's replies are
                // one packet each. A send may end the session, which empties the buffer: the cut
                // is made from a copy.
                const NetworkMode role = networkMode(settings_);
                const bool stream = settings_.ModbusGateway != 1
                    && (role == NetworkMode::TcpServer || role == NetworkMode::TcpClient);
                if (stream && settings_.IsBridging) {
                    forwardPacket(gathered);
                    return;
                }
                const std::size_t whole = gathered.size() / kMaxPacketBytes * kMaxPacketBytes;
                if (stream) {
                    forwardPacket(gathered.substr(0, whole), kMaxPacketBytes);
                } else {
                    for (std::size_t taken = 0; taken < whole; taken += kMaxPacketBytes)
                        forwardPacket(gathered.substr(taken, kMaxPacketBytes));
                }
                if (whole == gathered.size() || state_ != SessionState::Active)
                    return;
                ComReceiveBuffer = gathered.substr(whole);
            }
            if (settings_.ModbusGateway) {
                // Whole replies first, each a packet of its own, also when a late one and the
                // next came in one read.
                const bool rtu = settings_.ModbusRtu;
                while (const std::size_t whole = LeadingModbusReply(ComReceiveBuffer, rtu)) {
                    TimerNoData.stop();
                    std::string packet = ComReceiveBuffer.substr(0, whole);
                    ComReceiveBuffer.erase(0, whole);
                    forwardPacket(packet);
                }
                if (ComReceiveBuffer.empty())
                    return;
                switch (ModbusReplyProgress(ComReceiveBuffer, rtu)) {
                case ReplyProgress::Whole: // taken above
                    return;
                case ReplyProgress::Partial:
                    if (gateway_.awaitingReply()) {
                        TimerNoData.stop();
                        return;
                    }
                    break;
                case ReplyProgress::Unknown:
                    break;
                }
            }
            TimerNoData.start(); // restarts: the gap counts from the last byte
        },
        number, description);
    if (!ok)
        showError("COM Port Activities", number, description);
}

void Bridge::TimerNoData_Timer()
{
    TimerNoData.stop();
    std::string packet;
    packet.swap(ComReceiveBuffer);
    forwardPacket(packet);
}

void Bridge::forwardPacket(const std::string &packet, std::size_t logPieceBytes)
{
    int number = 0;
    std::string description;
    if (!Trapped([&] { ForwardComPacket(packet, logPieceBytes); }, number, description))
        showError("Receiving COM Port Data", number, description);
}

bool Bridge::sendToPeers(const std::string &payload)
{
    // Each role's peer or peers; an empty payload counts as sent but puts nothing on the wire.
    auto sendOn = [&payload](Socket &s) {
        if (!payload.empty())
            s.SendData(payload);
    };
    switch (networkMode(settings_)) {
    case NetworkMode::TcpServer:
        return payload.empty() ? ConnectedClients() > 0 : sendToClients(payload);
    case NetworkMode::UdpServer:
        // A server that has heard from nobody yet has nobody to answer.
        if (listener_.state() != Socket::Open || !listener_.hasDestination())
            return false;
        sendOn(listener_);
        return true;
    case NetworkMode::TcpClient:
        if (clientSocket_.state() != Socket::Connected)
            return false;
        sendOn(clientSocket_);
        if (clientSocket_.bytesToWrite() > kMaxClientBacklog)
            serverTooSlow();
        return true;
    case NetworkMode::UdpClient:
        if (clientSocket_.state() != Socket::Open)
            return false;
        sendOn(clientSocket_);
        return true;
    }
    return false;
}

void Bridge::ForwardComPacket(const std::string &packet, std::size_t logPieceBytes)
{
    traffic_.comToNetBytes += packet.size();
    traffic_.comToNetPackets
        += logPieceBytes > 0 ? (packet.size() + logPieceBytes - 1) / logPieceBytes : 1;
    if (settings_.ModbusGateway) {
        // The reply goes to the master that asked; the gateway's hooks log the rest.
        if (!settings_.IsBridging)
            logData(fromSerialTag(), packet);
        gateway_.takeReply(packet);
    } else {
        const bool sent = sendToPeers(packet);
        if (!settings_.IsBridging) {
            const std::string_view bytes(packet);
            const std::size_t piece = logPieceBytes > 0 ? logPieceBytes : bytes.size();
            for (std::size_t at = 0; at < bytes.size(); at += piece)
                logData(sent ? " [COM -> TCP]: " : " [COM -> TCP]: Failed to send ",
                    bytes.substr(at, piece));
        }
    }
    if (!settings_.IsBridging) {
        console_.SetLed(LedRx, false);
        console_.SetComPanel(StatusPicture::Ready, "Ready");
        console_.SetNetPanel(StatusPicture::Ready, "Ready");
    }
}

// ---- network to serial ----------------------------------------------------------------------

void Bridge::ForwardNetworkData(Socket &socket, std::int64_t index)
{
    if (settings_.Direction == Direction::NoOutputToCom)
        return; // left in the socket
    if (state_ == SessionState::Closing || state_ == SessionState::Idle) {
        socket.GetData(); // closing down: nothing more is taken for the serial side
        return;
    }
    if (inputPaused_) {
        // The serial line is behind: TCP data waits in its socket; a datagram cannot wait.
        if (socket.protocol() == Socket::Udp) {
            const std::string dropped = socket.GetData();
            if (!settings_.IsBridging) {
                UpdateLogStamp();
                logData(" [TCP -> COM]: Dropped, serial port busy ", dropped);
            }
        }
        return;
    }
    int number = 0;
    std::string description;
    const bool ok = Trapped(
        [&] {
            std::string block = socket.GetData();
            UpdateLogStamp();
            if (speaksRfc2217() && index > 0) {
                block = takeTelnet(index, block); // the Com Port commands are done here
                if (block.empty() || !clients_.find(index))
                    return;
            } else if (IsLineStateMessage(block)) {
                ApplyLineState(block);
                return;
            }
            if (comPortAway_ && settings_.ModbusGateway != 1) {
                discardedWhileAway_ += static_cast<std::int64_t>(block.size());
                return;
            }
            if (!serial_->portOpen()) {
                comPortLost();
                return;
            }
            traffic_.netToComBytes += block.size();
            ++traffic_.netToComPackets;
            if (settings_.ModbusGateway) {
                // Requests are queued; each goes on the line when its turn comes (putOnLine).
                if (!settings_.IsBridging)
                    logData(clientTag(index) + "Modbus-TCP -> LOCAL]: ", block);
                gateway_.takeRequestBytes(index, block);
                return;
            }
            serial_->output(block);
            if (serial_->bytesToWrite() > kMaxSerialBacklog)
                inputPaused_ = true;
            if (settings_.IsBridging)
                return;

            console_.SetLed(LedTx, true);
            logData(clientTag(index) + "TCP -> COM]: ", block);
            console_.SetNetPanel(StatusPicture::Busy, "Receiving...");
            console_.SetComPanel(StatusPicture::Busy, "Sending");
            TimerSendLED.start();
        },
        number, description);
    if (!ok)
        showError("Receiving Network Data", number, description);
}

void Bridge::serialDeviceLost()
{
    if (state_ != SessionState::Idle)
        logUnwritten(serial_->unwrittenAtClose());
    comPortLost();
}

void Bridge::comPortLost()
{
    if (state_ == SessionState::Connecting) {
        // No session yet: the activation fails.
        closeEverything();
        setState(SessionState::Idle);
        console_.ShowMessage(Notice {Notice::Icon::Exclamation, "Receiving Network Data",
            "COM port disconnected, please reconnect."});
        emit sessionEndedByItself();
        return;
    }
    if (state_ != SessionState::Active || comPortAway_)
        return;
    int number = 0;
    std::string description;
    Trapped([this] { closeSerialPort(); }, number, description);
    if (ReopenComPort(settings_, reopenByDefault_)) {
        // The network side stays up; what the device sent before it went still goes out.
        TimerNoData.stop();
        std::string packet;
        packet.swap(ComReceiveBuffer);
        if (!packet.empty())
            forwardPacket(packet);
        comPortAway_ = true;
        discardedWhileAway_ = 0;
        inputPaused_ = false;
        UpdateLogStamp();
        console_.AppendLog(TrafficLine(logStamp_, " [COM Port]: ",
            serial_->commPort() + " vanished; waiting for it to return, the network stays open"));
        console_.ShowComPortState(false);
        console_.SetComPanel(StatusPicture::Closed, "Waiting for the device");
        timerReopen_.start();
        return;
    }
    TimerNoData.stop();
    ComReceiveBuffer.clear();
    stopClientTickers();
    endedByItself_ = true;
    setState(SessionState::Closing);
    TimerClose.start();
    console_.ShowMessage(Notice {Notice::Icon::Exclamation, "Receiving Network Data",
        "COM port disconnected, please reconnect."});
}

void Bridge::tryReopen()
{
    if (state_ != SessionState::Active || !comPortAway_) {
        timerReopen_.stop();
        return;
    }
    // The device's path (a /dev/serial/by-id/ name is the stable one) must be there again; the
    // open then uses the settings the port already holds. A remote port is opened again (its
    // connection starts) and counts as back once the connection stands.
    if (!serial_->portOpen()) {
        if (serial_->presence(serial_->commPort()) == DevicePresence::Missing)
            return;
        int number = 0;
        std::string description;
        if (!Trapped([this] { serial_->setPortOpen(true); }, number, description))
            return; // there, but not ready yet (udev still setting it up): the next check tries
                    // again
    }
    if (!serial_->ready())
        return;
    timerReopen_.stop();
    comPortAway_ = false;
    serial_->setRTSEnable(false);
    serial_->setDTREnable(false);
    UpdateLogStamp();
    console_.AppendLog(TrafficLine(logStamp_,
        " [COM Port]: ", serial_->commPort() + " is back: reopened with " + serial_->settings()));
    if (discardedWhileAway_ > 0)
        console_.AppendLog(TrafficLine(logStamp_, " [TCP -> COM]: ",
            std::to_string(discardedWhileAway_)
                + " bytes discarded: they came while the COM port was away"));
    discardedWhileAway_ = 0;
    console_.ShowComPortState(true);
    console_.SetComPanel(StatusPicture::Ready, "Ready");
}

void Bridge::serialDrained()
{
    if (state_ == SessionState::Closing) {
        // De-activated: the port closes once the last byte is out.
        if (serial_->bytesToWrite() == 0) {
            int number = 0;
            std::string description;
            Trapped([this] { closeSerialPort(); }, number, description);
        }
        return;
    }
    if (!inputPaused_ || serial_->bytesToWrite() > kMaxSerialBacklog / 2)
        return;
    inputPaused_ = false;
    // Take what waited meanwhile; each socket is read as if its data had just arrived.
    if (clientSocket_.protocol() == Socket::Tcp && clientSocket_.pendingInput() > 0)
        ForwardNetworkData(clientSocket_, -1);
    for (Connection *client : clients_.snapshot()) {
        if (inputPaused_)
            return;
        if (!client->closing && client->socket.pendingInput() > 0)
            ForwardNetworkData(client->socket, client->index);
    }
}

void Bridge::serverTooSlow()
{
    // The server takes nothing in: its connection goes rather than the queue growing without
    // end. With auto-reconnect a new connection is made at once; without, the session ends as
    // when the server closes it.
    UpdateLogStamp();
    if (!settings_.IsBridging)
        logLine(" [TCP/IP]: Server " + settings_.RemoteAddress + ":" + settings_.RemotePort
            + " too slow, connection closed");
    clientSocket_.Abort();
    if (settings_.AutoReconnect) {
        clientSocket_.Connect();
        timerReconnect2.start();
        return;
    }
    endedByItself_ = true;
    ActivateOrDeactivate();
}

void Bridge::dropClient(std::int64_t index)
{
    if (Connection *client = clients_.find(index)) {
        clients_.close(*client, ClientTable::CloseHow::Abort);
        updateClientCountPanel();
    }
}

void Bridge::TimerSendLED_Timer()
{
    TimerSendLED.stop();
    console_.SetLed(LedTx, false);
    console_.SetComPanel(StatusPicture::Ready, "Ready");
    console_.SetNetPanel(StatusPicture::Ready, "Ready");
}

// ---- Modbus gateway ---------------------------------------------------------------------------

const char *Bridge::fromSerialTag() const
{
    return settings_.ModbusRtu ? " [Modbus-RTU -> LOCAL]: " : " [Modbus-ASCII -> LOCAL]: ";
}

const char *Bridge::toSerialTag() const
{
    return settings_.ModbusRtu ? "LOCAL -> Modbus-RTU]: " : "LOCAL -> Modbus-ASCII]: ";
}

void Bridge::replyTimedOut()
{
    // What came of the reply is void: the master has its exception.
    TimerNoData.stop();
    if (!ComReceiveBuffer.empty() && !settings_.IsBridging) {
        UpdateLogStamp();
        logData(std::string(fromSerialTag()) + "Discarded, incomplete at the time-out: ",
            ComReceiveBuffer);
    }
    ComReceiveBuffer.clear();
}

std::string Bridge::clientTag(std::int64_t index)
{
    if (index < 0)
        return " [";
    Socket &peer = serverSlot(index);
    return " [Client - " + peer.remoteHostIP() + ":" + std::to_string(peer.remotePort()) + " / ";
}

bool Bridge::sendToMaster(ModbusGateway::Master master, const std::string &frame)
{
    Socket *socket = nullptr;
    if (master > 0) {
        Connection *client = clients_.find(master);
        if (!client || client->socket.state() != Socket::Connected)
            return false;
        return clients_.send(*client, speaksRfc2217() ? telnet::Escape(frame) : frame);
    } else if (master == 0) {
        if (listener_.state() == Socket::Open && listener_.hasDestination())
            socket = &listener_;
    } else if (clientSocket_.state() == Socket::Connected
        || clientSocket_.state() == Socket::Open) {
        socket = &clientSocket_;
    }
    if (!socket)
        return false;
    try {
        socket->SendData(frame);
    } catch (const SocketError &) {
        return false;
    }
    return true;
}

ModbusGateway::Hooks Bridge::gatewayHooks()
{
    using Answer = ModbusGateway::Hooks::Answer;
    ModbusGateway::Hooks hooks;
    hooks.putOnLine = [this](const ModbusGateway::Request &request) {
        if (comPortAway_)
            return; // no line: the response time-out answers the master (exception 0B)
        if (!serial_->portOpen()) {
            comPortLost();
            return;
        }
        int number = 0;
        std::string description;
        if (!Trapped([&] { serial_->output(request.serialFrame); }, number, description)) {
            showError("Receiving Network Data", number, description);
            return;
        }
        if (settings_.IsBridging)
            return;
        UpdateLogStamp();
        console_.SetLed(LedTx, true);
        logData(clientTag(request.master) + toSerialTag(), request.serialFrame);
        console_.SetNetPanel(StatusPicture::Busy, "Receiving...");
        console_.SetComPanel(StatusPicture::Busy, "Sending");
        TimerSendLED.start();
    };
    hooks.answer
        = [this](const ModbusGateway::Request &request, const std::string &frame, Answer answer) {
              const bool sent = sendToMaster(request.master, frame);
              if (settings_.IsBridging)
                  return;
              UpdateLogStamp();
              if (answer == Answer::NoResponse)
                  logLine(fromSerialTag(),
                      "No reply within " + std::to_string(settings_.ModbusTimeoutMs)
                          + " ms, exception 0B to the master");
              else if (answer == Answer::Busy)
                  logLine(clientTag(request.master) + "Modbus-TCP -> LOCAL]: ",
                      "Too many requests waiting, exception 06 to the master");
              logData(sent ? " [LOCAL -> Modbus-TCP]: " : " [LOCAL -> Modbus-TCP]: Failed to send ",
                  frame);
          };
    hooks.discard = [this](bool requestInFlight) {
        // The packet's own line is already in the log.
        if (!settings_.IsBridging)
            logLine(fromSerialTag(),
                requestInFlight ? "Discarded, not the reply to the request in flight"
                                : "Discarded, no request waits for a reply");
    };
    hooks.protocolError = [this](ModbusGateway::Master master, const std::string &stream) {
        if (!settings_.IsBridging) {
            UpdateLogStamp();
            logData(clientTag(master) + "Modbus-TCP -> LOCAL]: Not a Modbus TCP frame"
                    + (master > 0 ? ", connection closed: " : ", discarded: "),
                stream.substr(0, kMaxModbusTcpFrame));
        }
        if (master > 0)
            dropClient(master);
    };
    return hooks;
}

// ---- line states ----------------------------------------------------------------------------

void Bridge::SendLineState(int commEvent)
{
    const bool option = commEvent == ComEvCTS ? settings_.DetectCts
        : commEvent == ComEvDSR               ? settings_.DetectDsr
        : commEvent == ComEvCD                ? settings_.DetectDcd
                                              : settings_.DetectRi;
    if (settings_.IsServer || !option)
        return;
    const bool level = commEvent == ComEvCTS ? serial_->ctsHolding()
        : commEvent == ComEvDSR              ? serial_->dsrHolding()
                                             : serial_->cdHolding();
    const auto announcement = AnnounceLineState(commEvent, level);
    if (!announcement)
        return;
    clientSocket_.SendData(announcement->message);
    if (!settings_.IsBridging) {
        UpdateLogStamp();
        console_.RefreshLineLeds(serial_->lineLevels());
        logLine(announcement->logText);
    }
}

void Bridge::ApplyLineState(const std::string &block)
{
    const LineStateRequest request = ParseLineState(block);
    if (request.output != LineStateRequest::Output::None) {
        const bool rts = request.output == LineStateRequest::Output::Rts;
        const bool current = rts ? serial_->rtsEnable() : serial_->dtrEnable();
        if (current == request.level)
            return;
        if (rts)
            serial_->setRTSEnable(request.level);
        else
            serial_->setDTREnable(request.level);
        if (!settings_.IsBridging)
            logLine(AppliedLineStateText(request));
    }
    if (!settings_.IsBridging)
        console_.RefreshLineLeds(serial_->lineLevels());
}

// ---- client table and socket states ---------------------------------------------------------

void Bridge::AcceptClient()
{
    if (acceptPaused_) {
        acceptPaused_ = false;
        if (!settings_.IsBridging) {
            UpdateLogStamp();
            logLine(" [TCP/IP]: Accepting connections again");
        }
    }
    if (ConnectedClients() >= settings_.MaxClients) {
        const std::string peer = listener_.RefusePending();
        if (!settings_.IsBridging) {
            UpdateLogStamp();
            logLine(" [TCP/IP]: Client " + peer + " refused: " + std::to_string(ConnectedClients())
                + " clients connected, max_clients=" + std::to_string(settings_.MaxClients));
        }
        return;
    }
    int number = 0;
    std::string description;
    const bool ok = Trapped(
        [this] {
            Connection &client = clients_.add();
            client.heardAtMs = QDateTime::currentMSecsSinceEpoch();
            if (speaksRfc2217()) // before its first bytes, which may come with the accept
                client.telnet = std::make_unique<TelnetClient>();
            // The record outlives every signal of its socket: closing disconnects them.
            Connection *record = &client;
            connect(&client.socket, &Socket::DataArrival, this, [this, record] {
                record->heardAtMs = QDateTime::currentMSecsSinceEpoch();
                ForwardNetworkData(record->socket, record->index);
            });
            connect(&client.socket, &Socket::PeerClosed, this,
                [this, record] { ClientClosed(record->index); });
            try {
                client.socket.Accept(listener_);
            } catch (...) {
                clients_.close(client, ClientTable::CloseHow::Abort);
                throw;
            }
            ReportServerSocketState(client.index, client.socket.state());
            if (speaksRfc2217() && !client.closing)
                telnetGreeting(client);
        },
        number, description);
    if (!ok)
        showError("Network Connection", number, description);
}

void Bridge::parseAllowList()
{
    allowedNetworks_.clear();
    for (const std::string &entry : ListEntries(settings_.Allow)) {
        const std::size_t slash = entry.find('/');
        const QHostAddress network(QString::fromStdString(entry.substr(0, slash)));
        const int bits = slash == std::string::npos
            ? (network.protocol() == QAbstractSocket::IPv4Protocol ? 32 : 128)
            : std::stoi(entry.substr(slash + 1));
        allowedNetworks_.emplace_back(network, bits);
    }
}

bool Bridge::peerAllowed(const QHostAddress &address) const
{
    if (allowedNetworks_.empty())
        return true;
    const QHostAddress peer = PlainAddress(address);
    for (const auto &[network, bits] : allowedNetworks_) {
        if (peer.isInSubnet(network, bits))
            return true;
    }
    return false;
}

void Bridge::peerRefused(const QString &address)
{
    if (settings_.IsBridging)
        return;
    const std::string peer = address.toStdString();
    if (refusedLogged_.size() >= kMaxRefusedPeersLogged)
        refusedLogged_.clear();
    if (!refusedLogged_.insert(peer).second)
        return; // once per peer
    UpdateLogStamp();
    logLine(listener_.protocol() == Socket::Udp
            ? " [TCP/IP]: Datagrams from " + peer + " dropped: not in allow="
            : " [TCP/IP]: Connection from " + peer + " refused: not in allow=");
}

void Bridge::acceptPaused(const QString &reason)
{
    if (!acceptPaused_ && !settings_.IsBridging) {
        UpdateLogStamp();
        logLine(" [TCP/IP]: New connections wait: " + reason.toStdString()
            + " (no file descriptor free; retrying when a client leaves, and every second)");
    }
    acceptPaused_ = true;
    acceptRetry_.start();
}

void Bridge::tlsFailed(const QString &peer, const QString &reason)
{
    if (settings_.IsBridging)
        return;
    UpdateLogStamp();
    logLine(" [TCP/IP]: TLS with " + peer.toStdString() + " failed: " + reason.toStdString());
}

void Bridge::closeIdleClients()
{
    if (settings_.IdleTimeoutS <= 0)
        return;
    const std::int64_t now = QDateTime::currentMSecsSinceEpoch();
    const std::int64_t limit = std::int64_t {settings_.IdleTimeoutS} * 1000;
    for (Connection *client : clients_.snapshot()) {
        if (client->closing || now - client->heardAtMs < limit)
            continue;
        if (!settings_.IsBridging) {
            UpdateLogStamp();
            logLine(" [TCP/IP]: Client " + client->peer() + " sent nothing for "
                + std::to_string(settings_.IdleTimeoutS) + " s, connection closed");
        }
        clients_.close(*client, ClientTable::CloseHow::Graceful);
    }
    updateClientCountPanel();
}

void Bridge::ClientClosed(std::int64_t index)
{
    if (Connection *client = clients_.find(index))
        ReportServerSocketState(index, client->socket.state());
}

void Bridge::ReportServerSocketState(std::int64_t index, int state)
{
    UpdateLogStamp();
    Socket &element = serverSlot(index);
    const std::string peer = element.remoteHostIP() + ":" + std::to_string(element.remotePort());
    if (!settings_.IsBridging) {
        static const char *const kTexts[]
            = {nullptr, " [TCP/IP]: Open", " [TCP/IP]: Listening", " [TCP/IP]: Connection pending",
                " [TCP/IP]: Resolving host", " [TCP/IP]: Host resolved", " [TCP/IP]: Connecting",
                nullptr, nullptr, " [TCP/IP]: Errors occured"};
        if (state == Socket::Closed)
            logLine(" [TCP/IP]: Client " + peer + " connection closed");
        else if (state == Socket::Connected)
            logLine(" [TCP/IP]: Client " + peer + " connection accepted");
        else if (state == Socket::Closing)
            logLine(" [TCP/IP]: Client " + peer + " closed connection");
        else if (state > 0 && state <= 9)
            logLine(kTexts[state]);
    }
    if (state == Socket::Closing) {
        // The slot is closed for good; its number is never handed out again.
        if (Connection *client = clients_.find(index))
            clients_.close(*client, ClientTable::CloseHow::Graceful);
    } else if (state >= 0 && state <= 9) {
        console_.ShowSocketState(state == Socket::Connected, state);
    }
    updateClientCountPanel();
}

void Bridge::updateClientCountPanel()
{
    console_.SetLocalPanel(
        localPanelText(console_.portText()) + " [" + std::to_string(ConnectedClients()) + "]");
}

void Bridge::ReportClientSocketState(int state)
{
    UpdateLogStamp();
    if (!settings_.IsBridging) {
        static const char *const kTexts[] = {" [TCP/IP]: Closed", " [TCP/IP]: Open",
            " [TCP/IP]: Listening", " [TCP/IP]: Connection pending", " [TCP/IP]: Resolving host",
            " [TCP/IP]: Host resolved", " [TCP/IP]: Connecting", " [TCP/IP]: Connected", nullptr,
            " [TCP/IP]: Errors occured"};
        if (state == Socket::Closing)
            logLine(" [TCP/IP]: Server " + settings_.RemoteAddress + ":" + settings_.RemotePort
                + " closed connection");
        else if (state >= 0 && state <= 9)
            logLine(kTexts[state]);
    }
    if (state == Socket::Closing) {
        // The server ended the connection: the session ends as if De-activate was pressed.
        // While still connecting there is no session yet; the connect check reports that.
        if (state_ == SessionState::Active) {
            endedByItself_ = true;
            ActivateOrDeactivate();
        }
    } else if (state >= 0 && state <= 9) {
        console_.ShowSocketState(state == Socket::Connected, state);
    }
}

} // namespace velmaro

namespace velmaro {

void Bridge::SendCommand(const std::string &data, const std::string &body)
{
    if (state_ != SessionState::Active || !serial_->portOpen())
        return;
    int number = 0;
    std::string description;
    const bool ok = Trapped(
        [&] {
            UpdateLogStamp();
            if (settings_.SendTarget == SendTarget::ComPort) {
                serial_->output(data);
                logLine(" [LOCAL -> COM]: ", body);
                console_.SetComPanel(StatusPicture::Busy, "Sending");
                console_.SetComPanel(StatusPicture::Ready, "Ready");
                return;
            }
            const NetworkMode mode = networkMode(settings_);
            if (mode == NetworkMode::UdpServer || mode == NetworkMode::UdpClient) {
                Socket &udp = mode == NetworkMode::UdpServer ? listener_ : clientSocket_;
                if (udp.state() != Socket::Open) {
                    console_.ShowMessage(Notice {
                        Notice::Icon::Exclamation, "Sending Commands", "UDP connection lost!"});
                    closeSerialPort();
                    TimerKeepalive.stop();
                    keepaliveWait_.stop();
                    setState(SessionState::Closing);
                    TimerClose.start();
                    return;
                }
                udp.SendData(data);
            } else {
                bool sent = false;
                if (mode == NetworkMode::TcpServer) {
                    sent = sendToClients(data);
                } else if (clientSocket_.state() == Socket::Connected) {
                    clientSocket_.SendData(data);
                    sent = true;
                }
                if (!sent) {
                    logLine(" [LOCAL -> TCP]: Failed to send ", body);
                    return;
                }
            }
            logLine(" [LOCAL -> TCP]: ", body);
            console_.SetNetPanel(StatusPicture::Busy, "Sending");
            console_.SetNetPanel(StatusPicture::Ready, "Ready");
        },
        number, description);
    if (!ok)
        showError("Sending Commands", number, description);
}

} // namespace velmaro
