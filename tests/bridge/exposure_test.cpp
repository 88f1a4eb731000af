// SPDX-License-Identifier: MIT
// Who may reach the bridge, and how many: the bind address, the allow-list, the client limit
// and the idle time-out, with real sockets on loopback addresses (127.0.0.2 stands for a
// machine elsewhere on the network).
#include "bridge/net/allow_list.h"
#include "bridge/session_fixture.h"
#include "support/loopback_netns.h"
#include "support/raw_socket.h"

#include <QNetworkDatagram>
#include <QTcpSocket>

#include <poll.h>

using namespace velmaro;

namespace {

class ExposureTest : public SessionFixture
{
protected:
    int serve()
    {
        setRole(NetworkMode::TcpServer);
        activate();
        return bridge->serverSlot(0).localPort();
    }
    // Counts occurrences of text in the console log; the search restarts one character past each
    // hit, so "aa" in "aaa" would count 2.
    int lines(const std::string &text) const
    {
        int n = 0;
        for (std::size_t p = 0; (p = console.log.find(text, p)) != std::string::npos; ++p)
            ++n;
        return n;
    }
    // True when the server closed the connection (end of stream or reset) within the time.
    static bool closedByServer(int fd, int timeoutMs = 2000)
    {
        // Waits only for readability, and the zero poll timeout keeps each check inside the
        // predicate from blocking.
        pollfd p {fd, POLLIN, 0};
        bool closed = false;
        waitUntil(
            [&] {
                if (::poll(&p, 1, 0) <= 0)
                    return false;
                char c;
                // Readable means data, end of stream or error: recv returning 0 (orderly close) or
                // -1 (reset) counts as closed, while a byte of data ends the wait with closed
                // still false.
                closed = ::recv(fd, &c, 1, MSG_DONTWAIT) <= 0;
                return true;
            },
            timeoutMs);
        // If nothing became readable within timeoutMs, closed keeps its initial false.
        return closed;
    }
};

} // namespace

TEST_F(ExposureTest, TheServerListensOnlyWhereItIsTold)
{
    settings.Listen = "127.0.0.1";
    const int port = serve();
    EXPECT_EQ(bridge->serverSlot(0).boundAddress(), "127.0.0.1");
    EXPECT_NE(
        console.log.find("TCP/IP mode: TCP Server; Local IP: 127.0.0.1 (Port: "), std::string::npos)
        << console.log;
    // No client has connected yet, so the panel shows address and port with no bracketed client
    // count.
    EXPECT_EQ(console.localPanel,
        "127.0.0.1:" + std::to_string(bridge->serverSlot(0).localPort())); // the port bound
    EXPECT_EQ(connectBetween("127.0.0.2", "127.0.0.2", port), -1); // another address of the machine
    const int fd = connectBetween("127.0.0.1", "127.0.0.1", port);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(waitUntil([&] { return bridge->ConnectedClients() == 1; }));
    ::close(fd);
}

TEST_F(ExposureTest, BothFamiliesWithTheAnyAddress)
{
    // "::" is the any address; the test expects one port to take both IPv6 and IPv4 clients.
    settings.Listen = "::";
    const int port = serve();
    // The banner says where it listens, not the IPv4 wildcard.
    EXPECT_NE(console.log.find(
                  "TCP/IP mode: TCP Server; Local IP: :: (Port: " + std::to_string(port) + ")"),
        std::string::npos)
        << console.log;
    QTcpSocket v6, v4;
    v6.connectToHost(QHostAddress::LocalHostIPv6, static_cast<quint16>(port));
    // A host without IPv6 on loopback cannot run this test, so it is skipped rather than failed.
    if (!v6.waitForConnected(2000))
        GTEST_SKIP() << "no IPv6 on the loopback interface here";
    v4.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
    ASSERT_TRUE(v4.waitForConnected(2000));
    ASSERT_TRUE(waitUntil([&] { return bridge->ConnectedClients() == 2; }));
    // An IPv4 peer is told as the IPv4 address it is.
    EXPECT_NE(console.log.find(" [TCP/IP]: Client 127.0.0.1:"), std::string::npos) << console.log;
    // The IPv6 peer is logged as ::1, with no mapping involved.
    EXPECT_NE(console.log.find(" [TCP/IP]: Client ::1:"), std::string::npos) << console.log;
}

