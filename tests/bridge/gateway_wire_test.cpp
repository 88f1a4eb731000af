// SPDX-License-Identifier: MIT
// The gateway against a device that takes the wire's time (support/wire_device.h): time-outs
// measured from the wire, so that long frames at low baud rates get their real reply; the quiet
// line after a time-out, so that a late reply never reaches the next master; and a reply of the
// request's unit and function but another size, which goes to the master that judges it.
#include "bridge/gateway_fixture.h"
#include "support/pty_pair.h"
#include "support/raw_socket.h"
#include "support/wire_device.h"

#include <QElapsedTimer>

#include <cstdlib>
#include <vector>

using namespace velmaro;

namespace {

std::vector<int> counting(int from, int count)
{
    std::vector<int> values;
    for (int i = 0; i < count; ++i)
        values.push_back(from + i);
    return values;
}

void sendAll(int fd, const std::string &bytes)
{
    ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
}

struct LongFrame
{
    const char *name;
    bool rtu;
    const char *baud;
    int timeoutMs; // 0: the default, 1000
    bool write; // 123 registers written, else 125 read
};

class LongFrames : public testing::TestWithParam<LongFrame>
{
};

class WireTimes : public testing::TestWithParam<bool>
{
protected:
    bool rtu() const { return GetParam(); }
};

// What the line brings while the request is still being sent.
enum class Stale {
    LateReply, // a reply of the request's shape: the late answer to one that timed out before
    Echo, // the request itself, as a two-wire RS-485 adapter hears its own transmitter
};

struct EarlyBytes
{
    const char *name;
    bool rtu;
    bool wire; // a UART or USB adapter, else a pseudo-terminal
    Stale stale;
    bool discarded; // the early packet is not the request's reply
};

class EarlyReplies : public testing::TestWithParam<EarlyBytes>
{
};

// The serial frame of a reply (unit and PDU) as a device puts it on the line.
std::string serialReply(bool rtu, const std::string &body)
{
    return ModbusFramingFor(rtu).encode(
        request(0, static_cast<unsigned char>(body[0]), body.substr(1)));
}

} // namespace

// A frame whose wire time is near the response time-out: the time-out counts from its last
// character and goes on while the reply arrives. A second master's request waits until the
// device has answered instead of going on the line while it still talks.
TEST_P(LongFrames, GetTheirRealReplyAndNothingCollides)
{
    const LongFrame &c = GetParam();
    PtyPair pty;
    Gateway g(pty.device(), c.rtu, c.baud);
    if (c.timeoutMs > 0)
        g.settings.ModbusTimeoutMs = c.timeoutMs;
    const int port = g.activate();
    WireDevice device(pty.masterFd(), c.rtu, std::atoi(c.baud));
    const int a = connectTo(port);
    const int b = connectTo(port);
    ASSERT_TRUE(waitUntil([&] { return g.bridge->ConnectedClients() == 2; }));

    sendAll(a, request(1, kSlaveId, c.write ? writeRegisters(0, 123) : readRegisters(0, 125)));
    ASSERT_TRUE(waitUntil([&] { return g.bridge->Gateway().awaitingReply(); }));
    sendAll(b, request(2, kSlaveId, readRegisters(200, 2)));

    const auto first = receiveFrames(a, 1);
    ASSERT_EQ(first.size(), 1u);
    if (c.write) {
        EXPECT_EQ(first[0], request(1, kSlaveId, std::string("\x10\x00\x00\x00\x7B", 5)));
        EXPECT_EQ(device.registers[122], 5122);
    } else {
        ASSERT_EQ(first[0].substr(6, 3), std::string("\x11\x03\xFA", 3)) << g.console.log;
        EXPECT_EQ(registersOf(first[0]), counting(1000, 125));
    }
    const auto second = receiveFrames(b, 1);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(registersOf(second[0]), counting(1200, 2));
    EXPECT_EQ(device.collisions, 0) << "a request went on the line while the device talked";
    EXPECT_EQ(device.tooSoon, 0) << "a request began less than 3.5 characters after a reply";
    EXPECT_EQ(g.bridge->Gateway().timeouts(), 0u);
    ::close(a);
    ::close(b);
}

