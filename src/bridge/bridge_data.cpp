// SPDX-License-Identifier: MIT
// A packet's way: from the serial line through the packet assembler to the endpoint (or the
// gateway), and from a peer's socket to the serial line; the device that vanishes and returns;
// the line as network peers set it.
#include "bridge/bridge.h"

#include "bridge/framing/line_state.h"
#include "bridge/framing/log_lines.h"
#include "bridge/framing/telnet.h"
#include "bridge/trap.h"

namespace velmaro {

void Bridge::log(std::string_view tag, std::string_view body)
{
    UpdateLogStamp();
    console_.AppendLog(TrafficLine(logStamp_, tag, body));
}

void Bridge::logEvent(LogPriority priority, std::string_view tag, std::string_view body)
{
    UpdateLogStamp();
    console_.AppendEvent(priority, TrafficLine(logStamp_, tag, body));
}

void Bridge::logAtStamp(std::string_view tag, std::string_view body)
{
    console_.AppendLog(TrafficLine(logStamp_, tag, body));
}

void Bridge::logData(std::string_view tag, std::string_view bytes)
{
    UpdateLogStamp();
    console_.AppendDataLine(logStamp_, tag, bytes, settings_.DataFormat);
}

// ---- serial to network ----------------------------------------------------------------------

void Bridge::serialPortEvent(int commEvent)
{
    int number = 0;
    std::string description;
    const bool ok = Trapped(
        [&] {
            if (state_ == SessionState::Closing || state_ == SessionState::Idle
                || settings_.Direction == Direction::NoOutputToNetwork) {
                // De-activated, the port only writing out what it holds; or nothing goes to the
                // network: what arrives is read and dropped, so that it neither piles up nor
                // goes out later.
                if (commEvent == ComEvReceive)
                    serial_->input();
                return;
            }
            if (commEvent >= ComEvCTS && commEvent <= ComEvRing) {
                if (endpoint_)
                    endpoint_->modemInputChanged(commEvent);
                return;
            }
            if (commEvent != ComEvReceive || serialInputHeld_)
                return; // held: it waits in the port until a client catches up
            if (!settings_.IsBridging) {
                UpdateLogStamp();
                view_->ShowTraffic(SessionView::Traffic::FromSerial);
            }
            const std::string bytes = serial_->input();
            if (settings_.ModbusGateway)
                gateway_.lineCharacters(bytes.size());
            assembler_.take(bytes);
        },
        number, description);
    if (!ok)
        showError("COM Port Activities", number, description);
}

void Bridge::forwardPacket(const std::string &packet, std::size_t logPieceBytes)
{
    int number = 0;
    std::string description;
    if (!Trapped([&] { ForwardComPacket(packet, logPieceBytes); }, number, description))
        showError("Receiving COM Port Data", number, description);
}

void Bridge::ForwardComPacket(const std::string &packet, std::size_t logPieceBytes)
{
    traffic_.comToNetBytes += packet.size();
    traffic_.comToNetPackets
        += logPieceBytes > 0 ? (packet.size() + logPieceBytes - 1) / logPieceBytes : 1;
    if (settings_.ModbusGateway) {
        // The reply goes to the master that asked; the gateway's hooks log the rest.
        if (!settings_.IsBridging)
            console_.AppendDataLine(logStamp_, ModbusFramingFor(settings_.ModbusRtu).fromSerialTag,
                packet, settings_.DataFormat);
        gateway_.takeReply(packet);
    } else {
        const bool sent = endpoint_ && endpoint_->send(packet);
        if (!settings_.IsBridging) {
            const std::string_view bytes(packet);
            const std::size_t piece = logPieceBytes > 0 ? logPieceBytes : bytes.size();
            for (std::size_t at = 0; at < bytes.size(); at += piece)
                console_.AppendDataLine(logStamp_,
                    sent ? " [COM -> TCP]: " : " [COM -> TCP]: Failed to send ",
                    bytes.substr(at, piece), settings_.DataFormat);
        }
    }
    if (!settings_.IsBridging) {
        view_->ShowTraffic(SessionView::Traffic::FromSerialDone);
    }
}

// ---- network to serial ----------------------------------------------------------------------

void Bridge::ForwardNetworkData(Socket &socket, PeerId peer)
{
    if (settings_.Direction == Direction::NoOutputToCom)
        return; // left in the socket
    if (state_ == SessionState::Closing || state_ == SessionState::Idle) {
        socket.GetData(); // closing down: nothing more is taken for the serial side
        return;
    }
    if (state_ == SessionState::Connecting)
        return; // taken once the session stands, after its banner
    if (inputPaused_) {
        // The serial line is behind: TCP data waits in its socket; a datagram cannot wait.
        if (socket.protocol() == Socket::Udp) {
            const std::string dropped = socket.GetData();
            if (!settings_.IsBridging)
                logData(" [TCP -> COM]: Dropped, serial port busy ", dropped);
        }
        return;
    }
    int number = 0;
    std::string description;
    const bool ok = Trapped(
        [&] {
            std::string block = socket.GetData();
            UpdateLogStamp();
            if (endpoint_->speaksTelnet(peer)) {
                block = endpoint_->takeProtocol(peer, block); // the Com Port commands are done here
                if (block.empty() || !endpoint_->present(peer))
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
                    logData(endpoint_->peerTag(peer) + "Modbus-TCP -> LOCAL]: ", block);
                if (socket.protocol() != Socket::Udp) {
                    gateway_.takeRequestBytes(peer, endpoint_->modbusStream(peer), block);
                    return;
                }
                // A datagram is one whole request or nothing: it is never joined to another.
                if (!gateway_.takeDatagram(peer, block))
                    logData(endpoint_->peerTag(peer)
                            + "Modbus-TCP -> LOCAL]: Not one whole Modbus TCP frame, datagram "
                              "dropped: ",
                        std::string_view(block).substr(0, kMaxModbusTcpFrame));
                return;
            }
            serial_->output(block);
            if (serial_->bytesToWrite() > kMaxSerialBacklog)
                inputPaused_ = true;
            if (settings_.IsBridging)
                return;
            view_->ShowTraffic(SessionView::Traffic::ToSerial);
            console_.AppendDataLine(
                logStamp_, endpoint_->peerTag(peer) + "TCP -> COM]: ", block, settings_.DataFormat);
            TimerSendLED.start();
        },
        number, description);
    if (!ok)
        showError("Receiving Network Data", number, description);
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
    // Take what waited meanwhile.
    if (endpoint_)
        endpoint_->resumeInput([this] { return inputPaused_; });
}

void Bridge::holdSerialInput(bool hold)
{
    serialInputHeld_ = hold;
    serial_->setInputPaused(hold);
}

void Bridge::TimerSendLED_Timer()
{
    TimerSendLED.stop();
    view_->ShowTraffic(SessionView::Traffic::ToSerialDone);
}

// ---- a vanished device ----------------------------------------------------------------------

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
        emit sessionEndedByItself(SessionEnd::DeviceVanished);
        return;
    }
    if (state_ != SessionState::Active || comPortAway_)
        return;
    int number = 0;
    std::string description;
    Trapped([this] { closeSerialPort(); }, number, description);
    // What the device sent before it went still goes out, whether the session waits for the
    // device or ends.
    assembler_.flush();
    if (ReopenComPort(settings_, reopenByDefault_)) {
        // The network side stays up.
        comPortAway_ = true;
        otherDeviceTold_ = false;
        discardedWhileAway_ = 0;
        inputPaused_ = false;
        logEvent(LogPriority::Warning, " [COM Port]: ",
            serial_->commPort() + " vanished; waiting for it to return, the network stays open");
        view_->ShowTraffic(SessionView::Traffic::DeviceAway);
        timerReopen_.start();
        return;
    }
    assembler_.stop();
    if (endpoint_)
        endpoint_->stopTickers();
    endedBy_ = SessionEnd::DeviceVanished;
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
        std::string other;
        switch (serial_->lookForDevice(other)) {
        case DeviceReturn::Away:
            otherDeviceTold_ = false;
            return;
        case DeviceReturn::Other:
            // Another device under its name (a pseudo-terminal number handed to another program,
            // a ttyUSBn another adapter took): never opened, locked or read. Told once while it
            // stays.
            if (!otherDeviceTold_)
                logEvent(LogPriority::Warning,
                    " [COM Port]: ", serial_->commPort() + " is now another device " + other);
            otherDeviceTold_ = true;
            return;
        case DeviceReturn::Back:
            break;
        }
        int number = 0;
        std::string description;
        if (!Trapped(
                [this] {
                    serial_->reopenDevice();
                    serial_->setInputPaused(serialInputHeld_); // still behind: still held
                },
                number, description))
            return; // there, but not ready yet (udev still setting it up): the next check
                    // tries again
    }
    if (!serial_->ready())
        return;
    timerReopen_.stop();
    comPortAway_ = false;
    serial_->setRTSEnable(false);
    serial_->setDTREnable(false);
    logEvent(LogPriority::Notice,
        " [COM Port]: ", serial_->commPort() + " is back: reopened with " + serial_->settings());
    if (discardedWhileAway_ > 0)
        console_.AppendEvent(LogPriority::Warning,
            TrafficLine(logStamp_, " [TCP -> COM]: ",
                std::to_string(discardedWhileAway_)
                    + " bytes discarded: they came while the COM port was away"));
    discardedWhileAway_ = 0;
    view_->ShowTraffic(SessionView::Traffic::DeviceBack);
}

