// SPDX-License-Identifier: MIT
// Several Modbus TCP masters sharing one serial bus through the gateway: every reply to the master
// that asked, with its transaction identifier; a silent device answered for; requests taken off
// the stream however the network cuts it.
#include "bridge/gateway_fixture.h"
#include "support/pty_pair.h"
#include "support/raw_socket.h"

#include <QElapsedTimer>

#include <cerrno>
#include <vector>

using namespace velmaro;

namespace {

// An RTU frame: the body and its CRC.
std::string rtuFrame(const std::string &body)
{
    const std::uint16_t crc = Crc16Modbus(body);
    return body + static_cast<char>(crc & 0xFF) + static_cast<char>(crc >> 8);
}

// The strict device of one framing on the far end of a line, serving until it goes.
struct StrictSlave
{
    std::unique_ptr<StrictRtuSlave> rtu;
    std::unique_ptr<AsciiSlave> ascii;
    // Requests that collided on the line (or broke on it) as the device saw them.
    int broken() const { return rtu ? rtu->broken.load() : ascii->broken.load(); }
};

class TransactionsTest : public testing::TestWithParam<bool>
{
protected:
    bool rtu() const { return GetParam(); }
    int base() const { return rtu() ? 1000 : 2000; } // what register 0 holds on each slave

    StrictSlave startSlave(int fd, SlaveManners manners = {}) const
    {
        StrictSlave slave;
        if (rtu())
            slave.rtu = std::make_unique<StrictRtuSlave>(fd, manners);
        else
            slave.ascii = std::make_unique<AsciiSlave>(fd, manners);
        return slave;
    }
};

} // namespace

TEST(ModbusTcpFraming, TakesFramesOffTheStreamAndRefusesBrokenOnes)
{
    const std::string a = request(1, 17, readRegisters(0, 2));
    const std::string b = request(2, 17, "\x11"); // a one-byte PDU: 8 bytes in all
    std::string stream = a + b + a.substr(0, 5);
    std::string frame;
    ASSERT_EQ(TakeModbusTcpFrame(stream, frame), TcpFrameTake::Frame);
    EXPECT_EQ(frame, a);
    ASSERT_EQ(TakeModbusTcpFrame(stream, frame), TcpFrameTake::Frame);
    EXPECT_EQ(frame, b);
    EXPECT_EQ(TakeModbusTcpFrame(stream, frame), TcpFrameTake::NeedMore);
    stream += a.substr(5);
    ASSERT_EQ(TakeModbusTcpFrame(stream, frame), TcpFrameTake::Frame);
    EXPECT_EQ(frame, a);
    EXPECT_TRUE(stream.empty());

    const struct
    {
        std::string bytes;
        TcpFrameTake take;
    } cases[] = {
        {std::string("\x00\x01\x00\x01", 4), TcpFrameTake::Invalid}, // protocol 1
        {std::string("\x00\x01\x00\x00\x00\x01\x11", 7), TcpFrameTake::Invalid}, // no PDU
        {std::string("\x00\x01\x00\x00\x00\xFF", 6), TcpFrameTake::Invalid}, // PDU of 254
        {std::string("\x00\x01\x00\x00\x00\xFE", 6), TcpFrameTake::NeedMore}, // PDU of 253
        {std::string("\x00\x01\x00", 3), TcpFrameTake::NeedMore},
    };
    for (const auto &c : cases) {
        std::string s = c.bytes;
        EXPECT_EQ(TakeModbusTcpFrame(s, frame), c.take) << s.size();
    }
}

