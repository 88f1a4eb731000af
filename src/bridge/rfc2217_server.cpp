// SPDX-License-Identifier: MIT
#include "bridge/rfc2217_server.h"

#include "bridge/framing/log_lines.h"

#include "bridge/com_lists.h"

#include <algorithm>
#include <utility>
#include <variant>
#include <vector>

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

Rfc2217Server::Rfc2217Server(std::string signature)
    : signature_(std::move(signature))
{ }

std::string Rfc2217Server::greeting()
{
    // Binary both ways, no go-aheads, and the Com Port option: the client says WILL, we DO.
    // What the client asked for already (its first bytes may come with the accept) is agreed.
    std::string greeting;
    for (unsigned char option : {kBinary, kSuppressGoAhead}) {
        if (willSent_.insert(option).second)
            greeting += Command(kWill, option);
        if (doSent_.insert(option).second)
            greeting += Command(kDo, option);
    }
    if (doSent_.insert(kComPort).second)
        greeting += Command(kDo, kComPort);
    return greeting;
}

std::string Rfc2217Server::feed(std::string_view block, LineControl &line, Rfc2217Outlet &out)
{
    std::string data;
    std::vector<Event> events;
    reader_.feed(block, data, events);
    for (const Event &event : events) {
        if (gone_)
            break; // a send failed and the client is gone
        if (const auto *n = std::get_if<Negotiation>(&event)) {
            negotiation(n->verb, n->option, line, out);
        } else if (std::holds_alternative<Break>(event)) {
            // Telnet's own break, for clients that send it instead of SET-CONTROL BREAK-ON/OFF.
            line.sendBreak();
            out.note("Break of " + std::to_string(LineControl::kTimedBreakMs) + " ms",
                Rfc2217Outlet::Logged::Debugging);
        } else if (const auto *sub = std::get_if<Subnegotiation>(&event);
                   sub && sub->option == kComPort && !sub->payload.empty()) {
            // A client that crossed our DO with its own request may never say WILL: its first
            // command says it takes part.
            if (!comPort_)
                joined(line, out);
            if (!gone_)
                command(sub->payload, line, out);
        }
    }
    return data;
}

bool Rfc2217Server::hold(std::string_view wire)
{
    if (!suspended_)
        return false;
    held_ += wire;
    return true;
}

std::optional<std::string> Rfc2217Server::modemNotice(
    unsigned char state, unsigned char deltas) const
{
    // Only changes the client's mask lets through are sent to it.
    if ((deltas & modemMask_) == 0)
        return std::nullopt;
    return rfc2217::ServerMessage(rfc2217::NotifyModemState, state & modemMask_);
}

void Rfc2217Server::negotiation(
    unsigned char verb, unsigned char option, LineControl &line, Rfc2217Outlet &out)
{
    if (verb == kWill && option == kComPort && !comPort_) {
        if (doSent_.insert(kComPort).second)
            toClient(out, Command(kDo, kComPort));
        if (!gone_)
            joined(line, out);
        return;
    }
    // RFC 1143 in short: a request is agreed once and refused each time; a disabling is
    // acknowledged only when it changes something. No answer can start a loop.
    std::set<unsigned char> &agreed = verb == kDo || verb == kDont ? willSent_ : doSent_;
    const unsigned char yes = verb == kDo || verb == kDont ? kWill : kDo;
    const unsigned char no = verb == kDo || verb == kDont ? kWont : kDont;
    if (verb == kDo || verb == kWill) {
        if (!AgreedOption(option))
            toClient(out, Command(no, option));
        else if (agreed.insert(option).second)
            toClient(out, Command(yes, option));
    } else if (agreed.erase(option) > 0) {
        toClient(out, Command(no, option));
    }
}

void Rfc2217Server::joined(LineControl &line, Rfc2217Outlet &out)
{
    // The client takes part: it hears the modem lines as they are now, then each change.
    comPort_ = true;
    toClient(
        out, rfc2217::ServerMessage(rfc2217::NotifyModemState, line.modemLevels() & modemMask_));
}

