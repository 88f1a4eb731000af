// SPDX-License-Identifier: MIT
// The serial receive path without a port: bytes are fed in as reads, packets come out of the
// handler. The ends at a pause and at the size bound as the network sees them are in
// forwarding_test.cpp and packet_gap_test.cpp; the gateway's replies in modbus_*_test.cpp.
#include "bridge/framing/modbus.h"
#include "bridge/packet_assembler.h"
#include "codecs/checksums.h"
#include "codecs/notations.h"
#include "support/wait.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

using namespace velmaro;
using namespace std::string_literals;

namespace {

constexpr std::size_t kBound = PacketAssembler::kMaxPacketBytes;
constexpr std::int64_t kShortGapUs = 2000;
constexpr int kWellPastTheGapMs = 30;

// What the owner was handed, in order.
struct Recorder
{
    struct Packet
    {
        std::string bytes;
        std::size_t logPieceBytes;
        qint64 atUs; // on `clock`
    };
    std::vector<Packet> packets;
    QElapsedTimer clock;
    // Runs in the handler after the packet is recorded: the owner's reaction to it.
    std::function<void(std::size_t index)> reaction;

    Recorder() { clock.start(); }

    PacketAssembler::PacketHandler handler()
    {
        return [this](const std::string &packet, std::size_t logPieceBytes) {
            packets.push_back({packet, logPieceBytes, clock.nsecsElapsed() / 1000});
            if (reaction)
                reaction(packets.size() - 1);
        };
    }
    std::vector<std::pair<std::size_t, std::size_t>> sizes() const
    {
        std::vector<std::pair<std::size_t, std::size_t>> out;
        for (const Packet &p : packets)
            out.emplace_back(p.bytes.size(), p.logPieceBytes);
        return out;
    }
    std::vector<std::string> contents() const
    {
        std::vector<std::string> out;
        for (const Packet &p : packets)
            out.push_back(p.bytes);
        return out;
    }
    std::string joined() const
    {
        std::string all;
        for (const Packet &p : packets)
            all += p.bytes;
        return all;
    }
};

// Bytes that are no Modbus reply in either framing ('a' to 'z': no ':' at the start, no known
// function code), in an order that shows where each piece came from.
std::string letters(std::size_t n)
{
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>('a' + i % 26);
    return s;
}

PacketAssembler::Session datagrams(std::int64_t gapUs = kShortGapUs)
{
    PacketAssembler::Session session;
    session.gapUs = gapUs;
    return session;
}

} // namespace

TEST(PacketAssembler, APacketEndsAtTheGapWhichRestartsWithEachByte)
{
    // Bytes keep coming closer together than the gap for twice its length: one packet, handed on
    // no sooner than the gap after the last byte. Pauses are timed: a trial in which one came
    // out as long as the gap (a loaded machine) proves nothing and is run again.
    constexpr std::int64_t kGapUs = 80'000;
    constexpr int kPauseMs = 30;
    const std::string sent = "ABCDEF";
    Recorder r;
    PacketAssembler assembler(r.handler());
    assembler.start(datagrams(kGapUs));
    bool shown = false;
    for (int trial = 0; trial < 5 && !shown; ++trial) {
        r.packets.clear();
        qint64 previousBefore = -1;
        qint64 lastBefore = 0;
        bool pausesShort = true;
        for (const char byte : sent) {
            if (previousBefore >= 0)
                spin(kPauseMs);
            lastBefore = r.clock.nsecsElapsed() / 1000;
            assembler.take(std::string(1, byte));
            const qint64 after = r.clock.nsecsElapsed() / 1000;
            if (previousBefore >= 0 && after - previousBefore >= kGapUs)
                pausesShort = false;
            previousBefore = lastBefore;
        }
        ASSERT_TRUE(waitUntil([&] { return !r.packets.empty(); }));
        if (!pausesShort)
            continue;
        shown = true;
        EXPECT_EQ(r.contents(), std::vector<std::string> {sent});
        EXPECT_GE(r.packets.front().atUs - lastBefore, kGapUs);
        EXPECT_EQ(r.packets.front().logPieceBytes, 0u);
    }
    if (!shown)
        GTEST_SKIP() << "every trial paused longer than the gap";

    // The next byte begins the next packet.
    assembler.take("G");
    ASSERT_TRUE(waitUntil([&] { return r.packets.size() == 2; }));
    EXPECT_EQ(r.packets.back().bytes, "G");
}

