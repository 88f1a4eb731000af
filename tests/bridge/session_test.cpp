// SPDX-License-Identifier: MIT
// Session control against real parts: a pseudo-terminal for the serial line and sockets on
// 127.0.0.1.
#include "bridge/fake_serial_port.h"
#include "bridge/serial/port_probe.h"
#include "bridge/session_fixture.h"
#include "support/temp_dir.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUdpSocket>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <grp.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace velmaro;

namespace {

// An empty subclass that names the suite; ActivationFailureTest derives from it to reuse the
// fixture.
class SessionTest : public SessionFixture
{
};

} // namespace

TEST_F(SessionTest, TcpServerActivatesServesAndClosesInTwoSteps)
{
    setRole(NetworkMode::TcpServer);
    // There is no wait for a TCP server: activation completes within the call, as the direct
    // checks that follow show.
    bridge->ActivateOrDeactivate(console.request(settings));
    ASSERT_TRUE(console.messages.empty()) << console.messages[0].text;
    EXPECT_EQ(console.caption, "De-activate");
    EXPECT_TRUE(bridge->serialPort().portOpen());
    EXPECT_EQ(bridge->serverSlot(0).state(), Socket::Listening);
    EXPECT_FALSE(console.settingsEnabled);
    EXPECT_TRUE(console.comOpenShown);
    EXPECT_EQ(console.socketStates.back(), Socket::Listening);
    // Port 0 asks the system for a port: the panel and the banner show the one it gave, and the
    // address listened on (every IPv4 address without listen=), not the address box's text.
    const std::string bound = std::to_string(bridge->serverSlot(0).localPort());
    // Port 0 asks the system for a port, so a bound port of 0 would mean the server never bound.
    ASSERT_NE(bound, "0");
    EXPECT_EQ(console.localPanel, "0.0.0.0:" + bound);
    // The request keeps the port as typed, while the panel and banner show the one actually bound.
    EXPECT_EQ(bridge->Request().port, "0");
    EXPECT_EQ(settings.LocalPort, "5001"); // the engine writes no setting: the window does
    // With default settings the banner reads 9600,N,8,1, no handshaking, Debugging mode and Hex
    // format; the port number is spliced in.
    EXPECT_NE(console.log.find("\r\nCOM Port Settings: 9600,N,8,1 Handshaking: None\r\n"
                               "TCP/IP mode: TCP Server; Local IP: 0.0.0.0 (Port: "
                  + bound
                  + ")\r\n"
                    "Operating mode: Debugging; Data format: Hex\r\n"),
        std::string::npos)
        << console.log;

    const quint16 port = static_cast<quint16>(bridge->serverSlot(0).localPort());
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, port);
    // A client is connected before de-activation, so the delayed close happens with a live
    // connection present.
    ASSERT_TRUE(waitUntil([&] { return client.state() == QAbstractSocket::ConnectedState; }));

    // De-activate: the serial port closes at once, the network about a second later.
    QElapsedTimer clock;
    clock.start();
    bridge->ActivateOrDeactivate(console.request(settings));
    EXPECT_FALSE(bridge->serialPort().portOpen());
    // Right after the second call only the serial side is closed; the listener and the caption
    // still show an active session.
    EXPECT_EQ(bridge->serverSlot(0).state(), Socket::Listening);
    EXPECT_EQ(console.caption, "De-activate");
    ASSERT_TRUE(waitUntil([&] { return console.caption == "Activate"; }, 5000));
    // At least 900 ms must pass, which allows a little slack around the roughly one-second delay.
    EXPECT_GE(clock.elapsed(), 900);
    expectAllClosed();
    EXPECT_NE(console.log.find("* * COM Port and TCP/IP Port closed * *"), std::string::npos);
    EXPECT_EQ(console.socketStates.back(), Socket::Closed);

    // Once everything is closed, nothing listens on the port, so this connection is refused and
    // the socket falls back to Unconnected.
    QTcpSocket late;
    late.connectToHost(QHostAddress::LocalHost, port);
    EXPECT_TRUE(waitUntil([&] { return late.state() == QAbstractSocket::UnconnectedState; }));
}