INSTANTIATE_TEST_SUITE_P(LowBaudRates, LongFrames,
    testing::Values(LongFrame {"RtuRead2400", true, "2400", 0, false},
        LongFrame {"RtuWrite2400", true, "2400", 0, true},
        LongFrame {"AsciiRead4800", false, "4800", 0, false},
        LongFrame {"RtuRead9600Timeout200", true, "9600", 200, false}),
    [](const testing::TestParamInfo<LongFrame> &info) { return info.param.name; });

// Master A's device answers after A's time-out; master B asks as soon as A has its 0B, for the
// same shape of data. The late reply falls into the quiet the line must keep after a time-out
// and is discarded; B's request goes afterwards and B gets its own registers.
TEST_P(WireTimes, ALateReplyIsDiscardedInTheQuietAndNeverReachesTheNextMaster)
{
    PtyPair pty;
    Gateway g(pty.device(), rtu(), "9600");
    g.settings.ModbusTimeoutMs = 300;
    const int port = g.activate();
    WireDevice device(pty.masterFd(), rtu(), 9600, WireDevice::Manners {350, 0});
    const int a = connectTo(port);
    const int b = connectTo(port);
    ASSERT_TRUE(waitUntil([&] { return g.bridge->ConnectedClients() == 2; }));

    sendAll(a, request(1, kSlaveId, readRegisters(10, 2)));
    const auto timedOut = receiveFrames(a, 1);
    ASSERT_EQ(timedOut.size(), 1u);
    EXPECT_EQ(timedOut[0], std::string("\x00\x01\x00\x00\x00\x03\x11\x83\x0B", 9));
    sendAll(b, request(2, kSlaveId, readRegisters(20, 2)));
    const auto mine = receiveFrames(b, 1);
    ASSERT_EQ(mine.size(), 1u);
    EXPECT_EQ(mine[0].substr(0, 2), std::string("\x00\x02", 2));
    EXPECT_EQ(registersOf(mine[0]), counting(1020, 2)) << g.console.log;
    EXPECT_EQ(device.collisions, 0);
    EXPECT_EQ(device.answered, 2);
    ::close(a);
    ::close(b);
}

// The device answers a read of 2 registers with 1: its reply, of the right unit and function,
// goes to the master (libmodbus's bad-response test expects it), not an exception 0B after the
// time-out.
TEST_P(WireTimes, AReplyOfAnotherSizeGoesToTheMaster)
{
    PtyPair pty;
    Gateway g(pty.device(), rtu(), "38400");
    const int port = g.activate();
    WireDevice device(pty.masterFd(), rtu(), 38400, WireDevice::Manners {0, 1});
    uint16_t regs[2] = {};
    int rc = 0, error = 0;
    ASSERT_TRUE(withMaster(port, [&](modbus_t *m) {
        rc = modbus_read_registers(m, 30, 2, regs);
        error = errno;
    }));
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(error, EMBBADDATA) << g.console.log;
    EXPECT_EQ(g.bridge->Gateway().timeouts(), 0u);
}

INSTANTIATE_TEST_SUITE_P(RtuAndAscii, WireTimes, testing::Bool(),
    [](const testing::TestParamInfo<bool> &info) { return info.param ? "Rtu" : "Ascii"; });

// Masters take turns: one master floods a unit that never answers with as many requests as it
// may queue; an honest master that asks afterwards is served after the flooder's request in
// flight and at most one more, not after all of them.
TEST(GatewayTurns, AnHonestMasterIsServedBetweenAFloodersRequests)
{
    PtyPair pty;
    Gateway g(pty.device(), true, "38400");
    g.settings.ModbusTimeoutMs = 100;
    const int port = g.activate();
    WireDevice device(pty.masterFd(), true, 38400);
    const int flooder = connectTo(port);
    const int honest = connectTo(port);
    ASSERT_TRUE(waitUntil([&] { return g.bridge->ConnectedClients() == 2; }));

    std::string flood;
    for (int i = 0; i < int(ModbusGateway::kMaxQueuedPerMaster); ++i)
        flood += request(i, 5, readRegisters(0, 1)); // unit 5: nobody answers
    sendAll(flooder, flood);
    ASSERT_TRUE(waitUntil([&] { return g.bridge->Gateway().queued() + 1 == flood.size() / 12; }));
    sendAll(honest, request(99, kSlaveId, readRegisters(40, 3)));
    const auto mine = receiveFrames(honest, 1);
    ASSERT_EQ(mine.size(), 1u);
    EXPECT_EQ(registersOf(mine[0]), counting(1040, 3));
    // What the flooder has been answered so far: exception 0B for each request before it.
    std::string answered;
    char buf[1024];
    ssize_t n;
    while ((n = ::recv(flooder, buf, sizeof buf, MSG_DONTWAIT)) > 0)
        answered.append(buf, static_cast<std::size_t>(n));
    EXPECT_LE(answered.size(), 2 * 9u) << "the honest master waited for more than two of the "
                                          "flooder's requests";
    ::close(flooder);
    ::close(honest);
}

