// SPDX-License-Identifier: MIT
#include "bridge/framing/telnet.h"

namespace velmaro::telnet {

// state_, verb_, sub_ and subTooLong_ persist between calls, so a sequence split across segments
// parses across two feeds. Data bytes are appended to data and events in arrival order.
void Reader::feed(std::string_view bytes, std::string &data, std::vector<Event> &events)
{
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const char ch = bytes[i];
        const auto c = static_cast<unsigned char>(ch);
        switch (state_) {
        case State::Data:
            if (c == kIac)
                state_ = State::Command;
            else
                data += ch;
            break;
        case State::Command:
            if (c == kIac) { // a doubled 255 is one data byte
                data += ch;
                state_ = State::Data;
            } else if (c == kWill || c == kWont || c == kDo || c == kDont) {
                // The verb waits in verb_ for the option byte, which may come in the next feed.
                verb_ = c;
                state_ = State::Option;
            } else if (c == kSb) {
                state_ = State::SubOption;
            } else if (c == kBrk) {
                events.emplace_back(Break {});
                state_ = State::Data;
            } else {
                // These commands produce neither data nor an event.
                state_ = State::Data; // NOP, GA, AYT, a stray SE: nothing for the line
            }
            break;
        case State::Option:
            events.emplace_back(Negotiation {verb_, c});
            state_ = State::Data;
            break;
        case State::SubOption:
            // The first byte after SB is the option, and the payload starts empty. An IAC there
            // goes straight to SubCommand.
            sub_ = Subnegotiation {c, {}};
            subTooLong_ = false;
            state_ = c == kIac ? State::SubCommand : State::SubData;
            break;
        case State::SubData:
            if (c == kIac)
                state_ = State::SubCommand;
            else if (sub_.payload.size() < kMaxSubnegotiation)
                sub_.payload += ch;
            else
                subTooLong_ = true;
            break;
        case State::SubCommand:
            if (c == kIac) { // a doubled 255 inside the payload
                if (sub_.payload.size() < kMaxSubnegotiation)
                    sub_.payload += ch;
                else
                    subTooLong_ = true;
                state_ = State::SubData;
            } else if (c == kSe) {
                // An overlong subnegotiation is discarded whole rather than passed on truncated.
                if (!subTooLong_)
                    events.emplace_back(std::move(sub_));
                sub_ = {};
                state_ = State::Data;
            } else {
                // IAC and anything else ends the subnegotiation unfinished (RFC 855 leaves it
                // open); the byte is read again as a command.
                sub_ = {};
                state_ = State::Command;
                // With the loop's ++i this reads the same byte again. At i 0 the unsigned value
                // wraps and the increment brings it back to 0.
                --i;
            }
            break;
        }
    }
}

// Doubling each 255 keeps data from being read as a command.
std::string Escape(std::string_view data)
{
    std::string out;
    out.reserve(data.size() + 8);
    for (const char ch : data) {
        out += ch;
        if (static_cast<unsigned char>(ch) == kIac)
            out += ch;
    }
    return out;
}

std::string Command(unsigned char verb, unsigned char option)
{
    return {static_cast<char>(kIac), static_cast<char>(verb), static_cast<char>(option)};
}

std::string Subnegotiate(unsigned char option, std::string_view payload)
{
    // Only the payload is escaped; IAC, SB, the option and the closing IAC SE are literal.
    std::string out = {static_cast<char>(kIac), static_cast<char>(kSb), static_cast<char>(option)};
    out += Escape(payload);
    out += static_cast<char>(kIac);
    out += static_cast<char>(kSe);
    return out;
}

bool AgreedOption(unsigned char option)
{
    return option == kBinary || option == kSuppressGoAhead || option == kComPort;
}

} // namespace velmaro::telnet

namespace velmaro::rfc2217 {

std::string ServerMessage(Code code, std::string_view value)
{
    // Server messages carry the code shifted by kServerOffset; client messages carry it unshifted.
    std::string payload(1, static_cast<char>(code + kServerOffset));
    payload += value;
    return telnet::Subnegotiate(telnet::kComPort, payload);
}

std::string ClientMessage(Code code, std::string_view value)
{
    std::string payload(1, static_cast<char>(code));
    payload += value;
    return telnet::Subnegotiate(telnet::kComPort, payload);
}

std::string ServerMessage(Code code, unsigned char value)
{
    return ServerMessage(code, std::string(1, static_cast<char>(value)));
}

std::string ClientMessage(Code code, unsigned char value)
{
    return ClientMessage(code, std::string(1, static_cast<char>(value)));
}

std::string BaudValue(std::uint32_t baud)
{
    // Four bytes, high byte first. For example, 9600 (0x2580) gives 00 00 25 80.
    return {static_cast<char>(baud >> 24), static_cast<char>(baud >> 16),
        static_cast<char>(baud >> 8), static_cast<char>(baud)};
}

std::optional<std::uint32_t> ParseBaud(std::string_view value)
{
    // Only exactly four bytes are read as a rate.
    if (value.size() != 4)
        return std::nullopt;
    std::uint32_t baud = 0;
    for (const char c : value)
        baud = baud << 8 | static_cast<unsigned char>(c);
    return baud;
}

unsigned char ParityValue(char letter)
{
    switch (letter) {
    case 'O':
    case 'o':
        return 2;
    case 'E':
    case 'e':
        return 3;
    case 'M':
    case 'm':
        return 4;
    case 'S':
    case 's':
        return 5;
    default:
        // 'N' and any unknown letter both give 1.
        return 1;
    }
}

std::optional<char> ParityLetter(unsigned char value)
{
    static const char letters[] = {'N', 'O', 'E', 'M', 'S'};
    // This is the inverse of ParityValue: 1 is N through 5 is S, and any other value gives
    // nothing.
    if (value < 1 || value > 5)
        return std::nullopt;
    return letters[value - 1];
}

unsigned char StopSizeValue(std::string_view stopBits)
{
    // Anything other than "2" or "1.5", "1" included, gives 1.
    return stopBits == "2" ? 2 : stopBits == "1.5" ? 3 : 1;
}

std::optional<std::string> StopBitsText(unsigned char value)
{
    switch (value) {
    case 1:
        return "1";
    case 2:
        return "2";
    case 3:
        return "1.5";
    default:
        return std::nullopt;
    }
}

unsigned char FlowValue(int handshaking)
{
    // 1 gives XON/XOFF, 2 and above give hardware, and 0 or a negative value gives none.
    return handshaking == 1 ? FlowXonXoff : handshaking >= 2 ? FlowHardware : FlowNone;
}

std::optional<int> Handshaking(unsigned char value)
{
    // This is the inverse of FlowValue; any other value gives nothing.
    switch (value) {
    case FlowNone:
        return 0;
    case FlowXonXoff:
        return 1;
    case FlowHardware:
        return 2;
    default:
        return std::nullopt;
    }
}

} // namespace velmaro::rfc2217
