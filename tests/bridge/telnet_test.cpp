// SPDX-License-Identifier: MIT
// The Telnet reader and the Com Port Control encodings, without sockets.
#include "bridge/framing/telnet.h"
#include "support/bytes.h"

#include <gtest/gtest.h>

using namespace velmaro;
using namespace velmaro::telnet;

namespace {

// Collects what one Reader produces: the data bytes in order, and the events in the order they
// were read.
struct Read
{
    std::string data;
    std::vector<Event> events;
};

// Feeds the whole stream to one Reader in pieces of `piece` bytes, and substr clamps the last
// piece, so 10 bytes in pieces of 3 go in as 3, 3, 3 and 1. A `piece` of 0 means a single feed of
// the whole stream. An empty stream is given 1 so the step is never zero.
Read ReadAll(std::string_view stream, std::size_t piece = 0)
{
    // A single Reader across all feeds, so an IAC, verb or payload cut between two pieces must be
    // joined by the Reader's own state.
    Reader reader;
    Read r;
    if (piece == 0)
        piece = stream.size() ? stream.size() : 1;
    for (std::size_t at = 0; at < stream.size(); at += piece)
        reader.feed(stream.substr(at, piece), r.data, r.events);
    return r;
}

} // namespace

TEST(TelnetReader, TakesTheStreamApartHoweverItIsCut)
{
    struct Case
    {
        const char *what;
        std::string stream;
        std::string data;
        std::vector<Event> events;
    };
    const Case cases[] = {
        {"plain data", "AT\r\n", "AT\r\n", {}},
        {"a doubled 255 is one data byte", Bytes({0x41, 255, 255, 0x42}), Bytes({0x41, 255, 0x42}),
            {}},
        {"negotiations between data", "A" + Bytes({255, kWill, kComPort, 255, kDo, kBinary}) + "B",
            "AB", {Negotiation {kWill, kComPort}, Negotiation {kDo, kBinary}}},
        {"a subnegotiation with a doubled 255 in its payload",
            Bytes({255, kSb, kComPort, 1, 0, 0, 255, 255, 255, kSe}) + "x", "x",
            {Subnegotiation {kComPort, Bytes({1, 0, 0, 255})}}},
        {"a break between data", "A" + Bytes({255, kBrk}) + "B", "AB", {Break {}}},
        {"NOP, go-ahead and a stray SE carry nothing",
            Bytes({255, 241, 0x31, 255, 249, 255, kSe, 0x32}), "12", {}},
        {"IAC and a verb inside a subnegotiation end it and count as the verb",
            Bytes({255, kSb, kComPort, 5, 255, kWill, kBinary}) + "z", "z",
            {Negotiation {kWill, kBinary}}},
        {"an unfinished subnegotiation keeps what follows", Bytes({255, kSb, kComPort, 1, 2, 3}),
            "", {}},
    };
    for (const Case &c : cases) {
        // Each case is read unsplit and in pieces of 1, 2 and 3 bytes, so every boundary, even one
        // between IAC and its verb, must give the same data and events.
        for (std::size_t piece :
            {std::size_t {0}, std::size_t {1}, std::size_t {2}, std::size_t {3}}) {
            const Read r = ReadAll(c.stream, piece);
            EXPECT_EQ(r.data, c.data) << c.what << ", pieces of " << piece;
            EXPECT_EQ(r.events, c.events) << c.what << ", pieces of " << piece;
        }
    }
}

TEST(TelnetReader, EscapedDataComesBackWholeAndLongSubnegotiationsAreDropped)
{
    std::string all;
    for (int i = 0; i < 256; ++i)
        all += static_cast<char>(i);
    const std::string wire = Escape(all + all);
    // Each copy of the 256 values holds one 255, so 512 bytes plus 2 doubled bytes gives 514.
    EXPECT_EQ(wire.size(), 514u); // each 255 doubled
    EXPECT_EQ(ReadAll(wire, 1).data, all + all);
    EXPECT_TRUE(ReadAll(wire, 1).events.empty());

    // A peer cannot make a subnegotiation grow without bound: one past the limit is dropped,
    // and what follows it is read as usual.
    std::string flood = Bytes({255, kSb, kComPort})
        + std::string(Reader::kMaxSubnegotiation + 10, 'x') + Bytes({255, kSe}) + "ok"
        + rfc2217::ClientMessage(rfc2217::SetDataSize, Bytes({7}));
    // Pieces of 100 spread the flooded payload over many feeds. Only "ok" and the one later
    // SetDataSize message may come out, its payload starting with the command byte.
    const Read r = ReadAll(flood, 100);
    EXPECT_EQ(r.data, "ok");
    ASSERT_EQ(r.events.size(), 1u);
    EXPECT_EQ(std::get<Subnegotiation>(r.events[0]).payload, Bytes({rfc2217::SetDataSize, 7}));
}

TEST(Rfc2217Values, EncodeAndDecode)
{
    // The baud rate is four bytes, high-order first: 115200 is 0x0001C200, and 0x2580 is 9600. A
    // three-byte value gives no rate.
    EXPECT_EQ(rfc2217::BaudValue(115200), Bytes({0, 1, 0xC2, 0}));
    EXPECT_EQ(rfc2217::ParseBaud(Bytes({0, 0, 0x25, 0x80})), 9600u);
    EXPECT_EQ(rfc2217::ParseBaud("abc"), std::nullopt);
    // The payload 0, 0, 0, 255 is framed in IAC SB COM-PORT ... IAC SE, and its 255 is doubled
    // inside the frame.
    EXPECT_EQ(rfc2217::ServerMessage(rfc2217::SetBaudRate, rfc2217::BaudValue(0xFF)),
        Bytes({255, kSb, kComPort, 101, 0, 0, 0, 255, 255, 255, kSe}));
    const std::pair<char, unsigned char> parities[]
        = {{'N', 1}, {'O', 2}, {'E', 3}, {'M', 4}, {'S', 5}};
    // Each parity letter maps to its value and back again; the value 0 has no letter.
    for (auto [letter, value] : parities) {
        EXPECT_EQ(rfc2217::ParityValue(letter), value);
        EXPECT_EQ(rfc2217::ParityLetter(value), letter);
    }
    EXPECT_EQ(rfc2217::ParityLetter(0), std::nullopt);
    EXPECT_EQ(rfc2217::StopBitsText(3), "1.5");
    EXPECT_EQ(rfc2217::StopSizeValue("2"), 2);
    EXPECT_EQ(rfc2217::Handshaking(rfc2217::FlowHardware), 2);
    EXPECT_EQ(rfc2217::FlowValue(3), rfc2217::FlowHardware);
    EXPECT_EQ(rfc2217::Handshaking(7), std::nullopt);
}