// On a half-duplex bus nobody answers a request that is still being sent: what arrives before the
// request's last character has left the wire (its wire time after it was written) is something
// else, and is discarded even when it looks like the reply; the device's real reply afterwards
// goes to the master. A pseudo-terminal has no wire: a device on its far end may answer at once,
// and that is its reply. The gateway is driven through its hooks here: a pseudo-terminal, the only
// line the tests have, cannot show a wire's timing to the gateway.
TEST_P(EarlyReplies, AReplyThatBeganBeforeTheRequestLeftTheWireIsNotItsReply)
{
    const EarlyBytes &c = GetParam();
    using Hooks = ModbusGateway::Hooks;
    std::vector<std::string> onLine, answers;
    std::vector<Hooks::Discard> discards;
    ModbusGateway gateway(
        Hooks {[&](const ModbusGateway::Request &r) { onLine.push_back(r.serialFrame); },
            [&](const ModbusGateway::Request &, const std::string &frame, Hooks::Answer) {
                answers.push_back(frame);
            },
            [&](Hooks::Discard reason) { discards.push_back(reason); },
            [](ModbusGateway::Master, const std::string &) {}});
    // 300 baud: the 8-byte RTU request takes 267 ms on the wire, the 17-character ASCII one 567.
    const int baud = 300;
    gateway.start(ModbusFramingFor(c.rtu), {baud, 10, 117000, 5000, 0, c.wire});

    ASSERT_TRUE(gateway.takeDatagram(1, request(7, kSlaveId, readRegisters(10, 2))));
    ASSERT_TRUE(waitUntil([&] { return !onLine.empty(); })); // once the line was quiet
    QElapsedTimer sinceWritten; // started a little after the write
    sinceWritten.start();
    const std::string stale = c.stale == Stale::Echo
        ? onLine[0]
        : serialReply(c.rtu, std::string("\x11\x03\x04\x00\x63\x00\x64", 7));
    gateway.lineCharacters(stale.size());
    gateway.takeReply(stale);
    if (!c.discarded) {
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0].substr(0, 2), std::string("\x00\x07", 2));
        EXPECT_TRUE(discards.empty());
        return;
    }
    EXPECT_TRUE(answers.empty()) << "the early packet was taken for the reply";
    EXPECT_EQ(discards, std::vector<Hooks::Discard> {Hooks::Discard::BeganOnTheWire});
    EXPECT_TRUE(gateway.awaitingReply());

    // The device's reply, once the request has left the wire.
    const std::int64_t wireMs = std::int64_t(onLine[0].size()) * 10 * 1000 / baud + 1;
    ASSERT_TRUE(waitUntil([&] { return sinceWritten.elapsed() > wireMs; }));
    const std::string reply = serialReply(c.rtu, std::string("\x11\x03\x04\x03\xF2\x03\xF3", 7));
    gateway.lineCharacters(reply.size());
    gateway.takeReply(reply);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0], request(7, kSlaveId, std::string("\x03\x04\x03\xF2\x03\xF3", 6)));
    EXPECT_FALSE(gateway.awaitingReply());
}

INSTANTIATE_TEST_SUITE_P(WireAndPseudoTerminal, EarlyReplies,
    testing::Values(EarlyBytes {"RtuLateReplyOnAWire", true, true, Stale::LateReply, true},
        EarlyBytes {"AsciiLateReplyOnAWire", false, true, Stale::LateReply, true},
        EarlyBytes {"RtuEchoOnAWire", true, true, Stale::Echo, true},
        EarlyBytes {"AsciiEchoOnAWire", false, true, Stale::Echo, true},
        EarlyBytes {"RtuAtOnceOnAPseudoTerminal", true, false, Stale::LateReply, false},
        EarlyBytes {"AsciiAtOnceOnAPseudoTerminal", false, false, Stale::LateReply, false}),
    [](const testing::TestParamInfo<EarlyBytes> &info) { return info.param.name; });