TEST_F(SessionTest, UdpServerIsBoundAndHearsADatagram)
{
    setRole(NetworkMode::UdpServer);
    bridge->ActivateOrDeactivate(console.request(settings));
    ASSERT_TRUE(console.messages.empty()) << console.messages[0].text;
    // A UDP server slot reports Open rather than Listening.
    EXPECT_EQ(bridge->serverSlot(0).state(), Socket::Open);
    EXPECT_NE(console.log.find("TCP/IP mode: UDP Server; "), std::string::npos);

    QUdpSocket peer;
    peer.writeDatagram(
        "ping", QHostAddress::LocalHost, static_cast<quint16>(bridge->serverSlot(0).localPort()));
    // Four bytes read from the far end of the pseudo-terminal, showing that the datagram was
    // written to the serial line unchanged.
    EXPECT_EQ(pty.readExactly(4), "ping"); // the datagram went on to the serial line
    // The slot records the sender of the last datagram as its remote host.
    EXPECT_EQ(bridge->serverSlot(0).remoteHostIP(), "127.0.0.1");
}

TEST_F(SessionTest, UdpClientBindsItsPortAndSendsKeepaliveOnConnect)
{
    setRole(NetworkMode::UdpClient);
    settings.KeepaliveOnConnect = true;
    // A port that was just free, so the client's own bind on it succeeds.
    const quint16 port = freeUdpPort();
    // The client binds the remote port number itself, so no other socket on this machine can
    // take that port: pointed at 127.0.0.1 it talks to itself, which shows where it sends.
    console.address = "127.0.0.1";
    console.port = std::to_string(port);

    bridge->ActivateOrDeactivate(console.request(settings));
    ASSERT_TRUE(console.messages.empty()) << console.messages[0].text;
    EXPECT_EQ(bridge->clientSocket().state(), Socket::Open);
    EXPECT_EQ(bridge->clientSocket().localPort(), port);
    EXPECT_EQ(console.localPanel, bridge->LocalAddress() + ":" + std::to_string(port));
    EXPECT_EQ(bridge->Request().address, "127.0.0.1");
    EXPECT_EQ(settings.RemoteAddress, "192.168.1.111"); // the engine writes no setting
    EXPECT_NE(console.log.find("TCP/IP mode: UDP Client; Remote IP: 127.0.0.1 (Port: "
                  + std::to_string(port) + "); Local IP: "),
        std::string::npos);
    // The keepalive sent on connect is logged as hex bytes under the LOCAL -> TCP tag.
    EXPECT_NE(console.log.find("00:00:00:000 [LOCAL -> TCP]: 4B 45 45 50 41 4C 49 56 45 20 50 41 "
                               "43 4B 45 54 \r\n"),
        std::string::npos)
        << console.log;

    // Sent to itself, the packet comes back as network data and goes out on the serial line.
    EXPECT_EQ(pty.readExactly(16), "KEEPALIVE PACKET");
}

TEST_F(SessionTest, TcpClientConnectsAfterTheCheck)
{
    setRole(NetworkMode::TcpClient);
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    console.port = std::to_string(server.serverPort());

    bridge->ActivateOrDeactivate(console.request(settings));
    // A TCP client is not active when the call returns: it sits in Connecting with the caption
    // unchanged until its connect check passes.
    EXPECT_EQ(bridge->State(), SessionState::Connecting);
    EXPECT_EQ(console.caption, "Activate");
    ASSERT_TRUE(waitUntil([&] { return console.caption == "De-activate"; }));
    ASSERT_TRUE(console.messages.empty()) << console.messages[0].text;
    EXPECT_EQ(bridge->clientSocket().state(), Socket::Connected);
    EXPECT_EQ(console.socketStates.back(), Socket::Connected);
    EXPECT_EQ(console.localPanel,
        bridge->LocalAddress() + ":" + std::to_string(bridge->clientSocket().localPort()));
    // The banner shows the remote address and port as typed, followed by the local address.
    EXPECT_NE(console.log.find("TCP/IP mode: TCP Client; Remote IP: 127.0.0.1 (Port: "
                  + console.port + "); Local IP: "),
        std::string::npos);

    bridge->ActivateOrDeactivate(console.request(settings));
    ASSERT_TRUE(waitUntil([&] { return console.caption == "Activate"; }));
    expectAllClosed();
}

