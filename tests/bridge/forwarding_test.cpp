// SPDX-License-Identifier: MIT
// Bytes both ways through the bridge, over a pseudo-terminal and loopback sockets.
#include "bridge/session_fixture.h"

#include "codecs/notations.h"
#include "support/socket_read.h"

#include <QNetworkDatagram>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>

#include <random>

using namespace velmaro;

namespace {

// The same seed always gives the same bytes; each mt19937 output is cut to its low byte, and every
// caller asks for at least 64 bytes, so both forced positions exist.
std::string randomBytes(std::size_t n, unsigned seed = 1)
{
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto &c : s)
        c = static_cast<char>(rng());
    s[0] = '\0'; // NUL and 0xFF travel like any other byte
    s[1] = '\xFF';
    return s;
}

// Queues the bytes on the socket without waiting; Qt sends them once control returns to the event
// loop.
void writeTcp(QTcpSocket &s, const std::string &bytes)
{
    s.write(bytes.data(), static_cast<qint64>(bytes.size()));
}

class ForwardingTest : public SessionFixture
{
protected:
    // A TCP server session with n connected clients.
    std::vector<std::unique_ptr<QTcpSocket>> serveClients(int n)
    {
        setRole(NetworkMode::TcpServer);
        activate();
        std::vector<std::unique_ptr<QTcpSocket>> clients;
        for (int i = 0; i < n; ++i)
            clients.push_back(connectClient());
        return clients;
    }
    // The count is taken before dialing, so the wait demands exactly one new client; EXPECT is
    // used because gtest's ASSERT macros cannot appear in a function that returns a value.
    std::unique_ptr<QTcpSocket> connectClient()
    {
        auto c = std::make_unique<QTcpSocket>();
        const int before = bridge->ConnectedClients();
        c->connectToHost(
            QHostAddress::LocalHost, static_cast<quint16>(bridge->serverSlot(0).localPort()));
        EXPECT_TRUE(waitUntil([&] { return bridge->ConnectedClients() == before + 1; }));
        return c;
    }
    int lines(const std::string &tag) const
    {
        int n = 0;
        for (std::size_t p = 0; (p = console.log.find(tag, p)) != std::string::npos; ++p)
            ++n;
        return n;
    }
};

} // namespace

TEST_F(ForwardingTest, TcpServerCarriesLargeRandomBlocksBothWays)
{
    settings.IsBridging = true;
    auto clients = serveClients(1);
    // Seeds 1 and 2 make the two directions carry different data, so an echo could not pass.
    const std::string up = randomBytes(48 * 1024, 1);
    pty.write(up);
    EXPECT_EQ(ReadAtLeast(*clients[0], up.size()), up);

    const std::string down = randomBytes(48 * 1024, 2);
    writeTcp(*clients[0], down);
    EXPECT_EQ(pty.readExactly(down.size()), down);
    EXPECT_TRUE(console.log.find("[COM -> TCP]") == std::string::npos); // Bridging: silent
}

TEST_F(ForwardingTest, TcpClientCarriesBytesBothWays)
{
    setRole(NetworkMode::TcpClient);
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    // Set before activate(), so the client dials the test server's port.
    console.port = std::to_string(server.serverPort());
    activate();
    ASSERT_TRUE(waitUntil([&] { return server.hasPendingConnections(); }));
    std::unique_ptr<QTcpSocket> peer(server.nextPendingConnection());

    const std::string up = randomBytes(20000, 3);
    pty.write(up);
    EXPECT_EQ(ReadAtLeast(*peer, up.size()), up);
    const std::string down = randomBytes(20000, 4);
    writeTcp(*peer, down);
    EXPECT_EQ(pty.readExactly(down.size()), down);
    // In Debugging mode each direction leaves at least one log line, however the 20000 bytes were
    // split.
    EXPECT_GE(lines(" [TCP -> COM]: "), 1);
    EXPECT_GE(lines(" [COM -> TCP]: "), 1);
}