TEST(ModbusReplies, ProgressAndMatching)
{
    const auto rtu = rtuFrame;
    const std::string whole = rtu(std::string("\x11\x03\x04\x00\x01\x00\x02", 7));
    EXPECT_EQ(kModbusRtu.progress(whole), ReplyProgress::Whole);
    for (std::size_t n = 1; n < whole.size(); ++n)
        EXPECT_EQ(kModbusRtu.progress(whole.substr(0, n)), ReplyProgress::Partial) << n;
    EXPECT_EQ(kModbusRtu.progress(whole + "x"), ReplyProgress::Unknown);
    EXPECT_EQ(kModbusRtu.progress(std::string("\x11\x41\x00", 3)), ReplyProgress::Unknown);
    EXPECT_EQ(kModbusAscii.progress(":1103"), ReplyProgress::Partial);
    EXPECT_EQ(kModbusAscii.progress(":110304000100027F\r\n"), ReplyProgress::Whole);
    EXPECT_EQ(kModbusAscii.progress("x:11"), ReplyProgress::Unknown);
    // Two replies in one read: the first is taken on its own.
    const std::string second = rtu(std::string("\x11\x83\x02", 3));
    EXPECT_EQ(kModbusRtu.leadingReply(whole + second), whole.size());
    EXPECT_EQ(kModbusRtu.leadingReply(second), second.size());
    EXPECT_EQ(kModbusRtu.leadingReply(whole.substr(0, 6)), 0u);
    EXPECT_EQ(kModbusRtu.leadingReply(std::string("\x11\x41\x00\x00\x00", 5)), 0u);
    EXPECT_EQ(kModbusAscii.leadingReply(":110304000100027F\r\n:1183\r\n"), 19u);
    EXPECT_EQ(kModbusAscii.leadingReply(":1103"), 0u);

    const std::string read2 = request(7, 17, readRegisters(4, 2));
    EXPECT_TRUE(AnswersRequest(read2, std::string("\x11\x03\x04\x00\x01\x00\x02", 7)));
    EXPECT_TRUE(AnswersRequest(read2, std::string("\x11\x83\x02", 3)));
    EXPECT_FALSE(AnswersRequest(read2, std::string("\x12\x03\x04\x00\x01\x00\x02", 7))); // unit
    EXPECT_FALSE(AnswersRequest(read2, std::string("\x11\x04\x04\x00\x01\x00\x02", 7))); // function
    EXPECT_FALSE(AnswersRequest(read2, std::string("\x11\x03\x02\x00\x01", 5))); // count
    const std::string write = request(8, 17, std::string("\x06\x00\x05\x12\x34", 5));
    EXPECT_TRUE(AnswersRequest(write, std::string("\x11\x06\x00\x05\x12\x34", 6)));
    EXPECT_FALSE(AnswersRequest(write, std::string("\x11\x06\x00\x06\x12\x34", 6)));
    EXPECT_TRUE(
        AnswersRequest(request(9, 17, "\x2B\x0E\x01\x00"), std::string("\x11\x2B\x0E\x01", 4)));

    EXPECT_EQ(ModbusExceptionFrame(read2, kExceptionNoResponse),
        std::string("\x00\x07\x00\x00\x00\x03\x11\x83\x0B", 9));
}

TEST_P(TransactionsTest, FiveMastersShareAStrictDeviceAndEachGetsItsOwnReplies)
{
    PtyPair pty;
    Gateway g(pty.device(), rtu());
    g.settings.IsBridging = true;
    const int port = g.activate();
    const StrictSlave slave = startSlave(pty.masterFd());

    constexpr int kMasters = 5, kRounds = 40;
    std::atomic<int> right {0}, wrong {0}, failed {0};
    std::vector<std::thread> masters;
    std::atomic<int> done {0};
    for (int m = 0; m < kMasters; ++m) {
        masters.emplace_back([&, m] {
            modbus_t *ctx = modbus_new_tcp("127.0.0.1", port);
            modbus_set_slave(ctx, kSlaveId);
            modbus_set_response_timeout(ctx, 3, 0);
            if (modbus_connect(ctx) == 0) {
                for (int i = 0; i < kRounds; ++i) {
                    const int start = m * 8 + i % 4, count = 1 + m; // each master its own shape
                    uint16_t regs[8] = {};
                    if (modbus_read_registers(ctx, start, count, regs) != count) {
                        ++failed; // libmodbus also refuses a reply with a foreign transaction id
                        continue;
                    }
                    bool ok = true;
                    for (int k = 0; k < count; ++k)
                        ok = ok && regs[k] == base() + start + k;
                    ++(ok ? right : wrong);
                }
                modbus_close(ctx);
            }
            modbus_free(ctx);
            ++done;
        });
    }
    EXPECT_TRUE(waitUntil([&] { return done == kMasters; }, 60000));
    for (auto &t : masters)
        t.join();
    EXPECT_EQ(right, kMasters * kRounds);
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(slave.broken(), 0) << "requests collided on the line";
}