TEST(PacketAssembler, TheSizeCutForEachKindOfOutput)
{
    using Sizes = std::vector<std::pair<std::size_t, std::size_t>>; // (bytes, log piece)
    const Sizes fivePackets(5, {kBound, 0});
    struct Case
    {
        const char *name;
        bool stream;
        bool logged;
        bool gateway;
        Sizes atOnce; // handed on by the read itself
        std::size_t atTheGap; // the rest, ending at the gap
    };
    const Case cases[] = {
        {"datagrams", false, false, false, fivePackets, 300},
        {"datagrams, logged", false, true, false, fivePackets, 300},
        {"stream, logged: the whole packets in one send", true, true, false, {{5 * kBound, kBound}},
            300},
        {"stream, not logged: everything in one send", true, false, false, {{5 * kBound + 300, 0}},
            0},
        {"gateway on a stream: one reply a packet", true, false, true, fivePackets, 300},
    };
    const std::string sent = letters(5 * kBound + 300);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Recorder r;
        PacketAssembler assembler(r.handler());
        PacketAssembler::Session session = datagrams();
        session.stream = c.stream;
        session.logged = c.logged;
        session.modbus = c.gateway ? &kModbusRtu : nullptr;
        assembler.start(std::move(session));
        assembler.take(sent.substr(0, 300)); // waiting for the gap
        EXPECT_TRUE(r.packets.empty());
        assembler.take(sent.substr(300)); // one read brings several packets' worth
        EXPECT_EQ(r.sizes(), c.atOnce);
        EXPECT_EQ(assembler.gathered(), c.atTheGap);
        if (c.atTheGap > 0) {
            ASSERT_TRUE(waitUntil([&] { return r.packets.size() == c.atOnce.size() + 1; }));
            EXPECT_EQ(r.sizes().back(), std::make_pair(c.atTheGap, std::size_t {0}));
        }
        EXPECT_EQ(r.joined(), sent);
    }
}

// ---- Modbus replies, RTU and ASCII ----------------------------------------------------------

class AssemblerReplies : public testing::TestWithParam<bool>
{
protected:
    bool rtu() const { return GetParam(); }
    // A reply's unit and PDU as the device sends it.
    std::string serial(const std::string &body) const
    {
        if (rtu()) {
            const std::uint16_t crc = Crc16Modbus(body);
            return body + static_cast<char>(crc & 0xFF) + static_cast<char>(crc >> 8);
        }
        return ":" + AscStr_2_HexPacked(body) + CalcLRC(body) + "\r\n";
    }

    const std::string read = serial("\x11\x03\x04\x00\x01\x00\x02"s);
    const std::string exception = serial("\x11\x83\x02"s);
    const std::string partial = read.substr(0, 4); // its end already known: more is on its way
    bool awaited = true;
    Recorder r;
    PacketAssembler assembler {r.handler()};

    void SetUp() override
    {
        PacketAssembler::Session session = datagrams();
        session.modbus = &ModbusFramingFor(rtu());
        session.replyAwaited = [this] { return awaited; };
        assembler.start(std::move(session));
    }
};

TEST_P(AssemblerReplies, WholeRepliesGoAtOnceAPartialOneWaitsPastTheGapWhileAReplyIsAwaited)
{
    assembler.take(read + exception + partial);
    EXPECT_EQ(r.contents(), (std::vector<std::string> {read, exception}));
    spin(kWellPastTheGapMs);
    EXPECT_EQ(r.packets.size(), 2u);
    EXPECT_EQ(assembler.gathered(), partial.size());

    assembler.take(read.substr(partial.size()));
    EXPECT_EQ(r.contents(), (std::vector<std::string> {read, exception, read}));
    EXPECT_EQ(assembler.gathered(), 0u);
}

TEST_P(AssemblerReplies, APartialReplyEndsAtTheGapWhenNoReplyIsAwaited)
{
    // Whether a reply is awaited is asked after the whole replies of the read were handed on:
    // the first answered the request in flight.
    r.reaction = [this](std::size_t) { awaited = false; };
    assembler.take(read + partial);
    EXPECT_EQ(r.contents(), std::vector<std::string> {read});
    ASSERT_TRUE(waitUntil([&] { return r.packets.size() == 2; }));
    EXPECT_EQ(r.packets.back().bytes, partial);

    // Bytes whose end cannot be told end at the gap even while a reply is awaited.
    awaited = true;
    assembler.take("xyz");
    ASSERT_TRUE(waitUntil([&] { return r.packets.size() == 3; }));
    EXPECT_EQ(r.packets.back().bytes, "xyz");
}