TEST_F(ForwardingTest, UdpServerAnswersTheLastSender)
{
    setRole(NetworkMode::UdpServer);
    activate();
    const auto port = static_cast<quint16>(bridge->serverSlot(0).localPort());

    // Before anyone has sent, there is nobody to send to.
    pty.write("early");
    // With no sender known yet there is no address to answer, so the write fails and the failure
    // is logged.
    ASSERT_TRUE(waitUntil([&] { return lines(" [COM -> TCP]: Failed to send ") == 1; }));

    QUdpSocket peer;
    ASSERT_TRUE(peer.bind(QHostAddress::LocalHost, 0));
    // The explicit length keeps the NUL inside the four-byte datagram.
    peer.writeDatagram("\x01\x02\x00\x03", 4, QHostAddress::LocalHost, port);
    EXPECT_EQ(pty.readExactly(4), std::string("\x01\x02\x00\x03", 4));
    // UDP log lines name the sender as address:port and show each byte in hex followed by a space.
    EXPECT_NE(console.log.find(" [Client - 127.0.0.1:" + std::to_string(peer.localPort())
                  + " / TCP -> COM]: 01 02 00 03 \r\n"),
        std::string::npos)
        << console.log;

    pty.write("reply");
    ASSERT_TRUE(waitUntil([&] { return peer.hasPendingDatagrams(); }));
    EXPECT_EQ(peer.receiveDatagram().data(), QByteArray("reply"));
}

TEST_F(ForwardingTest, UdpClientSendsToItsRemoteAddress)
{
    setRole(NetworkMode::UdpClient);
    const quint16 port = freeUdpPort();
    console.address = "127.0.0.1"; // its own port: what it sends comes back to it
    console.port = std::to_string(port);
    activate();
    const std::string bytes = randomBytes(1000, 5);
    pty.write(bytes);
    // All 1000 bytes go out to the network and come back to the bridge, which writes them to the
    // line again.
    EXPECT_EQ(pty.readExactly(bytes.size()), bytes);
}

TEST_F(ForwardingTest, PacketsEndAtAPauseNotInsideABurst)
{
    auto clients = serveClients(1);
    console.log.clear();
    pty.write("AB");
    // Written right after the first piece, so both pieces form one packet, logged as "41 42 43
    // 44".
    pty.write("CD"); // same burst
    // The first packet's log line marks its end, so the next write starts a new packet.
    ASSERT_TRUE(waitUntil([&] { return lines(" [COM -> TCP]: ") == 1; }));
    pty.write("EF"); // after the pause that ended the first packet
    ASSERT_TRUE(waitUntil([&] { return lines(" [COM -> TCP]: ") == 2; }));
    EXPECT_NE(console.log.find(" [COM -> TCP]: 41 42 43 44 \r\n"), std::string::npos)
        << console.log;
    EXPECT_NE(console.log.find(" [COM -> TCP]: 45 46 \r\n"), std::string::npos) << console.log;
    EXPECT_EQ(ReadAtLeast(*clients[0], 6), "ABCDEF");
    // The RX lamp must be off once the packet has gone.
    EXPECT_FALSE(console.leds[LedRx]); // back to rest after the packet
    EXPECT_EQ(console.comPanel.second, "Ready");
}

TEST_F(ForwardingTest, AContinuousStreamIsForwardedBeforeItEnds)
{
    settings.IsBridging = true;
    console.com.baud = "1200"; // a packet gap of 33 ms
    auto clients = serveClients(1);
    // A device that never pauses as long as the packet gap: 64 bytes every 2 ms.
    std::size_t receivedWhileStreaming = 0;
    std::string sent;
    // 200 chunks of 64 bytes, 12800 in all, with 2 ms gaps far under the 33 ms packet gap;
    // whatever the client holds before the loop ends was sent because a packet reached its size
    // bound, not because of a pause.
    for (int i = 0; i < 200; ++i) {
        const std::string chunk = randomBytes(64, 100 + i);
        pty.write(chunk);
        sent += chunk;
        spin(2);
        receivedWhileStreaming += static_cast<std::size_t>(clients[0]->bytesAvailable());
    }
    EXPECT_GE(receivedWhileStreaming, Bridge::kMaxPacketBytes);
    std::string all = ReadAtLeast(*clients[0], sent.size());
    EXPECT_EQ(all, sent);
}