TEST_F(ExposureTest, APeerOutsideTheAllowListIsClosedAtOnceAndChangesNothing)
{
    settings.Allow = "10.0.0.0/8, 127.0.0.1/32";
    const int port = serve();
    // Two refused attempts from one address let the log check below show that the refusal is
    // logged once, not once per attempt.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int stranger = connectBetween("127.0.0.2", "127.0.0.1", port);
        ASSERT_GE(stranger, 0); // the handshake is the system's; the bridge closes it unseen
        // From an allowed peer this message turns RTS on, as the second half of the test shows;
        // from the stranger it must change nothing.
        const std::string rts = "LED Array: KXRTS1";
        ::send(stranger, rts.data(), rts.size(), MSG_NOSIGNAL);
        EXPECT_TRUE(closedByServer(stranger));
        ::close(stranger);
    }
    // Gives any late handling of the refused connections time to show before the counts are read.
    spin(50);
    EXPECT_EQ(bridge->ConnectedClients(), 0);
    EXPECT_FALSE(bridge->serialPort().rtsEnable()); // its line-state message never counted
    EXPECT_EQ(lines(" [TCP/IP]: Connection from 127.0.0.2 refused: not in allow=\r\n"), 1)
        << console.log; // once

    const int friendly = connectBetween("127.0.0.1", "127.0.0.1", port);
    ASSERT_GE(friendly, 0);
    ASSERT_TRUE(waitUntil([&] { return bridge->ConnectedClients() == 1; }));
    const std::string rts = "LED Array: KXRTS1";
    ::send(friendly, rts.data(), rts.size(), MSG_NOSIGNAL);
    EXPECT_TRUE(waitUntil([&] { return bridge->serialPort().rtsEnable(); }));
    ::send(friendly, "hi", 2, MSG_NOSIGNAL);
    // The line-state message was consumed rather than forwarded, so the first two bytes reaching
    // the pseudo-terminal are the plain data.
    EXPECT_EQ(pty.readExactly(2), "hi");
    ::close(friendly);
}

TEST(AllowList, NetworksAndSingleAddressesOfBothFamilies)
{
    // Each row holds the allow= text, a peer and the expected verdict; IPv4-mapped peers
    // (::ffff:a.b.c.d) are judged against IPv4 entries, and an entry without a prefix length must
    // match every bit.
    const struct
    {
        const char *list;
        const char *peer;
        bool allowed;
    } cases[] = {
        {"", "192.0.2.1", true}, // no list: everybody
        {"127.0.0.1", "127.0.0.1", true},
        {"127.0.0.1", "127.0.0.2", false}, // a single address is all 32 bits
        {"127.0.0.1", "::ffff:127.0.0.1", true}, // an IPv4 peer of a listener on "::"
        {"127.0.0.1", "::ffff:127.0.0.2", false},
        {"10.0.0.0/8", "::ffff:10.1.2.3", true},
        {"10.0.0.0/8", "11.0.0.1", false},
        {"::1", "::1", true},
        {"::1", "::2", false}, // a single address is all 128 bits
        {"::1", "0:0:1::1", false},
        {"fd00::/8", "fd12:3456::1", true},
        {"fd00::/8", "fe80::1", false},
        {"2001:db8::5, 192.168.1.5", "2001:db8::5", true},
        {"2001:db8::5, 192.168.1.5", "2001:db8::6", false},
        {"2001:db8::5, 192.168.1.5", "::ffff:192.168.1.5", true},
    };
    for (const auto &c : cases) {
        // A fresh list per row, so no entry from an earlier row can affect a later verdict.
        AllowList allow;
        allow.reset(c.list);
        EXPECT_EQ(allow.allows(QHostAddress(QString::fromLatin1(c.peer))), c.allowed)
            << "allow=" << c.list << ", peer " << c.peer;
    }
}