void Rfc2217Server::command(const std::string &payload, LineControl &line, Rfc2217Outlet &out)
{
    using namespace rfc2217;
    const auto code = static_cast<Code>(static_cast<unsigned char>(payload[0]));
    const std::string value = payload.substr(1);
    const unsigned char first = value.empty() ? 0 : static_cast<unsigned char>(value[0]);
    SerialLine wanted = line.line();
    switch (code) {
    case Signature:
        if (value.empty())
            toClient(out, ServerMessage(Signature, signature_));
        else {
            // The peer's text is escaped like data: it can neither start a log line of its own
            // nor send control sequences to a terminal.
            std::string body = "Client signature: ";
            EscapeControlsInto(body, value);
            out.note(body, Rfc2217Outlet::Logged::Debugging);
        }
        return;
    case SetBaudRate: {
        const auto baud = ParseBaud(value);
        if (!baud)
            return;
        if (*baud != 0)
            wanted.baud = *baud;
        return changeLine(code, wanted, line, out);
    }
    case SetDataSize:
        if (first >= 5 && first <= 8)
            wanted.dataBits = first;
        return changeLine(code, wanted, line, out);
    case SetParity:
        if (const auto letter = ParityLetter(first))
            wanted.parity = *letter;
        return changeLine(code, wanted, line, out);
    case SetStopSize:
        if (const auto stop = StopBitsText(first))
            wanted.stopBits = *stop;
        return changeLine(code, wanted, line, out);
    case SetControl:
        return setControl(first, line, out);
    case NotifyLineState: // a client's poll: the line has nothing to report
        return toClient(out, ServerMessage(NotifyLineState, std::uint8_t {0}));
    case NotifyModemState: // a client's poll: the present levels
        return toClient(out, ServerMessage(NotifyModemState, line.modemLevels() & modemMask_));
    case FlowControlSuspend:
        suspended_ = true;
        return;
    case FlowControlResume:
        suspended_ = false;
        if (!held_.empty()) {
            std::string held;
            held.swap(held_);
            if (!out.release(held))
                gone_ = true;
        }
        return;
    case SetLineStateMask:
        lineMask_ = first;
        return toClient(out, ServerMessage(code, first));
    case SetModemStateMask:
        modemMask_ = first;
        return toClient(out, ServerMessage(code, first));
    case PurgeData:
        if (first >= 1 && first <= 3) {
            line.purge(first != 2, first != 1);
            toClient(out, ServerMessage(code, first));
        }
        return;
    }
}

void Rfc2217Server::changeLine(
    rfc2217::Code code, const SerialLine &wanted, LineControl &line, Rfc2217Outlet &out)
{
    using namespace rfc2217;
    // The setting a command is about, as one text of a line.
    const auto setting = [code](const SerialLine &l) {
        switch (code) {
        case SetBaudRate:
            return std::to_string(l.baud);
        case SetDataSize:
            return std::to_string(l.dataBits);
        case SetParity:
            return std::string(1, l.parity);
        case SetStopSize:
            return l.stopBits;
        default:
            return std::to_string(l.handshaking);
        }
    };
    const SerialLine before = line.line();
    const bool change = wanted.text() != before.text() || wanted.handshaking != before.handshaking;
    bool changed = false; // the port holds another line than before
    if (change) {
        const std::string refusal = line.setLine(wanted); // what the port had stays when it refuses
        const SerialLine &now = line.line();
        const std::string held = "COM Port Settings: " + now.text() + " Handshaking: "
            + kFlowControls[static_cast<std::size_t>(std::clamp(now.handshaking, 0, 3))];
        changed = refusal.empty()
            && (now.text() != before.text() || now.handshaking != before.handshaking);
        if (!refusal.empty())
            out.note(std::string("The COM port refused the ") + CodeName(code) + " of "
                    + wanted.text() + ": " + refusal,
                Rfc2217Outlet::Logged::Always);
        else if (setting(now) != setting(wanted))
            // Taken without a word, but not held: the answer says what the port kept.
            out.note(std::string("The COM port did not take the ") + CodeName(code) + " of "
                    + wanted.text() + ": " + held,
                Rfc2217Outlet::Logged::Always);
        else
            out.note(
                std::string("Set ") + CodeName(code) + ": " + held, Rfc2217Outlet::Logged::Always);
        if (changed)
            out.lineChanged();
    }
    // The answer is what the port holds now, never merely what was asked.
    const SerialLine &now = line.line();
    unsigned char value = 0; // every setting but the baud rate is one byte
    switch (code) {
    case SetBaudRate:
        break;
    case SetDataSize:
        value = static_cast<unsigned char>(now.dataBits);
        break;
    case SetParity:
        value = ParityValue(now.parity);
        break;
    case SetStopSize:
        value = StopSizeValue(now.stopBits);
        break;
    default:
        value = FlowValue(now.handshaking);
        break;
    }
    const std::string answer = code == SetBaudRate ? ServerMessage(code, BaudValue(now.baud))
                                                   : ServerMessage(code, value);
    // The last change wins, and every client hears of it; a query, or a change the port refused
    // or did not take, goes to the asker alone.
    if (changed)
        toAll(out, answer);
    else
        toClient(out, answer);
}