// The sizes of the packets a stream without pause became: from the Debugging log's lines, or
// from the datagrams a UDP peer got.
TEST_F(ForwardingTest, AStreamIsCutIntoPacketsOfExactlyTheBound)
{
    const std::size_t bound = 1024; // the documented bound
    // A packet gap far longer than the pauses between the pieces below, also on a loaded machine
    // (at 1200 baud alone it would be 32 ms, which a stalled event loop sometimes exceeds).
    console.com.baud = "1200";
    // A 300 ms gap is set explicitly and replaces the baud-derived one.
    settings.PacketGapMs = 300;
    QUdpSocket peer;
    std::unique_ptr<QTcpSocket> client;
    for (const bool udp : {false, true}) {
        if (udp) {
            deactivate();
            settings.IsBridging = true; // datagrams show the packets without a log
            ASSERT_TRUE(peer.bind(QHostAddress::LocalHost, 0));
            setRole(NetworkMode::UdpServer);
            activate();
            // Until a datagram arrives the UDP server has no peer to answer, so one byte is sent
            // first and read off the line.
            peer.writeDatagram("!", 1, QHostAddress::LocalHost,
                static_cast<quint16>(bridge->serverSlot(0).localPort()));
            ASSERT_EQ(pty.readExactly(1), "!"); // the peer is the one to answer now
        } else {
            // The single client is moved out of the temporary vector, so it outlives the
            // statement.
            client = std::move(serveClients(1)[0]); // Debugging: one log line per packet
        }
        // All at once (one read brings several packets' worth) or 64 bytes every 2 ms.
        for (const bool oneWrite : {false, true}) {
            SCOPED_TRACE(std::string(udp ? "datagrams" : "log lines")
                + (oneWrite ? ", one write" : ", pieces"));
            console.log.clear();
            // 5 * 1024 + 300 = 5420 bytes, which must become five full packets and a 300-byte one;
            // in pieces that is 85 writes, 84 of 64 bytes and a last one of 44.
            const std::string sent = randomBytes(5 * bound + 300, 7);
            if (oneWrite) {
                pty.write(sent);
            } else {
                for (std::size_t at = 0; at < sent.size(); at += 64) {
                    pty.write(sent.substr(at, 64));
                    spin(2);
                }
            }
            std::vector<std::size_t> sizes;
            if (udp) {
                std::string got;
                ASSERT_TRUE(waitUntil([&] {
                    while (peer.hasPendingDatagrams()) {
                        const QByteArray d = peer.receiveDatagram().data();
                        sizes.push_back(static_cast<std::size_t>(d.size()));
                        got += d.toStdString();
                    }
                    return got.size() >= sent.size();
                })) << got.size()
                    << " of " << sent.size() << " bytes arrived";
                EXPECT_EQ(got, sent);
            } else {
                ASSERT_EQ(ReadAtLeast(*client, sent.size()), sent);
                // The result of this wait is not checked; if a line is missing, the size
                // comparison below reports it.
                waitUntil([&] { return lines(" [COM -> TCP]: ") >= 6; });
                const std::string tag = " [COM -> TCP]: ";
                for (std::size_t p = 0; (p = console.log.find(tag, p)) != std::string::npos; ++p) {
                    const std::size_t from = p + tag.size();
                    // Each logged byte takes three characters, so a 300-byte packet's line holds
                    // 900 between the tag and "\r\n".
                    sizes.push_back((console.log.find("\r\n", from) - from) / 3); // "XX " per byte
                }
            }
            EXPECT_EQ(sizes, (std::vector<std::size_t> {bound, bound, bound, bound, bound, 300}));
        }
    }
}