TEST_F(SessionTest, WhatBothSidesSendWhileTheConnectionIsCheckedComesAfterTheBanner)
{
    setRole(NetworkMode::TcpClient);
    // Debugging mode, the mode the first test's banner names, where traffic is written to the log.
    settings.IsBridging = false;
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    QTcpSocket *peer = nullptr;
    // This handler runs as soon as the bridge connects and writes at once, so the data arrives
    // while the bridge is still in Connecting.
    QObject::connect(&server, &QTcpServer::newConnection, [&] {
        peer = server.nextPendingConnection();
        peer->write("hello"); // a server that speaks first
    });
    console.port = std::to_string(server.serverPort());

    bridge->ActivateOrDeactivate(console.request(settings));
    ASSERT_EQ(bridge->State(), SessionState::Connecting);
    // This serial data is likewise sent before the session is Active.
    pty.write("early"); // and a device that does too
    ASSERT_TRUE(waitUntil([&] { return bridge->State() == SessionState::Active; }));
    // The server's early bytes still reach the serial line once the session stands.
    EXPECT_EQ(pty.readExactly(5), "hello");
    std::string got;
    // Reads accumulate until exactly "early" has arrived; peer stays null until the connection is
    // accepted.
    ASSERT_TRUE(waitUntil([&] {
        if (peer)
            got += peer->readAll().toStdString();
        return got == "early";
    })) << got;
    const std::size_t banner = console.log.find("COM Port and TCP/IP Port opened");
    ASSERT_NE(banner, std::string::npos) << console.log;
    // The first log entry for each direction must come after the opened banner, so data held
    // during the check is logged only after it.
    for (const char *traffic : {"TCP -> COM]: ", "[COM -> TCP]: "}) {
        const std::size_t first = console.log.find(traffic);
        EXPECT_NE(first, std::string::npos) << traffic << console.log;
        EXPECT_GT(first, banner) << traffic << console.log;
    }
}

TEST_F(SessionTest, TcpClientAgainstAClosedPortGivesUp)
{
    setRole(NetworkMode::TcpClient);
    quint16 port;
    {
        // The server closes at the end of this block, leaving a port that is known to be unused,
        // so the connect is refused.
        QTcpServer server;
        server.listen(QHostAddress::LocalHost, 0);
        port = server.serverPort();
    }
    console.port = std::to_string(port);
    bridge->ActivateOrDeactivate(console.request(settings));
    ASSERT_TRUE(waitUntil([&] { return !console.messages.empty(); }));
    EXPECT_EQ(console.messages[0].title, "Connecting TCP");
    EXPECT_EQ(console.messages[0].text, "Unable to connect to remote TCP/IP, please try again!");
    expectAllClosed();
    // A failed connect logs no opened banner.
    EXPECT_EQ(console.log.find("opened"), std::string::npos);
}

TEST_F(SessionTest, TcpClientDeactivatedWhileConnectingIsAbandonedCleanly)
{
    // Leaving the program while the session waits for its connect check (a connect to 127.0.0.1
    // is made at once; a peer that never answers is hard to arrange).
    setRole(NetworkMode::TcpClient);
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    console.port = std::to_string(server.serverPort());
    bridge->ActivateOrDeactivate(console.request(settings));
    ASSERT_EQ(bridge->State(), SessionState::Connecting);
    // A loopback connect completes at once, so the server sees the connection while the bridge is
    // still in Connecting.
    ASSERT_TRUE(waitUntil([&] { return server.hasPendingConnections(); }));
    // The test takes ownership of the accepted socket so that it can watch it close.
    const std::unique_ptr<QTcpSocket> made(server.nextPendingConnection());

    bridge->Shutdown();
    EXPECT_EQ(bridge->State(), SessionState::Idle);
    EXPECT_FALSE(bridge->serialPort().portOpen());
    // The connection it made closes; past the time of the connect check nothing comes after it:
    // no new connection, no message box.
    EXPECT_TRUE(waitUntil([&] { return made->state() == QAbstractSocket::UnconnectedState; }));
    // This wait is expected to time out: for the whole connect-check period plus 200 ms there is
    // neither a second connection nor a message box.
    EXPECT_FALSE(
        waitUntil([&] { return server.hasPendingConnections() || !console.messages.empty(); },
            Bridge::kConnectCheckMs + 200));
    EXPECT_TRUE(console.messages.empty()) << console.messages[0].text;
    EXPECT_EQ(bridge->State(), SessionState::Idle);
    // Destroys the bridge here, before the test's own server and accepted socket go out of scope.
    bridge.reset();
}