void Rfc2217Server::setControl(unsigned char value, LineControl &line, Rfc2217Outlet &out)
{
    using namespace rfc2217;
    auto reply = [&](unsigned char answer) { toClient(out, ServerMessage(SetControl, answer)); };
    switch (value) {
    case QueryFlow:
        return reply(FlowValue(line.line().handshaking));
    case FlowNone:
    case FlowXonXoff:
    case FlowHardware: {
        SerialLine wanted = line.line();
        wanted.handshaking = *Handshaking(value);
        return changeLine(SetControl, wanted, line, out);
    }
    case QueryBreak:
        return reply(line.line().breakOn ? BreakOn : BreakOff);
    case BreakOn:
    case BreakOff:
        line.setBreak(value == BreakOn);
        out.note(value == BreakOn ? "Break on" : "Break off", Rfc2217Outlet::Logged::Debugging);
        return reply(value);
    case QueryDtr:
        return reply(line.dtr() ? DtrOn : DtrOff);
    case DtrOn:
    case DtrOff:
        return setOutput(false, value == DtrOn, line, out);
    case QueryRts:
        return reply(line.rts() ? RtsOn : RtsOff);
    case RtsOn:
    case RtsOff:
        return setOutput(true, value == RtsOn, line, out);
    default: // the inbound query and settings: inbound flow goes with the outbound one here
        return reply(line.line().handshaking == 1 ? InboundXonXoff
                : line.line().handshaking >= 2    ? InboundHardware
                                                  : InboundNone);
    }
}

void Rfc2217Server::setOutput(bool rts, bool on, LineControl &line, Rfc2217Outlet &out)
{
    using namespace rfc2217;
    const unsigned char answer = rts ? (on ? RtsOn : RtsOff) : (on ? DtrOn : DtrOff);
    if ((rts ? line.rts() : line.dtr()) == on)
        return toClient(out, ServerMessage(SetControl, answer));
    if (rts)
        line.setRts(on);
    else
        line.setDtr(on);
    out.note(
        std::string(rts ? "RTS " : "DTR ") + (on ? "on" : "off"), Rfc2217Outlet::Logged::Debugging);
    out.outputsChanged();
    toAll(out, ServerMessage(SetControl, answer));
}

void Rfc2217Server::toClient(Rfc2217Outlet &out, const std::string &wire)
{
    if (!out.toClient(wire))
        gone_ = true;
}

void Rfc2217Server::toAll(Rfc2217Outlet &out, const std::string &wire)
{
    if (!out.toAll(wire))
        gone_ = true;
}

unsigned char ModemDeltas(unsigned char levels, unsigned char previous, bool ring)
{
    using namespace rfc2217;
    unsigned char deltas = ring ? TrailingRing : 0;
    deltas |= ((levels ^ previous) >> 4) & (DeltaCts | DeltaDsr | DeltaDcd);
    return deltas;
}

} // namespace velmaro