TEST_F(ForwardingTest, ClientSlotsAreNumberedOnceAndClosedSlotsSkipped)
{
    auto clients = serveClients(3);
    // Clients take slot numbers from 1, in order of arrival.
    EXPECT_EQ(bridge->LiveSlots(), (std::vector<std::int64_t> {1, 2, 3}));
    const std::string local = "0.0.0.0:" + std::to_string(bridge->serverSlot(0).localPort());
    EXPECT_EQ(console.localPanel, local + " [3]");

    const quint16 secondPort = clients[1]->localPort();
    clients[1]->disconnectFromHost();
    ASSERT_TRUE(waitUntil([&] { return bridge->ConnectedClients() == 2; }));
    // Closing leaves a gap in the numbering; numbers are not reused.
    EXPECT_EQ(bridge->LiveSlots(), (std::vector<std::int64_t> {1, 3}));
    EXPECT_EQ(console.localPanel, local + " [2]");
    EXPECT_NE(console.log.find(" [TCP/IP]: Client 127.0.0.1:" + std::to_string(secondPort)
                  + " closed connection\r\n"),
        std::string::npos);
    EXPECT_EQ(bridge->serverSlot(2).state(), Socket::Closed);

    clients.push_back(connectClient());
    EXPECT_EQ(bridge->LiveSlots(), (std::vector<std::int64_t> {1, 3, 4}));
    // ClientCount gives 4 while three clients are connected, matching the four "connection
    // accepted" lines.
    EXPECT_EQ(bridge->ClientCount(), 4);
    EXPECT_EQ(lines(" connection accepted\r\n"), 4);

    console.log.clear();
    pty.write("hello");
    // Indices 0, 2 and 3: index 1 is the closed client and 3 the one added last.
    for (int i : {0, 2, 3})
        EXPECT_EQ(ReadAtLeast(*clients[i], 5), "hello") << "client " << i;
    spin(50);
    // After a pause nothing more is waiting, so each live client got the data exactly once.
    for (int i : {0, 2, 3})
        EXPECT_EQ(clients[i]->bytesAvailable(), 0) << "client " << i << " got it twice";
    EXPECT_EQ(lines(" [COM -> TCP]: "), 1);

    // A new session goes on numbering where the last one stopped.
    deactivate();
    EXPECT_TRUE(bridge->LiveSlots().empty());
    activate();
    auto next = connectClient();
    // The new session's first client takes number 5, after the 4 used before.
    EXPECT_EQ(bridge->LiveSlots(), (std::vector<std::int64_t> {5}));
}

TEST_F(ForwardingTest, LogLinesOfEachDirection)
{
    setRole(NetworkMode::TcpServer);
    activate();
    console.log.clear();
    pty.write("\x01\x02");
    ASSERT_TRUE(waitUntil([&] { return lines("Failed to send") == 1; }));
    EXPECT_NE(console.log.find(" [COM -> TCP]: Failed to send 01 02 \r\n"), std::string::npos);

    auto client = connectClient();
    // Changed while the session runs; the next log line must show decimal, for example 'A' as 065.
    settings.DataFormat = Decimal;
    writeTcp(*client, "AB");
    ASSERT_EQ(pty.readExactly(2), "AB");
    const std::string tag = " [Client - 127.0.0.1:" + std::to_string(client->localPort())
        + " / TCP -> COM]: 065 066 \r\n";
    EXPECT_NE(console.log.find(tag), std::string::npos) << console.log;
    EXPECT_TRUE(console.leds[LedTx]);
    ASSERT_TRUE(waitUntil([&] { return !console.leds[LedTx]; })); // the TX lamp rests again
    EXPECT_EQ(console.netPanel.second, "Ready");

    // Bridging mode forwards without a line.
    settings.IsBridging = true; // as the mode buttons set it
    bridge->SetOperatingMode(true);
    console.log.clear();
    writeTcp(*client, "CD");
    ASSERT_EQ(pty.readExactly(2), "CD");
    pty.write("EF");
    EXPECT_EQ(ReadAtLeast(*client, 2), "EF");
    EXPECT_EQ(console.log, "");
}