struct FailureCase
{
    const char *name;
    NetworkMode mode;
    // Non-null values replace the console's serial device.
    const char *device; // nullptr: the pseudo-terminal
    const char *address;
    const char *port;
    // Expected message title; the address cases expect an empty one.
    const char *title;
    // Expected start of the message text, matched as a prefix by rfind at position 0.
    const char *textStart;
};

class ActivationFailureTest : public SessionTest, public testing::WithParamInterface<FailureCase>
{
};

TEST_P(ActivationFailureTest, LeavesEverythingClosed)
{
    const FailureCase &c = GetParam();
    setRole(c.mode);
    if (c.device)
        console.com.port = c.device;
    console.address = c.address;
    console.port = c.port;
    bridge->ActivateOrDeactivate(console.request(settings));
    // Each failure raises exactly one message, with an exclamation icon.
    ASSERT_EQ(console.messages.size(), 1u);
    EXPECT_EQ(console.messages[0].title, c.title);
    EXPECT_EQ(console.messages[0].text.rfind(c.textStart, 0), 0u) << console.messages[0].text;
    EXPECT_EQ(console.messages[0].icon, Notice::Icon::Exclamation);
    expectAllClosed();
    // A failed activation writes nothing to the log.
    EXPECT_TRUE(console.log.empty());
}

// The last argument names each instance after its case's name field.
INSTANTIATE_TEST_SUITE_P(Cases, ActivationFailureTest,
    testing::Values(FailureCase {"EmptyAddress", NetworkMode::TcpServer, nullptr, "", "0", "",
                        "Invalid IP Address!"},
        FailureCase {"NameAddress", NetworkMode::TcpClient, nullptr, "localhost", "0", "",
            "Invalid IP Address!"},
        FailureCase {"ShortAddress", NetworkMode::UdpClient, nullptr, "127.0.0", "0", "",
            "Invalid IP Address!"},
        FailureCase {"PortNotANumber", NetworkMode::TcpServer, nullptr, "127.0.0.1", "50a1",
            "Activate / De-Activate", "Error Number: 13\r\nDescription: Type mismatch"},
        FailureCase {"PortTooLarge", NetworkMode::TcpClient, nullptr, "127.0.0.1", "70000",
            "Activate / De-Activate", "Error Number: 380\r\n"},
        FailureCase {"UdpPortEmpty", NetworkMode::UdpServer, nullptr, "127.0.0.1", "",
            "Activate / De-Activate", "Error Number: 13\r\n"},
        FailureCase {"NoSuchDevice", NetworkMode::TcpServer, "/dev/velmaro-no-such-tty",
            "127.0.0.1", "0", "Activate / De-Activate", "Error Number: 8002\r\n"},
        FailureCase {"NoComPortFound", NetworkMode::UdpServer, " ", "127.0.0.1", "0",
            "Activate / De-Activate", "Error Number: 8002\r\n"}),
    [](const testing::TestParamInfo<FailureCase> &info) { return std::string(info.param.name); });

TEST_F(SessionTest, PortInUseFailsWithAddressInUse)
{
    QTcpServer holder;
    // The holder listens on every IPv4 address, the same address the bridge's server uses when no
    // listen address is given, so the bridge's bind collides.
    ASSERT_TRUE(holder.listen(QHostAddress::AnyIPv4, 0));
    setRole(NetworkMode::TcpServer);
    console.port = std::to_string(holder.serverPort());
    bridge->ActivateOrDeactivate(console.request(settings));
    ASSERT_EQ(console.messages.size(), 1u);
    EXPECT_EQ(console.messages[0].title, "Activate / De-Activate");
    EXPECT_EQ(console.messages[0].text.rfind("Error Number: 10048\r\n", 0), 0u)
        << console.messages[0].text;
    expectAllClosed();

    // The same for a UDP port held without sharing.
    QUdpSocket udpHolder;
    ASSERT_TRUE(udpHolder.bind(QHostAddress::AnyIPv4, 0, QUdpSocket::DontShareAddress));
    // The same fixture and bridge are reused for a second activation after the first one failed.
    setRole(NetworkMode::UdpServer);
    console.port = std::to_string(udpHolder.localPort());
    bridge->ActivateOrDeactivate(console.request(settings));
    // Messages accumulate across activations, so the UDP failure is the second entry.
    ASSERT_EQ(console.messages.size(), 2u);
    EXPECT_EQ(console.messages[1].text.rfind("Error Number: 10048\r\n", 0), 0u)
        << console.messages[1].text;
    expectAllClosed();
}

