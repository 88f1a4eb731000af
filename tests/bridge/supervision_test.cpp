// SPDX-License-Identifier: MIT
// TCP client supervision with short intervals, and line states between two bridges.
#include "bridge/fake_serial_port.h"
#include "bridge/session_fixture.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>

using namespace velmaro;

namespace {

class SupervisionTest : public SessionFixture
{
protected:
    void SetUp() override
    {
        setRole(NetworkMode::TcpClient);
        ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
        port = server.serverPort();
        console.port = std::to_string(port);
        QObject::connect(&server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket *s = server.nextPendingConnection()) {
                ++connections;
                QObject::connect(s, &QTcpSocket::readyRead,
                    [this, s] { received += s->readAll().toStdString(); });
            }
        });
    }
    int lines(const std::string &text) const
    {
        int n = 0;
        for (std::size_t p = 0; (p = console.log.find(text, p)) != std::string::npos; ++p)
            ++n;
        return n;
    }

    QTcpServer server;
    quint16 port = 0;
    int connections = 0;
    std::string received;
};

} // namespace

TEST_F(SupervisionTest, ReconnectsEveryIntervalAndRetriesAFailure)
{
    settings.AutoReconnect = true;
    settings.ReconnectInterval = "1";
    activate();
    const std::string peer = "127.0.0.1:" + std::to_string(port);
    ASSERT_TRUE(
        waitUntil([&] { return lines(" [TCP/IP]: Server " + peer + " connected\r\n") >= 2; }, 6000))
        << console.log;
    EXPECT_GE(lines(" [TCP/IP]: Server " + peer + " disconnected\r\n"), 2);
    EXPECT_GE(connections, 3);
    // "disconnected" comes before its "connected".
    EXPECT_LT(console.log.find("disconnected"), console.log.find(" connected\r\n"));

    // The server stops listening: the next reconnect fails, the session stays, and a later one
    // succeeds once the server is back.
    server.close();
    ASSERT_TRUE(waitUntil(
        [&] { return lines(" [TCP/IP]: Unable to reconnect to Server " + peer + "\r\n") >= 1; },
        4000));
    EXPECT_EQ(bridge->State(), SessionState::Active);
    const int before = lines(" connected\r\n");
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, port));
    EXPECT_TRUE(waitUntil([&] { return lines(" connected\r\n") > before; }, 4000));
    deactivate();
    const int after = connections;
    spin(2200);
    EXPECT_EQ(connections, after); // no reconnects once the session ended
}

TEST_F(SupervisionTest, KeepaliveAboutOncePerIntervalAndOnceOnConnect)
{
    settings.AutoReconnect = false;
    settings.KeepaliveEnabled = true;
    settings.KeepaliveOnConnect = true;
    settings.KeepaliveInterval = "1";
    settings.KeepalivePacket = "41 42 43";
    activate();
    EXPECT_NE(console.log.find("00:00:00:000 [LOCAL -> TCP]: 41 42 43 \r\n"), std::string::npos);
    QElapsedTimer sinceConnect;
    sinceConnect.start();
    const auto count = [&] {
        int n = 0;
        for (std::size_t p = 0; (p = received.find("ABC", p)) != std::string::npos; p += 3)
            ++n;
        return n;
    };
    // One on connect, then one per interval plus up to a second (the 1 s tick, then a wait until
    // the next whole second of the wall clock): the third comes 2 to 4 s after the first.
    ASSERT_TRUE(waitUntil([&] { return count() >= 3; }, 4500)) << received;
    EXPECT_GE(sinceConnect.elapsed(), 1800) << "more often than once per interval";
    EXPECT_EQ(received, "ABCABCABC");
}

TEST_F(SupervisionTest, KeepaliveWhileDisconnectedFailsToSend)
{
    settings.AutoReconnect = true;
    settings.ReconnectInterval = "1";
    settings.KeepaliveEnabled = true;
    settings.KeepaliveInterval = "1";
    settings.KeepalivePacket = "55";
    activate();
    server.close(); // reconnects fail from now on
    ASSERT_TRUE(
        waitUntil([&] { return lines(" [LOCAL -> TCP]: Failed to send 55 \r\n") >= 1; }, 6000))
        << console.log;
    EXPECT_EQ(bridge->State(), SessionState::Active);
}