TEST_P(AssemblerReplies, TheResponseTimeOutDiscardsAWaitingPartialReply)
{
    assembler.take(partial);
    EXPECT_EQ(assembler.discard(), partial);
    EXPECT_EQ(assembler.gathered(), 0u);
    assembler.take(exception); // the next reply starts afresh
    EXPECT_EQ(r.contents(), std::vector<std::string> {exception});
    EXPECT_EQ(assembler.discard(), "");
}

INSTANTIATE_TEST_SUITE_P(RtuAndAscii, AssemblerReplies, testing::Bool(),
    [](const testing::TestParamInfo<bool> &info) { return info.param ? "Rtu" : "Ascii"; });

// ---- the owner's handler ends or flushes the session ----------------------------------------

TEST(PacketAssembler, AHandlerThatEndsTheSessionGetsNothingMoreOfTheRead)
{
    // A send that ends the session stops the assembler (closed at once) or discards what it
    // gathered (De-activate sends that itself): either way nothing more of the read is handed
    // on, and the rest of a cut read is not among what De-activate finds. A flush (the device
    // went away, the network stays) loses nothing: every byte is handed on, in order.
    const std::uint16_t crc = Crc16Modbus("\x11\x83\x02");
    const std::string rtuReply
        = "\x11\x83\x02"s + static_cast<char>(crc & 0xFF) + static_cast<char>(crc >> 8);
    struct Case
    {
        const char *name;
        bool stream;
        bool logged;
        bool gateway;
        std::string read;
        std::size_t first; // the size of the packet whose handler ends the session
        std::size_t restInBuffer; // what a discard in that handler finds
    };
    const Case cases[] = {
        {"datagrams", false, false, false, letters(3 * kBound + 10), kBound, 0},
        {"stream, logged", true, true, false, letters(2 * kBound + 10), 2 * kBound, 0},
        {"gateway replies", false, false, true, rtuReply + rtuReply + rtuReply, rtuReply.size(),
            2 * rtuReply.size()},
    };
    enum class End { Stop, Discard, Flush };
    for (const End end : {End::Stop, End::Discard, End::Flush}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.name)
                + (end == End::Stop           ? ", stopped"
                        : end == End::Discard ? ", discarded"
                                              : ", flushed"));
            Recorder r;
            PacketAssembler assembler(r.handler());
            std::string discarded;
            r.reaction = [&](std::size_t index) {
                if (index > 0)
                    return;
                if (end == End::Flush)
                    assembler.flush();
                else if (end == End::Discard)
                    discarded = assembler.discard();
                else
                    assembler.stop();
            };
            PacketAssembler::Session session = datagrams();
            session.stream = c.stream;
            session.logged = c.logged;
            session.modbus = c.gateway ? &kModbusRtu : nullptr;
            session.replyAwaited = [] { return true; };
            assembler.start(std::move(session));
            assembler.take(c.read);
            EXPECT_EQ(r.packets.front().bytes.size(), c.first);
            spin(kWellPastTheGapMs);
            if (end == End::Flush) {
                EXPECT_EQ(r.joined(), c.read);
                continue;
            }
            EXPECT_EQ(r.packets.size(), 1u);
            EXPECT_EQ(r.joined(), c.read.substr(0, c.first));
            EXPECT_EQ(discarded.size(), end == End::Discard ? c.restInBuffer : 0u);
            EXPECT_EQ(assembler.gathered(), 0u);
        }
    }
}

TEST(PacketAssembler, FlushHandsOnAllThatIsGatheredAsOnePacket)
{
    Recorder r;
    PacketAssembler assembler(r.handler());
    assembler.start(datagrams());
    assembler.flush();
    EXPECT_TRUE(r.packets.empty());

    // De-activate: what was gathered and the port's last bytes, uncut, and no gap afterwards.
    const std::string sent = letters(kBound + 500);
    assembler.take(sent.substr(0, 500));
    assembler.flush(sent.substr(500));
    EXPECT_EQ(r.sizes(), (std::vector<std::pair<std::size_t, std::size_t>> {{sent.size(), 0}}));
    EXPECT_EQ(r.joined(), sent);
    spin(kWellPastTheGapMs);
    EXPECT_EQ(r.packets.size(), 1u);
}