TEST_F(SessionTest, ClearLogOnOpenAndModeSwitchDuringSession)
{
    // Text left over from an earlier session, which ClearLogOnOpen must remove when the session
    // opens.
    console.log = "old text";
    settings.ClearLogOnOpen = true;
    setRole(NetworkMode::TcpServer);
    bridge->ActivateOrDeactivate(console.request(settings));
    ASSERT_EQ(console.caption, "De-activate");
    EXPECT_EQ(console.log.find("old text"), std::string::npos);

    // Cleared so that only the bridge's reaction to SetOperatingMode is counted.
    console.appliedBridging.clear();
    settings.IsBridging = true; // the window's mode buttons set it
    // The mode switch is applied during a live session and reaches the view exactly once.
    bridge->SetOperatingMode(true);
    ASSERT_EQ(console.appliedBridging.size(), 1u);
    EXPECT_TRUE(console.appliedBridging[0]);
    EXPECT_EQ(bridge->ModeName(), "Bridging");
}

TEST_F(SessionTest, LogStampCountsFromActivation)
{
    setRole(NetworkMode::TcpServer);
    bridge->ActivateOrDeactivate(console.request(settings));
    // Lets at least 30 ms pass after activation before the stamp is taken.
    spin(30);
    bridge->UpdateLogStamp();
    const std::string stamp = bridge->CurrentLogStamp();
    EXPECT_EQ(stamp.rfind("00:00:00.", 0), 0u) << stamp;
    // The part after "00:00:00." is parsed as a number and must be at least the 30 ms that were
    // spun.
    EXPECT_GE(std::stoi(stamp.substr(9)), 30);
}

// Opening a tty raises DTR and closing drops it, which resets many boards: the probe must learn
// what it needs without opening any device. The kernel reports every open of the device files.
TEST_F(SessionTest, ProbeListsPresentAndHeldDevicesWithoutOpeningAny)
{
    PtyPair second;
    // Opening the second device through another port object makes it count as held.
    QtSerialPort holder; // another program holding the second device
    holder.setCommPort(second.device());
    holder.setPortOpen(true);

    // The nonblocking descriptor lets the read loop in opens() stop once the queue is empty
    // instead of waiting.
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    for (const std::string &device : {pty.device(), second.device()})
        ASSERT_GE(::inotify_add_watch(watch, device.c_str(), IN_OPEN), 0) << device;
    // Counts IN_OPEN events since the last call; watches on a file rather than a directory carry
    // no name, so each event takes exactly sizeof(inotify_event) bytes.
    auto opens = [watch] {
        int count = 0;
        alignas(inotify_event) char buffer[4096];
        for (ssize_t n; (n = ::read(watch, buffer, sizeof buffer)) > 0;)
            count += static_cast<int>(n / static_cast<ssize_t>(sizeof(inotify_event)));
        return count;
    };

    // The missing device is dropped, the held one is kept, and the result comes back in natural
    // order whatever the input order.
    auto list = bridge->ProbeComPorts({second.device(), "/dev/velmaro-missing", pty.device()});
    std::vector<std::string> expected = {pty.device(), second.device()};
    std::sort(expected.begin(), expected.end(), NaturalLess);
    EXPECT_EQ(list, expected);
    EXPECT_TRUE(console.messages.empty());
    QtSerialPort probe;
    EXPECT_EQ(probe.presence(pty.device()), DevicePresence::Free);
    EXPECT_EQ(probe.presence(second.device()), DevicePresence::Held);
    EXPECT_EQ(probe.presence("/dev/velmaro-missing"), DevicePresence::Missing);
    EXPECT_EQ(probe.presence("/dev/null"), DevicePresence::Free); // a character device, as a tty
    // A directory does not count as a device.
    EXPECT_EQ(probe.presence("/tmp"), DevicePresence::Missing);
    EXPECT_EQ(opens(), 0);

    // The watch sees opens: activating the session opens the device.
    bridge->ActivateOrDeactivate(console.request(settings));
    // This shows the watch does see opens, so the zero above was not a watch that sees nothing.
    EXPECT_GT(opens(), 0);
    bridge->ActivateOrDeactivate(console.request(settings));
    ::close(watch);

    // When no listed device is present, the result is the single placeholder " " and a message is
    // shown.
    EXPECT_EQ(bridge->ProbeComPorts({"/dev/velmaro-missing"}), std::vector<std::string> {" "});
    ASSERT_EQ(console.messages.size(), 1u);
    EXPECT_EQ(console.messages[0].title, "COM port checking");
    EXPECT_EQ(console.messages[0].text, "No COM port found or COM port number is over 16!");
}

