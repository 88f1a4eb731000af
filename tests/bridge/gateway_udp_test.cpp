// SPDX-License-Identifier: MIT
// The gateway in the UDP server role: each datagram is one whole Modbus TCP request or is
// dropped alone, nothing carries over from one datagram to the next, and each sender (address and
// port) is a master of its own whose replies go back to it, not to whoever sent last.
#include "bridge/gateway_fixture.h"
#include "support/pty_pair.h"
#include "support/wire_device.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <set>
#include <vector>

using namespace velmaro;

namespace {

int transactionOf(const std::string &frame)
{
    return frame.size() < 2
        ? -1
        : (static_cast<unsigned char>(frame[0]) << 8) | static_cast<unsigned char>(frame[1]);
}

std::vector<int> counting(int from, int count)
{
    std::vector<int> values;
    for (int i = 0; i < count; ++i)
        values.push_back(from + i);
    return values;
}

// A Modbus TCP master over UDP on 127.0.0.1, on a port of its own.
class UdpMaster
{
public:
    explicit UdpMaster(int serverPort)
        : fd_(::socket(AF_INET, SOCK_DGRAM, 0))
    {
        server_.sin_family = AF_INET;
        server_.sin_port = htons(static_cast<std::uint16_t>(serverPort));
        server_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sockaddr_in local {};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr *>(&local), sizeof local), 0);
    }
    ~UdpMaster() { ::close(fd_); }
    UdpMaster(const UdpMaster &) = delete;
    UdpMaster &operator=(const UdpMaster &) = delete;

    void send(const std::string &datagram)
    {
        EXPECT_EQ(::sendto(fd_, datagram.data(), datagram.size(), 0,
                      reinterpret_cast<const sockaddr *>(&server_), sizeof server_),
            static_cast<ssize_t>(datagram.size()));
    }
    // Datagrams until `count` came or the time is up; the event loop turns meanwhile.
    std::vector<std::string> receive(std::size_t count, int timeoutMs = 5000)
    {
        waitUntil(
            [&] {
                takeWaiting();
                return received_.size() >= count;
            },
            timeoutMs);
        return std::exchange(received_, {});
    }
    // The datagrams that wait now.
    std::vector<std::string> waiting()
    {
        takeWaiting();
        return std::exchange(received_, {});
    }

private:
    void takeWaiting()
    {
        char buf[2048];
        ssize_t n = 0;
        while ((n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT)) >= 0)
            received_.emplace_back(buf, static_cast<std::size_t>(n));
    }

    int fd_;
    sockaddr_in server_ {};
    std::vector<std::string> received_;
};

// The gateway as a UDP server.
struct UdpGateway : Gateway
{
    UdpGateway(const std::string &device, bool rtu, const char *baud)
        : Gateway(device, rtu, baud)
    {
        settings.UseUdp = true;
        settings.IsServer = true;
    }
};

constexpr const char *kDropped = "Not one whole Modbus TCP frame, datagram dropped";

std::size_t occurrences(const std::string &text, const std::string &what)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}

struct Masters
{
    const char *name;
    int count;
    bool rtu;
    bool wire; // the device behind a simulated wire (support/wire_device.h), else a slave that
               // answers at once (libmodbus's RTU slave, or the ASCII slave)
};

class UdpMasters : public testing::TestWithParam<Masters>
{
};

class UdpFraming : public testing::TestWithParam<bool>
{
protected:
    bool rtu() const { return GetParam(); }
};

struct BadDatagram
{
    const char *name;
    std::string bytes; // from master A
    bool validFromA; // the valid request that follows comes from A, else from B
};

class UdpBadDatagrams : public testing::TestWithParam<BadDatagram>
{
};

} // namespace