// A dual-stack listener in a network namespace of its own, where ::2 is another machine.
TEST_F(ExposureTest, TheAllowListOnBothFamiliesOfOneListener)
{
    // The namespace's loopback gets the extra address ::2, giving an IPv6 source that is not ::1.
    LoopbackNetworkNamespace net({"::2"});
    if (!net.ready())
        GTEST_SKIP() << "no right to make a network namespace here";
    settings.Listen = "::";
    // No space after the comma here, unlike the other lists, and one single address of each
    // family.
    settings.Allow = "127.0.0.1,::1";
    const int port = serve();
    const struct
    {
        const char *from, *to;
        bool accepted;
    } peers[] = {
        {"127.0.0.1", "127.0.0.1", true}, // reaches the listener as ::ffff:127.0.0.1
        {"127.0.0.2", "127.0.0.1", false},
        {"::1", "::1", true},
        {"::2", "::1", false},
    };
    // Running total of accepted peers; the wait compares against it, so it expects 1 after the
    // first row and 2 after the third.
    int accepted = 0;
    // Every socket stays open until the end, so accepted clients keep counting and the final total
    // is 2.
    std::vector<int> open;
    for (const auto &p : peers) {
        SCOPED_TRACE(std::string(p.from) + " -> " + p.to);
        const int fd = connectBetween(p.from, p.to, port);
        ASSERT_GE(fd, 0);
        open.push_back(fd);
        if (p.accepted) {
            ++accepted;
            EXPECT_TRUE(waitUntil([&] { return bridge->ConnectedClients() == accepted; }));
        } else {
            // Each refused source must produce exactly one refusal line naming it.
            EXPECT_TRUE(closedByServer(fd));
            EXPECT_EQ(lines(std::string(" [TCP/IP]: Connection from ") + p.from
                          + " refused: not in allow=\r\n"),
                1)
                << console.log;
        }
    }
    EXPECT_EQ(bridge->ConnectedClients(), 2);
    for (int fd : open)
        ::close(fd);
}

TEST_F(ExposureTest, ADatagramFromOutsideTheAllowListIsDropped)
{
    // The same allow-list applies to datagrams, where there is no connection to close, only data
    // to drop.
    settings.Allow = "127.0.0.1";
    setRole(NetworkMode::UdpServer);
    activate();
    const auto port = static_cast<quint16>(bridge->serverSlot(0).localPort());
    QUdpSocket stranger, friendly;
    ASSERT_TRUE(stranger.bind(QHostAddress("127.0.0.2"), 0));
    ASSERT_TRUE(friendly.bind(QHostAddress::LocalHost, 0));
    stranger.writeDatagram("evil", QHostAddress::LocalHost, port);
    // The drop line is awaited before the friendly datagram goes out, so the stranger's datagram
    // has been handled first; the next four bytes on the line must then be "good".
    ASSERT_TRUE(waitUntil([&] {
        return lines("Datagrams from 127.0.0.2 dropped: not in allow=") == 1;
    })) << console.log;
    friendly.writeDatagram("good", QHostAddress::LocalHost, port);
    EXPECT_EQ(pty.readExactly(4), "good"); // only the allowed peer's bytes reach the line
    pty.write("reply");
    ASSERT_TRUE(waitUntil([&] { return friendly.hasPendingDatagrams(); }));
    EXPECT_EQ(friendly.receiveDatagram().data(), "reply"); // and the replies go to it
    // Being dropped, the stranger never became the peer that replies go to.
    EXPECT_FALSE(stranger.hasPendingDatagrams());
}