TEST(LineStateBridges, ACtsChangeReachesTheOtherSidesRts)
{
    // Bridge B: TCP server on a fake port; bridge A: TCP client to it on another fake port.
    Settings sa, sb;
    ParseSettingsText(DefaultSettingsText(), sa);
    ParseSettingsText(DefaultSettingsText(), sb);
    sa.IsServer = false;
    sa.AutoReconnect = false;
    RecordingConsole ca, cb;
    ca.com.port = cb.com.port = "fake";
    auto *fa = new FakeSerialPort;
    auto *fb = new FakeSerialPort;
    Bridge a(sa, ca, std::unique_ptr<SerialPort>(fa));
    a.setView(&ca);
    Bridge b(sb, cb, std::unique_ptr<SerialPort>(fb));
    b.setView(&cb);
    a.Initialise();
    b.Initialise();
    b.ActivateOrDeactivate(cb.request(sb));
    ASSERT_EQ(cb.caption, "De-activate");
    ca.port = std::to_string(b.serverSlot(0).localPort());
    a.ActivateOrDeactivate(ca.request(sa));
    ASSERT_TRUE(waitUntil([&] { return ca.caption == "De-activate" && b.ConnectedClients() == 1; }))
        << (ca.messages.empty() ? std::string("no message") : ca.messages[0].text) << " / "
        << b.ConnectedClients();

    fa->setCts(true);
    ASSERT_TRUE(waitUntil([&] { return fb->rtsEnable(); }));
    EXPECT_NE(ca.log.find(" [COM -> TCP (Line)]: RTS ON\r\n"), std::string::npos);
    EXPECT_NE(cb.log.find(" [TCP -> COM (Line)]: RTS ON\r\n"), std::string::npos);
    fa->setDsr(true);
    ASSERT_TRUE(waitUntil([&] { return fb->dtrEnable(); }));
    fa->setCts(false);
    ASSERT_TRUE(waitUntil([&] { return !fb->rtsEnable(); }));
    sa.DetectRi = true;
    fa->ring();
    ASSERT_TRUE(waitUntil([&] { return ca.log.find("RING ON") != std::string::npos; }));
    EXPECT_TRUE(fb->written.empty()); // messages never reach the serial line

    // The server role never sends, whatever the options say.
    cb.log.clear();
    fb->setCts(true);
    spin(100);
    EXPECT_EQ(cb.log.find("(Line)"), std::string::npos);
    EXPECT_FALSE(fa->rtsEnable());

    // An option off (DCD is off by default): nothing.
    ASSERT_FALSE(sa.DetectDcd);
    ca.log.clear();
    fa->setDcd(true);
    spin(50);
    EXPECT_EQ(ca.log.find("DCD"), std::string::npos);
}

TEST(LineStateBridges, EachLineIsAnnouncedWithItsOwnLevel)
{
    // A TCP client bridge on a fake port, every line watched; the test's server reads the wire.
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    Settings s;
    ParseSettingsText(DefaultSettingsText(), s);
    s.IsServer = false;
    s.AutoReconnect = false;
    s.DetectCts = s.DetectDsr = s.DetectDcd = s.DetectRi = true;
    RecordingConsole console;
    console.com.port = "fake";
    console.port = std::to_string(server.serverPort());
    auto *fake = new FakeSerialPort;
    Bridge bridge(s, console, std::unique_ptr<SerialPort>(fake));
    bridge.setView(&console);
    bridge.Initialise();
    bridge.ActivateOrDeactivate(console.request(s));
    ASSERT_TRUE(waitUntil([&] { return server.hasPendingConnections(); }));
    std::unique_ptr<QTcpSocket> wire(server.nextPendingConnection());
    ASSERT_TRUE(waitUntil([&] { return bridge.State() == SessionState::Active; }));

    // Each announced line differs, at some step, from each of the other two: a message that
    // carried another line's level would show. CTS, DSR, DCD after each step in the comment.
    struct Step
    {
        std::function<void()> change;
        const char *message, *log;
    };
    const std::vector<Step> steps = {
        {[&] { fake->setCts(true); }, "LED Array: KXRTS1", "RTS ON"}, // 1 0 0
        {[&] { fake->setDcd(true); }, "LED Array: KXDCD1", "DCD ON"}, // 1 0 1
        {[&] { fake->setCts(false); }, "LED Array: KXRTS0", "RTS OFF"}, // 0 0 1
        {[&] { fake->setDsr(true); }, "LED Array: KXDTR1", "DTR ON"}, // 0 1 1
        {[&] { fake->setDcd(false); }, "LED Array: KXDCD0", "DCD OFF"}, // 0 1 0
        {[&] { fake->setDcd(true); }, "LED Array: KXDCD1", "DCD ON"}, // 0 1 1
        {[&] { fake->setDsr(false); }, "LED Array: KXDTR0", "DTR OFF"}, // 0 0 1
        {[&] { fake->ring(); }, "LED Array: KXRIR1", "RING ON"},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.message);
        console.log.clear();
        step.change();
        std::string got;
        ASSERT_TRUE(waitUntil([&] {
            got += wire->readAll().toStdString();
            return got.size() >= 17;
        })) << "nothing announced";
        EXPECT_EQ(got, step.message);
        EXPECT_NE(console.log.find(std::string(" [COM -> TCP (Line)]: ") + step.log + "\r\n"),
            std::string::npos)
            << console.log;
    }
}