// Every master sends all its requests at once, interleaved with the others': each gets exactly
// the replies to its own requests, with its own transaction identifiers.
TEST_P(UdpMasters, EachGetsOnlyItsOwnReplies)
{
    const Masters &c = GetParam();
    constexpr int kRequests = 8;
    PtyPair pty;
    UdpGateway g(pty.device(), c.rtu, "115200");
    const int port = g.activate();
    // The RTU slave's and the wire device's register i holds 1000 + i, the ASCII slave's 2000 + i.
    std::unique_ptr<RtuSlave> rtuSlave;
    std::unique_ptr<AsciiSlave> asciiSlave;
    std::unique_ptr<WireDevice> wireDevice;
    if (c.wire)
        wireDevice = std::make_unique<WireDevice>(pty.masterFd(), c.rtu, 115200);
    else if (c.rtu)
        rtuSlave = std::make_unique<RtuSlave>(pty.masterFd(), kSlaveId, 128);
    else
        asciiSlave = std::make_unique<AsciiSlave>(pty.masterFd());
    const int base = c.rtu || c.wire ? 1000 : 2000;
    std::vector<std::unique_ptr<UdpMaster>> masters;
    for (int m = 0; m < c.count; ++m)
        masters.push_back(std::make_unique<UdpMaster>(port));
    // Master m's request i: transaction 100 (m + 1) + i, two registers from 20 m + i.
    for (int i = 0; i < kRequests; ++i)
        for (int m = 0; m < c.count; ++m)
            masters[m]->send(request(100 * (m + 1) + i, kSlaveId, readRegisters(20 * m + i, 2)));

    for (int m = 0; m < c.count; ++m) {
        const auto replies = masters[m]->receive(kRequests);
        std::set<int> transactions;
        for (const std::string &reply : replies) {
            const int t = transactionOf(reply);
            const int i = t - 100 * (m + 1);
            ASSERT_TRUE(i >= 0 && i < kRequests)
                << "master " << m << " got transaction " << t << "\n"
                << g.console.log;
            EXPECT_EQ(registersOf(reply), counting(base + 20 * m + i, 2));
            transactions.insert(t);
        }
        EXPECT_EQ(transactions.size(), std::size_t {kRequests}) << "master " << m;
    }
    ASSERT_TRUE(waitUntil(
        [&] { return g.bridge->Gateway().queued() == 0 && !g.bridge->Gateway().awaitingReply(); }));
    for (int m = 0; m < c.count; ++m)
        EXPECT_TRUE(masters[m]->waiting().empty()) << "master " << m << " got more";
    if (asciiSlave) {
        EXPECT_EQ(asciiSlave->broken, 0);
    }
    if (wireDevice) {
        EXPECT_EQ(wireDevice->answered, c.count * kRequests);
        EXPECT_EQ(wireDevice->collisions, 0) << g.console.log;
        EXPECT_EQ(wireDevice->tooSoon, 0) << "a request began less than 3.5 characters after "
                                             "the reply before it";
    }
}

INSTANTIATE_TEST_SUITE_P(Gateway, UdpMasters,
    testing::Values(Masters {"TwoRtu", 2, true, false}, Masters {"FiveRtu", 5, true, false},
        Masters {"FiveAscii", 5, false, false}, Masters {"FiveRtuOnAWire", 5, true, true},
        Masters {"FiveAsciiOnAWire", 5, false, true}),
    [](const testing::TestParamInfo<Masters> &info) { return info.param.name; });

// A asks a unit that answers late; B asks while A's request is in flight. A's reply goes to A,
// not to B, who sent last; B gets its own.
TEST_P(UdpFraming, ASlowReplyGoesToWhoAskedNotToTheLastSender)
{
    PtyPair pty;
    UdpGateway g(pty.device(), rtu(), "38400");
    const int port = g.activate();
    WireDevice device(pty.masterFd(), rtu(), 38400, WireDevice::Manners {200, 0});
    UdpMaster a(port), b(port);

    a.send(request(1, kSlaveId, readRegisters(10, 2)));
    ASSERT_TRUE(waitUntil([&] { return g.bridge->Gateway().awaitingReply(); }));
    b.send(request(2, kSlaveId, readRegisters(20, 2)));

    const auto toA = a.receive(1);
    ASSERT_EQ(toA.size(), 1u) << g.console.log;
    EXPECT_EQ(transactionOf(toA[0]), 1);
    EXPECT_EQ(registersOf(toA[0]), counting(1010, 2));
    const auto toB = b.receive(1);
    ASSERT_EQ(toB.size(), 1u) << g.console.log;
    EXPECT_EQ(transactionOf(toB[0]), 2);
    EXPECT_EQ(registersOf(toB[0]), counting(1020, 2));
    EXPECT_TRUE(a.waiting().empty());
}

// Pieces of one request sent by four masters, a datagram each: each piece is dropped alone, and
// the pieces never reach the line as one frame (the write they would make is not done).
TEST_P(UdpFraming, PiecesOfSeveralDatagramsNeverMakeOneFrame)
{
    PtyPair pty;
    UdpGateway g(pty.device(), rtu(), "115200");
    g.settings.IsBridging = true;
    const int port = g.activate();
    WireDevice device(pty.masterFd(), rtu(), 115200);
    std::vector<std::unique_ptr<UdpMaster>> masters;
    for (int m = 0; m < 4; ++m)
        masters.push_back(std::make_unique<UdpMaster>(port));
    // "Write single register": register 5 := 0x1234.
    const std::string write = request(7, kSlaveId, std::string("\x06\x00\x05\x12\x34", 5));
    const std::size_t cuts[] = {0, 3, 7, 10, write.size()};
    for (int m = 0; m < 4; ++m)
        masters[m]->send(write.substr(cuts[m], cuts[m + 1] - cuts[m]));
    masters[0]->send(request(8, kSlaveId, readRegisters(5, 1)));

    const auto replies = masters[0]->receive(1);
    ASSERT_EQ(replies.size(), 1u) << g.console.log;
    EXPECT_EQ(transactionOf(replies[0]), 8);
    EXPECT_EQ(registersOf(replies[0]), std::vector<int> {1005});
    EXPECT_EQ(device.registers[5], 1005);
    EXPECT_EQ(device.answered, 1);
    EXPECT_EQ(device.collisions, 0);
    EXPECT_EQ(occurrences(g.console.log, kDropped), 4u) << g.console.log;
}