TEST_P(TransactionsTest, ShortPduFunctionsAndUnknownOnesGoThrough)
{
    PtyPair pty;
    Gateway g(pty.device(), rtu());
    const int port = g.activate();
    // Devices that answer what they do not know with exception 1 (libmodbus's slave answers
    // 0x07 with nothing at all).
    const StrictSlave slave = startSlave(pty.masterFd());
    const int fd = connectTo(port);
    ASSERT_GE(fd, 0);
    // 0x07 and 0x11: one-byte PDUs (8-byte requests); 0x2B: MEI. Pipelined in one segment.
    const std::string out = request(0x0107, kSlaveId, "\x07") + request(0x0111, kSlaveId, "\x11")
        + request(0x012B, kSlaveId, "\x2B\x0E\x01\x00");
    ASSERT_EQ(::send(fd, out.data(), out.size(), 0), static_cast<ssize_t>(out.size()));
    const auto frames = receiveFrames(fd, 3);
    ASSERT_EQ(frames.size(), 3u) << g.console.log;
    const unsigned char fcs[] = {0x07, 0x11, 0x2B};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(frames[i][0], '\x01');
        EXPECT_EQ(static_cast<unsigned char>(frames[i][1]), fcs[i]); // its own transaction id
        EXPECT_EQ(static_cast<unsigned char>(frames[i][7]) & 0x7F, fcs[i]) << i;
        EXPECT_NE(static_cast<unsigned char>(frames[i][8]), kExceptionNoResponse) << i;
    }
    // The gateway counts the device's exception replies (for the traffic monitor).
    const auto exceptions = std::count_if(frames.begin(), frames.end(),
        [](const std::string &f) { return static_cast<unsigned char>(f[7]) & 0x80; });
    EXPECT_GT(exceptions, 0);
    EXPECT_EQ(g.bridge->Gateway().exceptions(), static_cast<std::uint64_t>(exceptions));
    EXPECT_EQ(g.bridge->Gateway().transactions(), 3u);
    EXPECT_EQ(g.bridge->Gateway().timeouts(), 0u);
    ::close(fd);
}

TEST_P(TransactionsTest, ASilentDeviceIsAnsweredForAndALateReplyIsDiscarded)
{
    PtyPair pty;
    Gateway g(pty.device(), rtu());
    g.settings.ModbusTimeoutMs = 300;
    g.settings.IsBridging = true; // the time-outs and the discard are events: logged all the same
    const int port = g.activate();
    const StrictSlave slave
        = startSlave(pty.masterFd(), SlaveManners {500, 0}); // its first reply comes 500 ms late
    const int fd = connectTo(port);
    ASSERT_GE(fd, 0);

    // A unit nobody answers: exception 0B once the time-out has passed.
    std::string out = request(1, 5, readRegisters(0, 1));
    ::send(fd, out.data(), out.size(), 0);
    auto frames = receiveFrames(fd, 1);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0], std::string("\x00\x01\x00\x00\x00\x03\x05\x83\x0B", 9));

    // The device's reply to the next request is late, so that request gets 0B too; the late
    // reply, arriving while the third request waits, is not taken for the third's.
    out = request(2, kSlaveId, readRegisters(3, 2));
    ::send(fd, out.data(), out.size(), 0);
    frames = receiveFrames(fd, 1);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0], std::string("\x00\x02\x00\x00\x00\x03\x11\x83\x0B", 9));
    out = request(3, kSlaveId, readRegisters(6, 3));
    ::send(fd, out.data(), out.size(), 0);
    frames = receiveFrames(fd, 1);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].substr(0, 2), std::string("\x00\x03", 2));
    EXPECT_EQ(registersOf(frames[0]), (std::vector<int> {base() + 6, base() + 7, base() + 8}));
    EXPECT_NE(
        g.console.log.find("Discarded, not the reply to the request in flight"), std::string::npos)
        << g.console.log;
    std::size_t timeOutLines = 0;
    for (std::size_t at = 0;
         (at = g.console.log.find("No reply within 300 ms, exception 0B to the master", at))
         != std::string::npos;
         ++at)
        ++timeOutLines;
    EXPECT_EQ(timeOutLines, 2u) << g.console.log;
    EXPECT_EQ(g.console.log.find("[LOCAL -> Modbus-TCP]: "), std::string::npos)
        << "traffic in Bridging mode: " << g.console.log;
    EXPECT_EQ(g.bridge->Gateway().timeouts(), 2u);
    ::close(fd);
}

