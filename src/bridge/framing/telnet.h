// SPDX-License-Identifier: MIT
#pragma once

// Telnet as the serial-over-network world speaks it (RFC 854/855), with the Com Port Control
// option (RFC 2217): a byte 255 (IAC) starts a command, data 255 is sent doubled, and the serial
// line's settings and modem lines travel as subnegotiations of option 44. Pure functions and a
// stream reader, no sockets.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace velmaro::telnet {

inline constexpr unsigned char kIac = 255, kDont = 254, kDo = 253, kWont = 252, kWill = 251,
                               kSb = 250, kBrk = 243, kSe = 240;
inline constexpr unsigned char kBinary = 0, kSuppressGoAhead = 3, kComPort = 44;

// A WILL, WONT, DO or DONT for an option.
struct Negotiation
{
    unsigned char verb;
    unsigned char option;
    bool operator==(const Negotiation &) const = default;
};
// IAC SB option payload IAC SE, the payload with its doubled 255s made single.
struct Subnegotiation
{
    unsigned char option;
    std::string payload;
    bool operator==(const Subnegotiation &) const = default;
};
// IAC BRK: the peer asks for a break on the line.
struct Break
{
    bool operator==(const Break &) const = default;
};
using Event = std::variant<Negotiation, Subnegotiation, Break>;

// Takes one connection's incoming stream apart: data bytes, negotiations and subnegotiations,
// whatever way the stream is cut into reads, and breaks (IAC BRK). Other commands (NOP, AYT, GA,
// ...) are dropped. A subnegotiation longer than kMaxSubnegotiation is dropped whole, so a peer
// cannot make it grow.
class Reader
{
public:
    static constexpr std::size_t kMaxSubnegotiation = 512;

    // Appends the data bytes of `bytes` to `data` and what else came to `events`.
    void feed(std::string_view bytes, std::string &data, std::vector<Event> &events);

private:
    enum class State { Data, Command, Option, SubOption, SubData, SubCommand };
    State state_ = State::Data;
    unsigned char verb_ = 0;
    Subnegotiation sub_;
    bool subTooLong_ = false;
};

// Data as it goes on the wire: every 255 doubled.
std::string Escape(std::string_view data);
std::string Command(unsigned char verb, unsigned char option);
std::string Subnegotiate(unsigned char option, std::string_view payload);
// The options both ends of a Com Port session take: binary, no go-ahead, Com Port Control.
bool AgreedOption(unsigned char option);

} // namespace velmaro::telnet

// The Com Port Control option: command codes a client sends (the server answers with the code
// plus 100), and the values of the line settings.
namespace velmaro::rfc2217 {

enum Code : unsigned char {
    Signature = 0,
    SetBaudRate = 1,
    SetDataSize = 2,
    SetParity = 3,
    SetStopSize = 4,
    SetControl = 5,
    NotifyLineState = 6,
    NotifyModemState = 7,
    FlowControlSuspend = 8,
    FlowControlResume = 9,
    SetLineStateMask = 10,
    SetModemStateMask = 11,
    PurgeData = 12,
};
inline constexpr unsigned char kServerOffset = 100;

// SET-CONTROL values.
enum Control : unsigned char {
    QueryFlow = 0,
    FlowNone = 1,
    FlowXonXoff = 2,
    FlowHardware = 3,
    QueryBreak = 4,
    BreakOn = 5,
    BreakOff = 6,
    QueryDtr = 7,
    DtrOn = 8,
    DtrOff = 9,
    QueryRts = 10,
    RtsOn = 11,
    RtsOff = 12,
    QueryInboundFlow = 13,
    InboundNone = 14,
    InboundXonXoff = 15,
    InboundHardware = 16,
    FlowDcd = 17,
    FlowDtr = 18,
    FlowDsr = 19,
};

// The modem-state byte: levels in the high nibble, changes in the low one.
enum ModemBit : unsigned char {
    DeltaCts = 0x01,
    DeltaDsr = 0x02,
    TrailingRing = 0x04,
    DeltaDcd = 0x08,
    Cts = 0x10,
    Dsr = 0x20,
    Ring = 0x40,
    Dcd = 0x80,
};

// A server's answer or notification: IAC SB 44 (code + 100) value IAC SE.
std::string ServerMessage(Code code, std::string_view value);
std::string ServerMessage(Code code, unsigned char value);
// A client's command: IAC SB 44 code value IAC SE.
std::string ClientMessage(Code code, std::string_view value);
std::string ClientMessage(Code code, unsigned char value);

std::string BaudValue(std::uint32_t baud); // four bytes, most significant first
std::optional<std::uint32_t> ParseBaud(std::string_view value);

// Parity letter of a settings text ("9600,E,8,1") to the option's value and back:
// N 1, O 2, E 3, M 4, S 5.
unsigned char ParityValue(char letter);
std::optional<char> ParityLetter(unsigned char value);
// Stop bits "1", "2", "1.5" to 1, 2, 3 and back.
unsigned char StopSizeValue(std::string_view stopBits);
std::optional<std::string> StopBitsText(unsigned char value);
// Flow-control mode of the serial port (0 none, 1 XON/XOFF, 2 RTS/CTS, 3 both) to SET-CONTROL's
// value and back (both reads as hardware).
unsigned char FlowValue(int handshaking);
std::optional<int> Handshaking(unsigned char value);

} // namespace velmaro::rfc2217