TEST_F(ForwardingTest, DirectionRestrictions)
{
    auto clients = serveClients(1);
    settings.Direction = Direction::NoOutputToNetwork; // nothing to the network
    pty.write("dropped");
    // Gives the bridge time to forward if it were going to; nothing may arrive.
    spin(100);
    EXPECT_EQ(clients[0]->bytesAvailable(), 0);
    writeTcp(*clients[0], "down");
    EXPECT_EQ(pty.readExactly(4), "down");

    settings.Direction = Direction::NoOutputToCom; // nothing to the COM port
    writeTcp(*clients[0], "kept");
    spin(100);
    // The network's bytes were dropped, while the line-to-network direction still works.
    EXPECT_EQ(pty.readAvailable(), "");
    pty.write("up");
    EXPECT_EQ(ReadAtLeast(*clients[0], 2), "up");
}

TEST_F(ForwardingTest, ServerCloseEndsATcpClientSession)
{
    setRole(NetworkMode::TcpClient);
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    console.port = std::to_string(server.serverPort());
    activate();
    QSignalSpy ended(bridge.get(), &Bridge::sessionEndedByItself);
    ASSERT_TRUE(waitUntil([&] { return server.hasPendingConnections(); }));
    QTcpSocket *peer = server.nextPendingConnection();
    // The server side closes, and the bridge's TCP client session must end on its own.
    peer->close();
    ASSERT_TRUE(waitUntil([&] { return console.caption == "Activate"; }));
    EXPECT_NE(
        console.log.find(" [TCP/IP]: Server 127.0.0.1:" + console.port + " closed connection\r\n"),
        std::string::npos)
        << console.log;
    ASSERT_EQ(ended.count(), 1);
    EXPECT_EQ(ended.at(0).at(0).value<SessionEnd>(), SessionEnd::ServerClosed);
    expectAllClosed();
}

TEST_F(ForwardingTest, SerialDeviceVanishingEndsTheSession)
{
    settings.IsBridging = true;
    auto clients = serveClients(1);
    QSignalSpy ended(bridge.get(), &Bridge::sessionEndedByItself);
    // Mid-stream: the device goes away while bytes flow.
    pty.write(randomBytes(3000, 9));
    pty.closeMaster();
    ASSERT_TRUE(waitUntil([&] { return !console.messages.empty(); }));
    EXPECT_EQ(console.messages[0].title, "Receiving Network Data");
    EXPECT_EQ(console.messages[0].text, "COM port disconnected, please reconnect.");
    ASSERT_TRUE(waitUntil([&] { return console.caption == "Activate"; }));
    ASSERT_EQ(ended.count(), 1);
    EXPECT_EQ(ended.at(0).at(0).value<SessionEnd>(), SessionEnd::DeviceVanished);
    // Still one message after the session ended, so the loss was reported once.
    EXPECT_EQ(console.messages.size(), 1u);
    expectAllClosed();
}

TEST_F(ForwardingTest, LineStateMessagesDriveTheOutputs)
{
    auto clients = serveClients(1);
    console.log.clear();
    // A line-state message followed by other bytes in one write still sets RTS.
    writeTcp(*clients[0], "LED Array: KXRTS1tail");
    ASSERT_TRUE(waitUntil([&] { return bridge->serialPort().rtsEnable(); }));
    // RTS is already on, so repeating the message must not log a second RTS ON line.
    writeTcp(*clients[0], "LED Array: KXRTS1");
    spin(50);
    writeTcp(*clients[0], "LED Array: KXDTR1");
    ASSERT_TRUE(waitUntil([&] { return bridge->serialPort().dtrEnable(); }));
    EXPECT_EQ(lines(" [TCP -> COM (Line)]: RTS ON\r\n"), 1);
    EXPECT_EQ(lines(" [TCP -> COM (Line)]: DTR ON\r\n"), 1);
    EXPECT_TRUE(console.lastLevels.rts);
    spin(50);
    // Neither the messages nor the trailing "tail" reached the line.
    EXPECT_EQ(pty.readAvailable(), ""); // nothing of the messages reached the line
}