// ---- the Modbus gateway -----------------------------------------------------------------------

void Bridge::replyTimedOut()
{
    // What came of the reply is void: the master has its exception.
    const std::string partial = assembler_.discard();
    if (!partial.empty() && !settings_.IsBridging)
        logData(std::string(ModbusFramingFor(settings_.ModbusRtu).fromSerialTag)
                + "Discarded, incomplete at the time-out: ",
            partial);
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
        // What the line brought before the request went is nobody's reply to it.
        const std::string stale = assembler_.discard();
        if (!stale.empty()) // an event: logged in both modes
            logData(std::string(ModbusFramingFor(settings_.ModbusRtu).fromSerialTag)
                    + "Discarded, no request waits for a reply: ",
                stale);
        int number = 0;
        std::string description;
        if (!Trapped([&] { serial_->output(request.serialFrame); }, number, description)) {
            showError("Receiving Network Data", number, description);
            return;
        }
        if (settings_.IsBridging)
            return;
        UpdateLogStamp();
        view_->ShowTraffic(SessionView::Traffic::ToSerial);
        console_.AppendDataLine(logStamp_,
            endpoint_->peerTag(request.master) + ModbusFramingFor(settings_.ModbusRtu).toSerialTag,
            request.serialFrame, settings_.DataFormat);
        TimerSendLED.start();
    };
    hooks.answer
        = [this](const ModbusGateway::Request &request, const std::string &frame, Answer answer) {
              const bool sent = endpoint_ && endpoint_->reply(request.master, frame);
              UpdateLogStamp();
              // A time-out and a busy answer are events, logged in both modes; the frame is
              // traffic.
              if (answer == Answer::NoResponse)
                  console_.AppendEvent(LogPriority::Warning,
                      TrafficLine(logStamp_, ModbusFramingFor(settings_.ModbusRtu).fromSerialTag,
                          "No reply within " + std::to_string(settings_.ModbusTimeoutMs)
                              + " ms, exception 0B to the master"));
              else if (answer == Answer::Busy)
                  console_.AppendEvent(LogPriority::Warning,
                      TrafficLine(logStamp_,
                          endpoint_->peerTag(request.master) + "Modbus-TCP -> LOCAL]: ",
                          "Too many requests waiting, exception 06 to the master"));
              if (settings_.IsBridging)
                  return;
              console_.AppendDataLine(logStamp_,
                  sent ? " [LOCAL -> Modbus-TCP]: " : " [LOCAL -> Modbus-TCP]: Failed to send ",
                  frame, settings_.DataFormat);
          };
    hooks.discard = [this](ModbusGateway::Hooks::Discard reason) {
        // In Debugging mode it follows the packet's own line, with its stamp.
        const std::string_view tag = ModbusFramingFor(settings_.ModbusRtu).fromSerialTag;
        using Discard = ModbusGateway::Hooks::Discard;
        const char *why = reason == Discard::NoRequest ? "Discarded, no request waits for a reply"
            : reason == Discard::NotTheReply
            ? "Discarded, not the reply to the request in flight"
            : "Discarded, it began before the request had left the wire";
        if (settings_.IsBridging)
            log(tag, why);
        else
            logAtStamp(tag, why);
    };
    hooks.protocolError = [this](ModbusGateway::Master master, const std::string &stream) {
        UpdateLogStamp();
        console_.AppendEvent(LogPriority::Warning,
            DataLine(logStamp_,
                endpoint_->peerTag(master) + "Modbus-TCP -> LOCAL]: Not a Modbus TCP frame"
                    + (master > 0 ? ", connection closed: " : ", discarded: "),
                stream.substr(0, kMaxModbusTcpFrame), settings_.DataFormat));
        if (endpoint_)
            endpoint_->dropPeer(master);
    };
    return hooks;
}