TEST_P(TransactionsTest, ABrokenFrameClosesOnlyThatMaster)
{
    PtyPair pty;
    Gateway g(pty.device(), rtu());
    const int port = g.activate();
    std::unique_ptr<RtuSlave> slave;
    std::unique_ptr<AsciiSlave> ascii;
    if (rtu())
        slave = std::make_unique<RtuSlave>(pty.masterFd());
    else
        ascii = std::make_unique<AsciiSlave>(pty.masterFd());
    const int good = connectTo(port);
    const int bad = connectTo(port);
    ASSERT_TRUE(waitUntil([&] { return g.bridge->ConnectedClients() == 2; }));
    const std::string broken("\x00\x01\x00\x07\x00\x06\x11\x03\x00\x00\x00\x01", 12); // protocol 7
    ::send(bad, broken.data(), broken.size(), 0);
    char byte;
    EXPECT_TRUE(waitUntil([&] { return ::recv(bad, &byte, 1, MSG_DONTWAIT) == 0; }));
    EXPECT_NE(g.console.log.find("Not a Modbus TCP frame, connection closed"), std::string::npos);

    const std::string out = request(9, kSlaveId, readRegisters(1, 1));
    ::send(good, out.data(), out.size(), 0);
    const auto frames = receiveFrames(good, 1);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(registersOf(frames[0]), std::vector<int> {base() + 1});
    ::close(good);
    ::close(bad);
}

INSTANTIATE_TEST_SUITE_P(RtuAndAscii, TransactionsTest, testing::Bool(),
    [](const testing::TestParamInfo<bool> &info) { return info.param ? "Rtu" : "Ascii"; });

TEST(ModbusTransactions, AReplyThatPausesMidFrameArrivesWhole)
{
    PtyPair pty;
    Gateway g(pty.device(), true); // 115200: the packet gap is far shorter than the pause
    const int port = g.activate();
    StrictRtuSlave slave(pty.masterFd(), StrictRtuSlave::Manners {0, 60});
    uint16_t regs[4] = {};
    int rc = 0;
    ASSERT_TRUE(withMaster(port, [&](modbus_t *m) { rc = modbus_read_registers(m, 10, 4, regs); }));
    EXPECT_EQ(rc, 4);
    EXPECT_EQ(regs[0], 1010);
    EXPECT_EQ(regs[3], 1013);
}

TEST(ModbusTransactions, AMasterThatLeavesLosesItsRequestsTheOthersGoOn)
{
    PtyPair pty;
    Gateway g(pty.device(), true);
    g.settings.ModbusTimeoutMs = 200;
    const int port = g.activate();
    StrictRtuSlave slave(pty.masterFd(), StrictRtuSlave::Manners {100, 0}); // slow first reply
    const int leaving = connectTo(port);
    const int staying = connectTo(port);
    ASSERT_TRUE(waitUntil([&] { return g.bridge->ConnectedClients() == 2; }));
    std::string out;
    for (int i = 0; i < 5; ++i)
        out += request(i, kSlaveId, readRegisters(i, 1));
    ::send(leaving, out.data(), out.size(), 0);
    const std::string mine = request(77, kSlaveId, readRegisters(20, 2));
    ::send(staying, mine.data(), mine.size(), 0);
    ASSERT_TRUE(
        waitUntil([&] { return slave.answered == 0 && g.bridge->Gateway().queued() >= 1; }));
    resetClose(leaving);
    const auto frames = receiveFrames(staying, 1);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].substr(0, 2), std::string("\x00\x4D", 2));
    EXPECT_EQ(registersOf(frames[0]), (std::vector<int> {1020, 1021}));
    EXPECT_LE(slave.answered, 2) << "the leaver's queued requests went on the line";
    ::close(staying);
}