// The device list comes from sysfs: every tty with a device behind it, except a UART slot
// without a chip; each with the product it reports and its stable name. Read from a tree made
// here, so the test sees the cases whatever this machine has.
TEST(PortProbe, SystemDevicesComeFromSysfsWithProductAndStableName)
{
    namespace fs = std::filesystem;
    TempDir root("sysfs");
    const fs::path sys = root.path() / "sys", tty = sys / "class/tty", byId = root.path() / "by-id";
    // The device link of ttyUSB0 points at the interface folder 1-2:1.0, and the product file sits
    // in the USB device folder above it; ttyACM0 follows the same layout under 1-3.
    const fs::path usb = sys / "devices/usb1/1-2", usbTty = usb / "1-2:1.0/ttyUSB0";
    const fs::path acm = sys / "devices/usb1/1-3/1-3:1.0";
    for (const fs::path &dir : {usbTty, acm, sys / "devices/pnp0/00:01", tty, byId})
        fs::create_directories(dir);
    auto write = [](const fs::path &file, const std::string &text) { std::ofstream(file) << text; };
    write(usb / "product", "FT232R USB UART\n");
    write(sys / "devices/usb1/1-3/product", "Arduino Uno\n");
    struct Tty
    {
        const char *name;
        fs::path device; // empty: none (a virtual console)
        const char *uartType; // nullptr: not a serial-core port
    };
    // tty0 has no device link and ttyS1 has UART type 0, so both must be left out; ttyS0 and
    // ttyS10 have type 4 and stay.
    const Tty ttys[] = {
        {"tty0", {}, nullptr},
        {"ttyS0", sys / "devices/pnp0/00:01", "4"},
        {"ttyS1", sys / "devices/pnp0/00:01", "0"}, // a slot without a chip
        {"ttyS10", sys / "devices/pnp0/00:01", "4"},
        {"ttyUSB0", usbTty.parent_path(), nullptr},
        {"ttyACM0", acm, nullptr},
    };
    for (const Tty &t : ttys) {
        fs::create_directories(tty / t.name);
        if (!t.device.empty())
            fs::create_directory_symlink(t.device, tty / t.name / "device");
        if (t.uartType)
            write(tty / t.name / "type", std::string(t.uartType) + "\n");
    }
    // Only ttyUSB0 gets a stable name: the path of the by-id link whose relative target resolves
    // to its entry.
    fs::create_symlink("../../ttyUSB0", byId / "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");

    // Entries come sorted in natural order, and a device without a product or a by-id link has
    // empty strings.
    const std::vector<SerialDeviceInfo> expected = {
        {"ttyACM0", "Arduino Uno", ""},
        {"ttyS0", "", ""},
        {"ttyS10", "", ""},
        {"ttyUSB0", "FT232R USB UART",
            (byId / "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0").string()},
    };
    EXPECT_EQ(SystemSerialDevices(tty.string(), byId.string()), expected);
    // No by-id folder (no USB adapter was ever plugged in): names without stable ones.
    EXPECT_EQ(SystemSerialDevices(tty.string(), (root.path() / "none").string()).size(), 4u);
}

TEST(PortProbe, ProbingOpensNoDeviceAndListsBeyondSixteen)
{
    Settings settings;
    RecordingConsole console;
    auto port = std::make_unique<FakeSerialPort>();
    FakeSerialPort &fake = *port;
    // One held device among forty, which must still be listed.
    fake.held = {"ttyUSB3"};
    Bridge bridge(settings, console, std::move(port));
    bridge.setView(&console);
    std::vector<std::string> names;
    for (int i = 0; i < 40; ++i)
        names.push_back("ttyUSB" + std::to_string(i));
    names.push_back("missing");
    // The missing name is dropped and all forty others are kept, well past the sixteen the no-port
    // message mentions.
    const auto list = bridge.ProbeComPorts(names);
    EXPECT_EQ(list.size(), 40u);
    EXPECT_EQ(list.back(), "ttyUSB39");
    // The fake counts opens, and probing makes none.
    EXPECT_EQ(fake.opens, 0);
}