// ---- the line as peers set it -----------------------------------------------------------------

void Bridge::ApplyLineState(const std::string &block)
{
    const LineStateRequest request = ParseLineState(block);
    if (request.output != LineStateRequest::Output::None) {
        const bool rts = request.output == LineStateRequest::Output::Rts;
        if ((rts ? serial_->rtsEnable() : serial_->dtrEnable()) == request.level)
            return;
        if (rts)
            serial_->setRTSEnable(request.level);
        else
            serial_->setDTREnable(request.level);
        if (!settings_.IsBridging)
            console_.AppendLog(TrafficLine(logStamp_, AppliedLineStateText(request), {}));
    }
    if (!settings_.IsBridging)
        view_->RefreshLineLeds(serial_->lineLevels());
}

std::string Bridge::setLine(const SerialLine &line)
{
    try {
        serial_->setSettings(line.text());
        serial_->setHandshaking(line.handshaking);
        line_ = heldLine(line);
        return {};
    } catch (const SerialError &e) {
        // What the port had stays.
        try {
            serial_->setSettings(line_.text());
            serial_->setHandshaking(line_.handshaking);
        } catch (const SerialError &) { }
        return e.what();
    }
}

SerialLine Bridge::heldLine(SerialLine given) const
{
    if (const std::optional<HeldLine> held = serial_->held()) {
        static_cast<LineSettings &>(given) = held->settings;
        given.handshaking = held->handshaking;
    }
    return given;
}