TEST(ModbusTransactions, TheRequestWaitingBehindASilentUnitGoesOutAtItsTimeOut)
{
    PtyPair pty;
    Gateway g(pty.device(), true);
    g.settings.ModbusTimeoutMs = 200;
    const int port = g.activate();
    StrictRtuSlave slave(pty.masterFd());
    const int asksNobody = connectTo(port);
    const int waits = connectTo(port);
    ASSERT_TRUE(waitUntil([&] { return g.bridge->ConnectedClients() == 2; }));
    const std::string silent = request(1, 5, readRegisters(0, 1)); // unit 5: nobody answers
    ::send(asksNobody, silent.data(), silent.size(), 0);
    ASSERT_TRUE(waitUntil([&] { return g.bridge->Gateway().awaitingReply(); }));
    const std::string mine = request(2, kSlaveId, readRegisters(4, 2));
    ::send(waits, mine.data(), mine.size(), 0);
    ASSERT_TRUE(waitUntil([&] { return g.bridge->Gateway().queued() == 1; }));

    // The time-out answers the first master, and the waiting request goes on the line then,
    // though nobody sends anything more.
    auto frames = receiveFrames(asksNobody, 1);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0], std::string("\x00\x01\x00\x00\x00\x03\x05\x83\x0B", 9));
    frames = receiveFrames(waits, 1);
    ASSERT_EQ(frames.size(), 1u) << "the waiting request never went out";
    EXPECT_EQ(frames[0].substr(0, 2), std::string("\x00\x02", 2));
    EXPECT_EQ(registersOf(frames[0]), (std::vector<int> {1004, 1005}));
    ::close(asksNobody);
    ::close(waits);
}

TEST(ModbusTransactions, AMasterWithThirtyTwoRequestsWaitingIsToldBusyAtOnce)
{
    PtyPair pty; // a slow device: it answers nothing while the test runs
    Gateway g(pty.device(), true);
    g.settings.ModbusTimeoutMs = 10000;
    const int port = g.activate();
    const int fd = connectTo(port);
    ASSERT_GE(fd, 0);
    // One request on the line, waiting for the device...
    const std::string first = request(0, kSlaveId, readRegisters(0, 1));
    ::send(fd, first.data(), first.size(), 0);
    ASSERT_TRUE(waitUntil([&] { return g.bridge->Gateway().awaitingReply(); }));
    // ...and 34 more in one write: 32 may wait, the 33rd and the 34th are answered at once with
    // exception 06 (server busy), each with its own transaction id.
    std::string block;
    for (int i = 1; i <= 34; ++i)
        block += request(i, kSlaveId, readRegisters(i, 1));
    ASSERT_EQ(::send(fd, block.data(), block.size(), 0), static_cast<ssize_t>(block.size()));
    const auto frames = receiveFrames(fd, 2);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0], std::string("\x00\x21\x00\x00\x00\x03\x11\x83\x06", 9));
    EXPECT_EQ(frames[1], std::string("\x00\x22\x00\x00\x00\x03\x11\x83\x06", 9));
    EXPECT_EQ(g.bridge->Gateway().queued(), ModbusGateway::kMaxQueuedPerMaster);
    ::close(fd);
}

TEST(ModbusTransactions, ABroadcastIsAnsweredByNobodyAndTheLineRestsForTheTurnaround)
{
    PtyPair pty;
    Gateway g(pty.device(), true);
    g.settings.ModbusTurnaroundMs = 300;
    g.settings.ModbusTimeoutMs
        = 100; // a time-out for the broadcast would come before the turnaround
    const int port = g.activate();
    const int fd = connectTo(port);
    ASSERT_GE(fd, 0);
    const std::string writeAll = request(1, 0, std::string("\x06\x00\x05\x12\x34", 5)); // unit 0
    const std::string next = request(2, kSlaveId, readRegisters(0, 1));
    QElapsedTimer sinceSent;
    sinceSent.start();
    const std::string both = writeAll + next;
    ::send(fd, both.data(), both.size(), 0);

    // On the line: the broadcast, and the next request only once the turnaround has passed.
    const std::string broadcastOnLine = rtuFrame(std::string("\x00\x06\x00\x05\x12\x34", 6));
    const std::string nextOnLine = rtuFrame(std::string("\x11\x03\x00\x00\x00\x01", 6));
    const std::string line = pty.readExactly(broadcastOnLine.size() + nextOnLine.size());
    const qint64 waited = sinceSent.elapsed();
    EXPECT_EQ(line, broadcastOnLine + nextOnLine);
    EXPECT_GE(waited, 300) << "the next request did not wait for the turnaround";

    // The device answers the next request: that reply is the first the master hears.
    pty.write(rtuFrame(std::string("\x11\x03\x02\x03\xE8", 5)));
    const auto frames = receiveFrames(fd, 1);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0], std::string("\x00\x02\x00\x00\x00\x05\x11\x03\x02\x03\xE8", 11));
    char more;
    EXPECT_EQ(::recv(fd, &more, 1, MSG_DONTWAIT), -1) << "an answer to the broadcast";
    EXPECT_EQ(g.bridge->Gateway().timeouts(), 0u);
    ::close(fd);
}