// Running as root, every device opens: the user without access is the fake port's.
TEST(PortProbe, FirstRunWithoutAccessToAnyDeviceSaysHowToGetIt)
{
    struct Case
    {
        const char *what;
        std::set<std::string> denied;
        bool firstRun;
        bool advice;
    };
    // Advice is given only when it is the first run and every present device is denied.
    const Case cases[] = {
        {"first run, every present device denied", {"ttyS0", "ttyUSB0"}, true, true},
        {"later run, same devices", {"ttyS0", "ttyUSB0"}, false, false},
        {"first run, one device may be opened", {"ttyS0"}, true, false},
        {"first run, all devices open", {}, true, false},
    };
    for (const Case &c : cases) {
        Settings settings;
        RecordingConsole console;
        auto port = std::make_unique<FakeSerialPort>();
        port->denied = c.denied;
        Bridge bridge(settings, console, std::move(port));
        bridge.setView(&console);
        // Denied devices are still listed: activating one says why it fails.
        EXPECT_EQ(bridge.ProbeComPorts({"ttyUSB0", "missing", "ttyS0"}, c.firstRun),
            (std::vector<std::string> {"ttyS0", "ttyUSB0"}))
            << c.what;
        ASSERT_EQ(console.messages.size(), c.advice ? 1u : 0u) << c.what;
        if (c.advice) {
            EXPECT_EQ(console.messages[0].title, "COM port checking");
            EXPECT_EQ(
                console.messages[0].text.rfind("Your user may not open the serial ports found here "
                                               "(/dev/ttyS0, /dev/ttyUSB0).\r\n",
                    0),
                0u)
                << console.messages[0].text;
        }
    }
}

TEST(PortProbe, AccessAdviceNamesTheDevicesGroupButNeverRoot)
{
    // mkstemp replaces the X's and creates a regular file that stands in as the device whose group
    // is read.
    char pattern[] = "/tmp/velmaro-device-XXXXXX";
    const int fd = mkstemp(pattern);
    ASSERT_GE(fd, 0);
    ::close(fd);
    const std::string device = pattern;

    // A group other than root for the file: any for root, one's own otherwise.
    gid_t gid = ::getegid();
    // Root's own group is 0, so root walks the group database and takes the first nonzero group ID
    // instead.
    if (::geteuid() == 0) {
        setgrent();
        for (const group *g = getgrent(); g && gid == 0; g = getgrent())
            gid = g->gr_gid;
        endgrent();
    }
    ASSERT_NE(gid, 0u);
    // An owner of -1 leaves the owner unchanged and sets only the group.
    ASSERT_EQ(::chown(device.c_str(), static_cast<uid_t>(-1), gid), 0);
    const std::string name = getgrgid(gid)->gr_name;
    EXPECT_EQ(DeviceGroup(device), name);
    // The advice names the group of the present device; the missing one adds nothing.
    EXPECT_EQ(SerialAccessAdvice({device, "/dev/velmaro-missing"}),
        "Access comes with the group '" + name + "': add your user to it (sudo usermod -aG " + name
            + " $USER), then log out and back in.");

    // Nothing to name: a device of root's group, or one that is not there.
    EXPECT_EQ(DeviceGroup("/dev/velmaro-missing"), "");
    EXPECT_EQ(SerialAccessAdvice({"/dev/velmaro-missing"}).rfind("Ask your administrator", 0), 0u);
    // Only root can give the file back to group 0, which leads to the same generic advice as a
    // missing device.
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(device.c_str(), static_cast<uid_t>(-1), 0), 0);
        EXPECT_EQ(SerialAccessAdvice({device}).rfind("Ask your administrator", 0), 0u);
    }
    ::unlink(device.c_str());
}

TEST(PortProbe, NaturalOrder)
{
    // Digit runs are compared by value and the text before them as text, so ttyS2 sorts before
    // ttyS10 and ttyACM before ttyS before ttyUSB.
    std::vector<std::string> names = {"ttyUSB10", "ttyS2", "ttyUSB2", "ttyACM0", "ttyS10"};
    std::sort(names.begin(), names.end(), NaturalLess);
    EXPECT_EQ(
        names, (std::vector<std::string> {"ttyACM0", "ttyS2", "ttyS10", "ttyUSB2", "ttyUSB10"}));
}