void Bridge::setBreak(bool on)
{
    timerBreak_.stop();
    line_.breakOn = on;
    serial_->setBreak(on);
}

void Bridge::sendBreak()
{
    serial_->setBreak(true);
    timerBreak_.start();
}

unsigned char Bridge::modemLevels() const
{
    using namespace rfc2217;
    return (serial_->ctsHolding() ? Cts : 0) | (serial_->dsrHolding() ? Dsr : 0)
        | (serial_->cdHolding() ? Dcd : 0);
}

// ---- the packet sender ------------------------------------------------------------------------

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
                logAtStamp(" [LOCAL -> COM]: ", body);
                view_->ShowTraffic(SessionView::Traffic::CommandToSerial);
                return;
            }
            switch (endpoint_->sendCommand(data)) {
            case Endpoint::Command::Lost:
                console_.ShowMessage(
                    Notice {Notice::Icon::Exclamation, "Sending Commands", "UDP connection lost!"});
                closeSerialPort();
                endpoint_->stopTickers();
                setState(SessionState::Closing);
                TimerClose.start();
                return;
            case Endpoint::Command::NotSent:
                logAtStamp(" [LOCAL -> TCP]: Failed to send ", body);
                return;
            case Endpoint::Command::Sent:
                break;
            }
            logAtStamp(" [LOCAL -> TCP]: ", body);
            view_->ShowTraffic(SessionView::Traffic::CommandToNetwork);
        },
        number, description);
    if (!ok)
        showError("Sending Commands", number, description);
}

} // namespace velmaro