TEST_F(ExposureTest, AClientBeyondTheLimitIsClosedAtOnce)
{
    // Two accepted clients at most; a third connection completes the system's handshake and is
    // then closed.
    settings.MaxClients = 2;
    const int port = serve();
    const int a = connectTo(port), b = connectTo(port);
    ASSERT_TRUE(waitUntil([&] { return bridge->ConnectedClients() == 2; }));
    const int c = connectTo(port);
    ASSERT_GE(c, 0);
    EXPECT_TRUE(closedByServer(c));
    EXPECT_EQ(bridge->ConnectedClients(), 2);
    // The refusal line ends with the current count and the limit, for example "refused: 2 clients
    // connected, max_clients=2".
    EXPECT_EQ(lines(" clients connected, max_clients=2\r\n"), 1) << console.log;
    ::close(c);
    ::close(a);
    // Closing a frees a place; the count must drop first, or d could still be refused.
    ASSERT_TRUE(waitUntil([&] { return bridge->ConnectedClients() == 1; }));
    const int d = connectTo(port); // room again
    ASSERT_TRUE(waitUntil([&] { return bridge->ConnectedClients() == 2; }));
    ::close(b);
    ::close(d);
}

TEST_F(ExposureTest, WithoutALimitEveryClientIsTaken)
{
    // The default value 0 is the no-limit case tested here.
    ASSERT_EQ(Settings {}.MaxClients, 0); // what a file without max_clients= means
    const int port = serve();
    std::vector<int> clients;
    for (int i = 0; i < 100; ++i) {
        clients.push_back(connectTo(port));
        ASSERT_GE(clients.back(), 0);
    }
    EXPECT_TRUE(waitUntil([&] { return bridge->ConnectedClients() == 100; }))
        << bridge->ConnectedClients();
    // No refusal of any kind, neither by allow-list nor by limit.
    EXPECT_EQ(console.log.find(" refused: "), std::string::npos) << console.log;
    for (int fd : clients)
        ::close(fd);
}

TEST_F(ExposureTest, RefusalsAreLoggedInBridgingModeToo)
{
    settings.IsBridging = true; // traffic is not logged; events are
    settings.Allow = "127.0.0.1";
    // With one place, the stranger is refused by the allow-list and the second local client by the
    // limit, and both refusals must be logged.
    settings.MaxClients = 1;
    const int port = serve();
    const int stranger = connectBetween("127.0.0.2", "127.0.0.1", port);
    EXPECT_TRUE(closedByServer(stranger));
    const int member = connectTo(port);
    ASSERT_TRUE(waitUntil([&] { return bridge->ConnectedClients() == 1; }));
    const int extra = connectTo(port);
    EXPECT_TRUE(closedByServer(extra));
    EXPECT_EQ(lines(" [TCP/IP]: Connection from 127.0.0.2 refused: not in allow=\r\n"), 1)
        << console.log;
    EXPECT_EQ(lines(" refused: 1 clients connected, max_clients=1\r\n"), 1) << console.log;
    pty.write("data");
    // Polls recv without blocking until the forwarded data reaches member, so the log check below
    // runs after forwarding happened.
    ASSERT_TRUE(waitUntil([&] {
        char b[4];
        return ::recv(member, b, sizeof b, MSG_DONTWAIT) > 0;
    }));
    EXPECT_EQ(console.log.find("COM -> TCP"), std::string::npos) << console.log;
    for (int fd : {stranger, member, extra})
        ::close(fd);
}

TEST_F(ExposureTest, AClientSilentForTheIdleTimeOutIsClosed)
{
    settings.IdleTimeoutS = 1;
    const int port = serve();
    // silent never sends, while talking keeps sending, so only silent should cross the time-out.
    const int silent = connectTo(port);
    const int talking = connectTo(port);
    ASSERT_TRUE(waitUntil([&] { return bridge->ConnectedClients() == 2; }));
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(waitUntil(
        [&] {
            // A byte goes out whenever the elapsed time falls in the first 20 ms of each 300 ms
            // period, so talking is never quiet much longer than 300 ms, well under 1 s; several
            // sends in one window only add bytes.
            if (clock.elapsed() % 300 < 20)
                ::send(talking, "x", 1, MSG_NOSIGNAL);
            return bridge->ConnectedClients() == 1;
        },
        5000));
    EXPECT_TRUE(closedByServer(silent));
    // Logged once, with the time-out in seconds.
    EXPECT_EQ(lines(" sent nothing for 1 s, connection closed\r\n"), 1) << console.log;
    ::close(silent);
    ::close(talking);
}