INSTANTIATE_TEST_SUITE_P(Gateway, UdpFraming, testing::Values(true, false),
    [](const testing::TestParamInfo<bool> &info) { return info.param ? "Rtu" : "Ascii"; });

// A datagram that is not one whole request is dropped alone, logged in Bridging mode too, and the
// next valid datagram, from the same master or another, is served.
TEST_P(UdpBadDatagrams, AreDroppedAloneAndTheNextIsServed)
{
    const BadDatagram &c = GetParam();
    PtyPair pty;
    UdpGateway g(pty.device(), true, "115200");
    g.settings.IsBridging = true;
    const int port = g.activate();
    WireDevice device(pty.masterFd(), true, 115200);
    UdpMaster a(port), b(port);

    a.send(c.bytes);
    UdpMaster &next = c.validFromA ? a : b;
    next.send(request(2, kSlaveId, readRegisters(30, 2)));

    const auto replies = next.receive(1);
    ASSERT_EQ(replies.size(), 1u) << g.console.log;
    EXPECT_EQ(transactionOf(replies[0]), 2);
    EXPECT_EQ(registersOf(replies[0]), counting(1030, 2));
    EXPECT_EQ(device.answered, 1);
    EXPECT_EQ(device.collisions, 0);
    EXPECT_TRUE(a.waiting().empty());
    EXPECT_TRUE(b.waiting().empty());
    EXPECT_EQ(occurrences(g.console.log, kDropped), 1u) << g.console.log;
}

INSTANTIATE_TEST_SUITE_P(Gateway, UdpBadDatagrams,
    testing::Values(
        // The length field asks for 6 bytes (unit and PDU); 4 of them came.
        BadDatagram {
            "FourOfSixThenAnother", request(1, kSlaveId, readRegisters(0, 2)).substr(0, 10), false},
        BadDatagram {
            "FourOfSixThenTheSame", request(1, kSlaveId, readRegisters(0, 2)).substr(0, 10), true},
        BadDatagram {"HeaderAloneThenAnother",
            request(1, kSlaveId, readRegisters(0, 2)).substr(0, 7), false},
        BadDatagram {
            "FiveBytesThenTheSame", request(1, kSlaveId, readRegisters(0, 2)).substr(0, 5), true},
        BadDatagram {"TwoRequestsInOneThenAnother",
            request(1, kSlaveId, readRegisters(0, 2)) + request(3, kSlaveId, readRegisters(4, 2)),
            false}),
    [](const testing::TestParamInfo<BadDatagram> &info) { return info.param.name; });

// More senders at once than the gateway remembers as masters (64): the first 64 are served, each
// its own reply; the datagrams of the others are dropped, logged once, and nobody else's reply
// goes to them. Once the masters have nothing waiting they are forgotten, and a sender that was
// turned away is served.
TEST(UdpMastersRemembered, AreBoundedAndThoseWithNothingWaitingMakeRoom)
{
    constexpr int kRemembered = 64;
    constexpr int kSenders = kRemembered + 6;
    PtyPair pty;
    UdpGateway g(pty.device(), true, "115200");
    g.settings.IsBridging = true;
    const int port = g.activate();
    RtuSlave device(pty.masterFd(), kSlaveId, 128);
    std::vector<std::unique_ptr<UdpMaster>> masters;
    for (int m = 0; m < kSenders; ++m)
        masters.push_back(std::make_unique<UdpMaster>(port));
    for (int m = 0; m < kSenders; ++m)
        masters[m]->send(request(m + 1, kSlaveId, readRegisters(m, 1)));

    for (int m = 0; m < kRemembered; ++m) {
        const auto replies = masters[m]->receive(1);
        ASSERT_EQ(replies.size(), 1u) << "master " << m;
        EXPECT_EQ(transactionOf(replies[0]), m + 1);
        EXPECT_EQ(registersOf(replies[0]), std::vector<int> {1000 + m});
    }
    ASSERT_TRUE(waitUntil(
        [&] { return g.bridge->Gateway().queued() == 0 && !g.bridge->Gateway().awaitingReply(); }));
    for (int m = 0; m < kSenders; ++m)
        EXPECT_TRUE(masters[m]->waiting().empty()) << "master " << m << " got more";
    EXPECT_EQ(occurrences(g.console.log, "Modbus masters have requests waiting"), 1u)
        << g.console.log;

    masters.back()->send(request(500, kSlaveId, readRegisters(100, 1)));
    const auto late = masters.back()->receive(1);
    ASSERT_EQ(late.size(), 1u) << g.console.log;
    EXPECT_EQ(transactionOf(late[0]), 500);
    EXPECT_EQ(registersOf(late[0]), std::vector<int> {1100});
}
