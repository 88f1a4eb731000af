// SPDX-License-Identifier: MIT
// RFC 2217 (Telnet Com Port Control) in the TCP server role: each client's stream is Telnet,
// its Com Port commands set the serial line and its modem outputs, and the modem inputs'
// changes are announced to every client that asked for them.
#include "bridge/bridge.h"

#include "app/build_info.h"
#include "bridge/com_lists.h"

namespace velmaro {

namespace {

using namespace telnet;

const char *CodeName(rfc2217::Code code)
{
    switch (code) {
    case rfc2217::SetBaudRate:
        return "baud rate";
    case rfc2217::SetDataSize:
        return "data bits";
    case rfc2217::SetParity:
        return "parity";
    case rfc2217::SetStopSize:
        return "stop bits";
    default:
        return "flow control";
    }
}

} // namespace

bool Bridge::speaksRfc2217() const
{
    return settings_.Rfc2217 && networkMode(settings_) == NetworkMode::TcpServer;
}

void Bridge::telnetGreeting(Connection &connection)
{
    TelnetClient &client = *connection.telnet;
    // Binary both ways, no go-aheads, and the Com Port option: the client says WILL, we DO.
    // What the client asked for already (its first bytes may come with the accept) is agreed.
    std::string greeting;
    for (unsigned char option : {kBinary, kSuppressGoAhead}) {
        if (client.willSent.insert(option).second)
            greeting += Command(kWill, option);
        if (client.doSent.insert(option).second)
            greeting += Command(kDo, option);
    }
    if (client.doSent.insert(kComPort).second)
        greeting += Command(kDo, kComPort);
    if (greeting.empty())
        return;
    clients_.send(connection, greeting);
}

std::string Bridge::takeTelnet(std::int64_t index, std::string_view block)
{
    Connection *connection = clients_.find(index);
    if (!connection || !connection->telnet)
        return std::string(block);
    std::string data;
    std::vector<Event> events;
    connection->telnet->reader.feed(block, data, events);
    for (const Event &event : events) {
        if (connection->closing)
            break; // a send failed and the client is gone
        if (const auto *n = std::get_if<Negotiation>(&event))
            telnetNegotiation(index, n->verb, n->option);
        else if (const auto *sub = std::get_if<Subnegotiation>(&event);
                 sub->option == kComPort && !sub->payload.empty()) {
            // A client that crossed our DO with its own request may never say WILL: its first
            // command says it takes part.
            if (!connection->telnet->comPort)
                comPortJoined(index);
            comPortCommand(index, sub->payload);
        }
    }
    return data;
}

void Bridge::telnetNegotiation(std::int64_t index, unsigned char verb, unsigned char option)
{
    Connection *connection = clients_.find(index);
    if (!connection || !connection->telnet)
        return; // gone under an earlier send
    TelnetClient &client = *connection->telnet;
    if (verb == kWill && option == kComPort && !client.comPort) {
        if (client.doSent.insert(kComPort).second)
            sendTelnet(index, Command(kDo, kComPort));
        return comPortJoined(index);
    }
    // RFC 1143 in short: a request is agreed once and refused each time; a disabling is
    // acknowledged only when it changes something. No answer can start a loop.
    std::set<unsigned char> &agreed
        = verb == kDo || verb == kDont ? client.willSent : client.doSent;
    const unsigned char yes = verb == kDo || verb == kDont ? kWill : kDo;
    const unsigned char no = verb == kDo || verb == kDont ? kWont : kDont;
    if (verb == kDo || verb == kWill) {
        if (!AgreedOption(option))
            sendTelnet(index, Command(no, option));
        else if (agreed.insert(option).second)
            sendTelnet(index, Command(yes, option));
    } else if (agreed.erase(option) > 0) {
        sendTelnet(index, Command(no, option));
    }
}

void Bridge::comPortJoined(std::int64_t index)
{
    Connection *connection = clients_.find(index);
    if (!connection || !connection->telnet)
        return;
    // The client takes part: it hears the modem lines as they are now, then each change.
    TelnetClient &client = *connection->telnet;
    client.comPort = true;
    sendTelnet(
        index, rfc2217::ServerMessage(rfc2217::NotifyModemState, modemLevels() & client.modemMask));
}

void Bridge::comPortCommand(std::int64_t index, const std::string &payload)
{
    using namespace rfc2217;
    Connection *connection = clients_.find(index);
    if (!connection || !connection->telnet)
        return; // gone under an earlier send
    const auto code = static_cast<Code>(static_cast<unsigned char>(payload[0]));
    const std::string value = payload.substr(1);
    const unsigned char first = value.empty() ? 0 : static_cast<unsigned char>(value[0]);
    TelnetClient &client = *connection->telnet;
    SerialLine line = line_;
    switch (code) {
    case Signature:
        if (value.empty())
            sendTelnet(index, ServerMessage(Signature, std::string("Velmaro ") + kVersion));
        else if (!settings_.IsBridging) {
            UpdateLogStamp();
            logLine(clientTag(index) + "RFC 2217]: ", "Client signature: " + value);
        }
        return;
    case SetBaudRate: {
        const auto baud = ParseBaud(value);
        if (!baud)
            return;
        if (*baud != 0)
            line.baud = *baud;
        return changeLine(index, code, line);
    }
    case SetDataSize:
        if (first >= 5 && first <= 8)
            line.dataBits = first;
        return changeLine(index, code, line);
    case SetParity:
        if (const auto letter = ParityLetter(first))
            line.parity = *letter;
        return changeLine(index, code, line);
    case SetStopSize:
        if (const auto stop = StopBitsText(first))
            line.stopBits = *stop;
        return changeLine(index, code, line);
    case SetControl:
        return setControl(index, first);
    case NotifyLineState: // a client's poll: the line has nothing to report
        sendTelnet(index, ServerMessage(NotifyLineState, std::uint8_t {0}));
        return;
    case NotifyModemState: // a client's poll: the present levels
        sendTelnet(index, ServerMessage(NotifyModemState, modemLevels() & client.modemMask));
        return;
    case FlowControlSuspend:
        client.suspended = true;
        return;
    case FlowControlResume:
        client.suspended = false;
        if (!client.held.empty()) {
            std::string held;
            held.swap(client.held);
            clients_.send(*connection, held);
        }
        return;
    case SetLineStateMask:
        client.lineMask = first;
        sendTelnet(index, ServerMessage(code, first));
        return;
    case SetModemStateMask:
        client.modemMask = first;
        sendTelnet(index, ServerMessage(code, first));
        return;
    case PurgeData:
        if (first >= 1 && first <= 3) {
            serial_->purge(first != 2, first != 1);
            sendTelnet(index, ServerMessage(code, first));
        }
        return;
    }
}

void Bridge::changeLine(std::int64_t index, rfc2217::Code code, const SerialLine &line)
{
    using namespace rfc2217;
    const bool change = line.text() != line_.text() || line.handshaking != line_.handshaking;
    std::string refusal;
    if (change) {
        try {
            serial_->setSettings(line.text());
            serial_->setHandshaking(line.handshaking);
            line_ = line;
        } catch (const SerialError &e) {
            refusal = e.what();
            // What the port had stays.
            try {
                serial_->setSettings(line_.text());
                serial_->setHandshaking(line_.handshaking);
            } catch (const SerialError &) { }
        }
        UpdateLogStamp();
        const std::string flow
            = kFlowControls[static_cast<std::size_t>(std::clamp(line_.handshaking, 0, 3))];
        if (refusal.empty()) {
            logLine(clientTag(index) + "RFC 2217]: ",
                std::string("Set ") + CodeName(code) + ": COM Port Settings: " + line_.text()
                    + " Handshaking: " + flow);
            console_.ShowLineSettings(line_.text(), flow);
        } else {
            logLine(clientTag(index) + "RFC 2217]: ",
                std::string("The COM port refused the ") + CodeName(code) + " of " + line.text()
                    + ": " + refusal);
        }
    }
    unsigned char value = 0; // every setting but the baud rate is one byte
    switch (code) {
    case SetBaudRate:
        break;
    case SetDataSize:
        value = static_cast<unsigned char>(line_.dataBits);
        break;
    case SetParity:
        value = ParityValue(line_.parity);
        break;
    case SetStopSize:
        value = StopSizeValue(line_.stopBits);
        break;
    default:
        value = FlowValue(line_.handshaking);
        break;
    }
    const std::string answer = code == SetBaudRate ? ServerMessage(code, BaudValue(line_.baud))
                                                   : ServerMessage(code, value);
    // The last change wins, and every client hears of it; a query or a refused change goes
    // to the asker alone.
    if (change && refusal.empty())
        sendTelnetToAll(answer);
    else
        sendTelnet(index, answer);
}

void Bridge::setControl(std::int64_t index, unsigned char value)
{
    using namespace rfc2217;
    auto reply
        = [&](unsigned char answer) { sendTelnet(index, ServerMessage(SetControl, answer)); };
    auto output = [&](bool rts, bool on) {
        if ((rts ? serial_->rtsEnable() : serial_->dtrEnable()) == on)
            return reply(rts ? (on ? RtsOn : RtsOff) : (on ? DtrOn : DtrOff));
        if (rts)
            serial_->setRTSEnable(on);
        else
            serial_->setDTREnable(on);
        if (!settings_.IsBridging) {
            UpdateLogStamp();
            logLine(clientTag(index) + "RFC 2217]: ",
                std::string(rts ? "RTS " : "DTR ") + (on ? "on" : "off"));
            console_.RefreshLineLeds(serial_->lineLevels());
        }
        sendTelnetToAll(
            ServerMessage(SetControl, rts ? (on ? RtsOn : RtsOff) : (on ? DtrOn : DtrOff)));
    };
    switch (value) {
    case QueryFlow:
        return reply(FlowValue(line_.handshaking));
    case FlowNone:
    case FlowXonXoff:
    case FlowHardware: {
        SerialLine line = line_;
        line.handshaking = *Handshaking(value);
        return changeLine(index, SetControl, line);
    }
    case QueryBreak:
        return reply(line_.breakOn ? BreakOn : BreakOff);
    case BreakOn:
    case BreakOff:
        line_.breakOn = value == BreakOn;
        serial_->setBreak(line_.breakOn);
        if (!settings_.IsBridging) {
            UpdateLogStamp();
            logLine(clientTag(index) + "RFC 2217]: ", line_.breakOn ? "Break on" : "Break off");
        }
        return reply(value);
    case QueryDtr:
        return reply(serial_->dtrEnable() ? DtrOn : DtrOff);
    case DtrOn:
    case DtrOff:
        return output(false, value == DtrOn);
    case QueryRts:
        return reply(serial_->rtsEnable() ? RtsOn : RtsOff);
    case RtsOn:
    case RtsOff:
        return output(true, value == RtsOn);
    default: // the inbound query and settings: inbound flow goes with the outbound one here
        return reply(line_.handshaking == 1 ? InboundXonXoff
                : line_.handshaking >= 2    ? InboundHardware
                                            : InboundNone);
    }
}

void Bridge::notifyModemState(int commEvent)
{
    using namespace rfc2217;
    const unsigned char levels = modemLevels();
    unsigned char deltas = commEvent == ComEvRing ? TrailingRing : 0;
    deltas |= ((levels ^ modemLevels_) >> 4) & (DeltaCts | DeltaDsr | DeltaDcd);
    modemLevels_ = levels;
    const unsigned char state = levels | deltas;
    for (Connection *client : clients_.snapshot()) {
        // Only changes a client's mask lets through are sent to it.
        if (client->closing || !client->telnet || (deltas & client->telnet->modemMask) == 0)
            continue;
        sendTelnet(
            client->index, ServerMessage(NotifyModemState, state & client->telnet->modemMask));
    }
    if (!settings_.IsBridging) {
        UpdateLogStamp();
        console_.RefreshLineLeds(serial_->lineLevels());
    }
}

unsigned char Bridge::modemLevels() const
{
    using namespace rfc2217;
    return (serial_->ctsHolding() ? Cts : 0) | (serial_->dsrHolding() ? Dsr : 0)
        | (serial_->cdHolding() ? Dcd : 0);
}

void Bridge::sendTelnet(std::int64_t index, const std::string &bytes)
{
    Connection *client = clients_.find(index);
    if (!client || client->socket.state() != Socket::Connected)
        return;
    clients_.send(*client, bytes);
}

void Bridge::sendTelnetToAll(const std::string &bytes)
{
    for (Connection *client : clients_.snapshot())
        sendTelnet(client->index, bytes);
}

} // namespace velmaro
