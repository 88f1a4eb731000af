// SPDX-License-Identifier: MIT
// Activation and close-down that tell the truth: whatever fails, the session state, the caption,
// the controls and the endpoints agree afterwards, and nothing taken in for the serial line is
// lost without a word.
#include "bridge/session_fixture.h"
#include "support/empty_netns.h"
#include "support/raw_socket.h"
#include "support/socket_read.h"
#include "support/temp_dir.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>

#include <sys/ioctl.h>

#include <cerrno>
#include <climits>
#include <cstring>

using namespace velmaro;

namespace {

class SessionFaultsTest : public SessionFixture
{
protected:
    void expectIdleAndClosed()
    {
        EXPECT_EQ(bridge->State(), SessionState::Idle);
        expectAllClosed();
        for (bool on : console.leds)
            EXPECT_FALSE(on);
    }
    // A TCP server session in ASCII notation (a log body is the bytes themselves), and a client
    // that sends it `bytes` for the serial line.
    void streamToTheLine(QTcpSocket &sender, std::size_t bytes)
    {
        settings.DataFormat = Ascii;
        setRole(NetworkMode::TcpServer);
        activate();
        sender.connectToHost(
            QHostAddress::LocalHost, static_cast<quint16>(bridge->serverSlot(0).localPort()));
        ASSERT_TRUE(waitUntil([&] { return bridge->ConnectedClients() == 1; }));
        const std::string data(bytes, 'x');
        sender.write(data.data(), static_cast<qint64>(data.size()));
    }
    int lines(const std::string &text) const
    {
        int n = 0;
        for (std::size_t p = 0; (p = console.log.find(text, p)) != std::string::npos; ++p)
            ++n;
        return n;
    }
};

// Sums the bodies of the log lines with the given tag (ASCII notation: the bytes themselves).
std::uint64_t loggedBytes(const std::string &log, const std::string &tag)
{
    std::uint64_t total = 0;
    for (std::size_t p = 0; (p = log.find(tag, p)) != std::string::npos;) {
        p += tag.size();
        const std::size_t end = log.find("\r\n", p);
        total += end - p;
        p = end;
    }
    return total;
}

std::uint64_t discardedBytes(const std::string &log)
{
    const std::string tag = " [TCP -> COM]: ";
    const std::string words = " bytes discarded: the COM port closed before they were written";
    const std::size_t at = log.find(words);
    if (at == std::string::npos)
        return 0;
    const std::size_t start = log.rfind(tag, at) + tag.size();
    return std::stoull(log.substr(start, at - start));
}

} // namespace

TEST_F(SessionFaultsTest, AConnectRefusedAtOnceIsAFailedActivation)
{
    setRole(NetworkMode::TcpClient);
    console.port = "5020";
    EmptyNetworkNamespace unreachable;
    if (!unreachable.entered())
        GTEST_SKIP() << "no right to make a network namespace here";
    QSignalSpy failed(bridge.get(), &Bridge::activationFailed);

    bridge->ActivateOrDeactivate(
        console.request(settings)); // no route: the connect fails before it returns
    ASSERT_EQ(console.messages.size(), 1u);
    EXPECT_EQ(console.messages[0].title, "Connecting TCP");
    EXPECT_EQ(console.messages[0].text, "Unable to connect to remote TCP/IP, please try again!");
    EXPECT_EQ(failed.count(), 1);
    expectIdleAndClosed();
    EXPECT_TRUE(console.log.empty()) << console.log;
    spin(Bridge::kConnectCheckMs + 100); // past the connect check: it does not come back
    EXPECT_EQ(console.messages.size(), 1u);
    EXPECT_EQ(lines("Failed to send"), 0);
}

TEST_F(SessionFaultsTest, AFailingKeepaliveOnConnectEndsIdleWithEverythingClosed)
{
    setRole(NetworkMode::UdpClient);
    console.port = std::to_string(freeUdpPort());
    settings.KeepaliveOnConnect = true;
    settings.KeepalivePacket.clear();
    for (int i = 0; i < 70000; ++i) // more than a datagram can carry
        settings.KeepalivePacket += "41 ";
    QSignalSpy failed(bridge.get(), &Bridge::activationFailed);

    bridge->ActivateOrDeactivate(console.request(settings));
    ASSERT_EQ(console.messages.size(), 1u);
    EXPECT_EQ(console.messages[0].title, "Activate / De-Activate");
    EXPECT_EQ(console.messages[0].text.rfind("Error Number: ", 0), 0u);
    EXPECT_EQ(failed.count(), 1);
    expectIdleAndClosed();
    EXPECT_FALSE(console.comOpenShown);
    // The header went out before the failure; the footer closes it.
    EXPECT_NE(console.log.find("* * COM Port and TCP/IP Port closed * *"), std::string::npos);

    // And the next Activate starts from a clean slate.
    settings.KeepaliveOnConnect = false;
    console.messages.clear();
    activate();
    EXPECT_EQ(bridge->State(), SessionState::Active);
}

TEST_F(SessionFaultsTest, AFailingFlushInDeActivateEndsIdleWithEverythingClosed)
{
    // The serial data gathered so far goes to a peer the network cannot reach.
    setRole(NetworkMode::UdpClient);
    console.port = "5021";
    console.com.baud = "300"; // a long packet gap: the bytes still wait at De-activate
    settings.DataFormat = Ascii;
    EmptyNetworkNamespace unreachable;
    if (!unreachable.entered())
        GTEST_SKIP() << "no right to make a network namespace here";
    activate();
    pty.write("gathered");
    ASSERT_TRUE(waitUntil([&] { return console.leds[LedRx]; })); // the bytes have arrived

    bridge->ActivateOrDeactivate(console.request(settings));
    ASSERT_EQ(console.messages.size(), 1u);
    EXPECT_EQ(console.messages[0].title, "Activate / De-Activate");
    expectIdleAndClosed();
    EXPECT_NE(console.log.find("* * COM Port and TCP/IP Port closed * *"), std::string::npos);
}

struct VanishCase
{
    const char *name;
    NetworkMode mode;
    bool hangUp; // the tty is hung up (a pulled USB adapter); else the far end closes
};

class DeviceVanishTest : public SessionFaultsTest, public testing::WithParamInterface<VanishCase>
{
};

TEST_P(DeviceVanishTest, IsNoticedFromTheDeviceAlone)
{
    const VanishCase &c = GetParam();
    setRole(c.mode);
    settings.IsBridging = true;
    QTcpServer server; // for the TCP client role
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    if (c.mode == NetworkMode::TcpClient)
        console.port = std::to_string(server.serverPort());
    else if (c.mode == NetworkMode::UdpClient)
        console.port = std::to_string(freeUdpPort());
    activate();
    QSignalSpy ended(bridge.get(), &Bridge::sessionEndedByItself);

    // No traffic either way: only the device can tell.
    if (c.hangUp) {
        const int fd = ::open(pty.device().c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(fd, 0);
        if (::ioctl(fd, TIOCVHANGUP) != 0) {
            ::close(fd);
            GTEST_SKIP() << "no right to hang up a terminal here: " << std::strerror(errno);
        }
        ::close(fd);
    } else {
        pty.closeMaster();
    }
    ASSERT_TRUE(waitUntil([&] { return !console.messages.empty(); }, 1000));
    EXPECT_EQ(console.messages[0].text, "COM port disconnected, please reconnect.");
    ASSERT_TRUE(waitUntil([&] { return bridge->State() == SessionState::Idle; }));
    ASSERT_EQ(ended.count(), 1);
    EXPECT_EQ(ended.at(0).at(0).value<SessionEnd>(), SessionEnd::DeviceVanished);
    expectIdleAndClosed();
}

INSTANTIATE_TEST_SUITE_P(EveryRole, DeviceVanishTest,
    testing::Values(VanishCase {"TcpServerFarEndCloses", NetworkMode::TcpServer, false},
        VanishCase {"TcpServerHungUp", NetworkMode::TcpServer, true},
        VanishCase {"UdpServerFarEndCloses", NetworkMode::UdpServer, false},
        VanishCase {"TcpClientHungUp", NetworkMode::TcpClient, true},
        VanishCase {"UdpClientFarEndCloses", NetworkMode::UdpClient, false}),
    [](const testing::TestParamInfo<VanishCase> &info) { return std::string(info.param.name); });

TEST_F(SessionFaultsTest, ADeviceThatVanishesWhileConnectingFailsTheActivation)
{
    setRole(NetworkMode::TcpClient);
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    console.port = std::to_string(server.serverPort());
    QSignalSpy ended(bridge.get(), &Bridge::sessionEndedByItself);
    bridge->ActivateOrDeactivate(console.request(settings));
    ASSERT_EQ(bridge->State(), SessionState::Connecting);
    pty.closeMaster();
    ASSERT_TRUE(waitUntil([&] { return !console.messages.empty(); }, 1000));
    EXPECT_EQ(console.messages[0].text, "COM port disconnected, please reconnect.");
    spin(Bridge::kConnectCheckMs + 100); // past the connect check: no session on a vanished device
    EXPECT_EQ(console.messages.size(), 1u);
    ASSERT_EQ(ended.count(), 1);
    EXPECT_EQ(ended.at(0).at(0).value<SessionEnd>(), SessionEnd::DeviceVanished);
    expectIdleAndClosed();
    EXPECT_EQ(console.log.find("opened"), std::string::npos);
}

TEST_F(SessionFaultsTest, DeActivateWritesOutWhatTheSerialPortWasGiven)
{
    QTcpSocket sender;
    streamToTheLine(sender, 4 * 1024 * 1024);

    // The far end reads all along; De-activate comes in the middle of the stream.
    std::uint64_t received = 0;
    ASSERT_TRUE(waitUntil(
        [&] {
            received += pty.readAvailable().size();
            return received > 512 * 1024;
        },
        20000));
    bridge->ActivateOrDeactivate(console.request(settings));
    ASSERT_TRUE(waitUntil([&] {
        received += pty.readAvailable().size();
        return bridge->State() == SessionState::Idle;
    }));
    received += pty.readAvailable().size();

    const std::uint64_t logged = loggedBytes(console.log, "TCP -> COM]: ");
    EXPECT_GT(logged, received / 2);
    EXPECT_EQ(discardedBytes(console.log), 0u) << "the line kept up: nothing to discard";
    EXPECT_EQ(received, logged);
}

TEST_F(SessionFaultsTest, WhatTheSerialPortCannotWriteInTheCloseDelayIsCounted)
{
    QTcpSocket sender;
    streamToTheLine(sender, 128 * 1024);
    // Nobody reads the far end: the line fills, then the port's queue, then the network waits.
    ASSERT_TRUE(waitUntil([&] { return bridge->NetworkInputPaused(); }));
    const std::uint64_t logged = loggedBytes(console.log, "TCP -> COM]: ");

    bridge->ActivateOrDeactivate(console.request(settings));
    EXPECT_TRUE(bridge->serialPort().portOpen()) << "closed with bytes still queued";
    ASSERT_TRUE(waitUntil([&] { return bridge->State() == SessionState::Idle; }));
    const std::uint64_t discarded = discardedBytes(console.log);
    EXPECT_GT(discarded, 0u) << console.log.substr(console.log.size() - 300);
    // What reached the line plus what was discarded is what was taken in.
    EXPECT_EQ(pty.readAvailable().size() + discarded, logged);
}

TEST_F(SessionFaultsTest, AReconnectErrorStopsOnlyTheReconnectTicker)
{
    setRole(NetworkMode::TcpClient);
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    console.port = std::to_string(server.serverPort());
    settings.AutoReconnect = true;
    settings.ReconnectInterval = "1";
    settings.KeepaliveEnabled = true;
    settings.KeepaliveInterval = "1";
    activate();
    bridge->clientSocket().setRemotePort(70000); // the next reconnect cannot even start
    ASSERT_TRUE(waitUntil([&] { return !console.messages.empty(); }, 4000));
    EXPECT_EQ(console.messages[0].title, "Reconnect");
    const int keepalives = lines(" [LOCAL -> TCP]: ");
    ASSERT_TRUE(waitUntil([&] { return lines(" [LOCAL -> TCP]: ") > keepalives; }, 4000))
        << "the keepalive stopped with the reconnect";
    EXPECT_EQ(console.messages.size(), 1u);
    EXPECT_EQ(bridge->State(), SessionState::Active);
}

TEST_F(SessionFaultsTest, ClientNumbersGoOnPastTheRangeOfAnInt)
{
    setRole(NetworkMode::TcpServer);
    settings.IsBridging = true;
    activate();
    bridge->setClientCountForTesting(INT_MAX);
    QTcpSocket client;
    client.connectToHost(
        QHostAddress::LocalHost, static_cast<quint16>(bridge->serverSlot(0).localPort()));
    ASSERT_TRUE(waitUntil([&] { return bridge->ConnectedClients() == 1; }));
    EXPECT_EQ(bridge->LiveSlots(), std::vector<std::int64_t> {std::int64_t {INT_MAX} + 1});
    pty.write("still served");
    std::string got;
    EXPECT_TRUE(waitUntil([&] {
        got += client.readAll().toStdString();
        return got == "still served";
    }));
}

// A pulled adapter that is plugged in again: with reopening on, the clients never notice more
// than a pause, and the device is found again under its stable name.
TEST_F(SessionFaultsTest, AVanishedDeviceIsReopenedWhenItsPathReturnsAndClientsStay)
{
    const TempDir links("reopen");
    const std::string stable
        = (links.path() / "usb-adapter").string(); // what /dev/serial/by-id/ would hold
    ASSERT_EQ(::symlink(pty.device().c_str(), stable.c_str()), 0);
    console.com.port = stable;
    settings.Reopen = ReopenRule::Always;
    settings.DataFormat = Ascii;
    setRole(NetworkMode::TcpServer);
    activate();
    QTcpSocket client;
    client.connectToHost(
        QHostAddress::LocalHost, static_cast<quint16>(bridge->serverSlot(0).localPort()));
    ASSERT_TRUE(waitUntil([&] { return bridge->ConnectedClients() == 1; }));

    pty.closeMaster(); // pulled
    ASSERT_TRUE(waitUntil([&] { return bridge->ComPortAway(); }, 2000));
    EXPECT_NE(console.log.find(" [COM Port]: " + stable
                  + " vanished; waiting for it to return, the network stays open\r\n"),
        std::string::npos)
        << console.log;
    EXPECT_EQ(bridge->State(), SessionState::Active);
    EXPECT_TRUE(console.messages.empty());
    // Nowhere to go: counted, not silently gone; every block while away adds to the count.
    for (const char *block : {"abc", "defgh"}) {
        client.write(block);
        ASSERT_TRUE(waitUntil([&] {
            return client.bytesToWrite() == 0 && ReadByTheProgram(client.socketDescriptor());
        }));
    }
    spin(3 * Bridge::kReopenCheckMs); // a few checks find nothing: the link leads nowhere
    EXPECT_TRUE(bridge->ComPortAway());

    PtyPair plugged; // the adapter again, under another tty name
    ASSERT_EQ(::unlink(stable.c_str()), 0);
    ASSERT_EQ(::symlink(plugged.device().c_str(), stable.c_str()), 0);
    ASSERT_TRUE(waitUntil([&] { return !bridge->ComPortAway(); }, 3000)) << console.log;
    EXPECT_NE(console.log.find(" [COM Port]: " + stable + " is back: reopened with 9600,N,8,1\r\n"),
        std::string::npos)
        << console.log;
    EXPECT_NE(console.log.find(
                  " [TCP -> COM]: 8 bytes discarded: they came while the COM port was away\r\n"),
        std::string::npos)
        << console.log;
    EXPECT_EQ(client.state(), QAbstractSocket::ConnectedState);
    EXPECT_EQ(bridge->ConnectedClients(), 1);

    client.write("down");
    EXPECT_EQ(plugged.readExactly(4), "down");
    plugged.write("up");
    ASSERT_TRUE(waitUntil([&] { return client.bytesAvailable() >= 2; }));
    EXPECT_EQ(client.readAll(), "up");
    deactivate();
    expectIdleAndClosed();
}

// A pseudo-terminal that vanished never comes back: the next program that asks for one gets its
// number. Whatever holds that number then is not opened, locked or read, whether the session
// names the number itself or a link to it; a link made anew is the device back (socat's link=
// when socat starts again).
class NumberHandedOnTest : public SessionFaultsTest, public testing::WithParamInterface<bool>
{
};

TEST_P(NumberHandedOnTest, AnotherTerminalUnderTheNumberIsNeverOpened)
{
    const bool byLink = GetParam();
    PseudoTerminal line(PseudoTerminal::Master::NonBlocking);
    if (!line.isPrivate())
        GTEST_SKIP() << "needs a devpts instance of its own (root): the system's numbers are "
                        "other programs' too";
    const std::string number = line.line();
    const std::string given = byLink ? line.device() : number;
    console.com.port = given;
    settings.Reopen = ReopenRule::Always;
    settings.IsBridging = true; // the device's comings and goings are logged in both modes
    setRole(NetworkMode::TcpServer);
    activate();
    QTcpSocket client;
    client.connectToHost(
        QHostAddress::LocalHost, static_cast<quint16>(bridge->serverSlot(0).localPort()));
    ASSERT_TRUE(waitUntil([&] { return bridge->ConnectedClients() == 1; }));

    line.hangUp();
    ASSERT_TRUE(waitUntil([&] { return bridge->ComPortAway(); }, 2000));
    line.openAnother(); // another program's terminal
    ASSERT_EQ(line.line(), number) << "the instance hands the free number out again";
    ASSERT_EQ(::write(line.master(), "stranger", 8), 8);

    const std::string told
        = " [COM Port]: " + given + " is now another device (pseudo-terminal " + number + " made ";
    ASSERT_TRUE(waitUntil([&] { return console.log.find(told) != std::string::npos; }, 3000))
        << console.log;
    EXPECT_NE(console.log.find("); still waiting for pseudo-terminal " + number + " made "),
        std::string::npos)
        << console.log;
    spin(3 * Bridge::kReopenCheckMs); // more checks: it stays another device
    EXPECT_TRUE(bridge->ComPortAway());
    EXPECT_EQ(lines(" is now another device "), 1) << "told once while it stays";
    EXPECT_EQ(QtSerialPort().presence(number), DevicePresence::Free) << "locked";
    int waiting = 0;
    ASSERT_EQ(::ioctl(line.slave(), FIONREAD, &waiting), 0);
    EXPECT_EQ(waiting, 8) << "the other program's bytes were read";
    EXPECT_EQ(client.bytesAvailable(), 0);
    EXPECT_EQ(bridge->ConnectedClients(), 1);
    if (!byLink)
        return; // a terminal's number never leads to it again

    // The link made anew, to a new terminal (under the same number, free again): the device.
    line.openAnother();
    line.relink();
    ASSERT_TRUE(waitUntil([&] { return !bridge->ComPortAway(); }, 3000)) << console.log;
    EXPECT_NE(console.log.find(" [COM Port]: " + given + " is back: reopened with 9600,N,8,1\r\n"),
        std::string::npos)
        << console.log;
    client.write("down");
    std::string got;
    ASSERT_TRUE(waitUntil([&] {
        char buf[16];
        const ssize_t n = ::read(line.master(), buf, sizeof buf);
        if (n > 0)
            got.append(buf, static_cast<std::size_t>(n));
        return got == "down";
    })) << got;
    // Gone again, and the same number handed on: the new terminal is the one waited for now.
    line.hangUp();
    ASSERT_TRUE(waitUntil([&] { return bridge->ComPortAway(); }, 2000));
    line.openAnother();
    ASSERT_TRUE(waitUntil([&] { return lines(" is now another device ") == 2; }, 4000))
        << console.log;
    EXPECT_TRUE(bridge->ComPortAway());
}

INSTANTIATE_TEST_SUITE_P(GivenAs, NumberHandedOnTest, testing::Bool(),
    [](const testing::TestParamInfo<bool> &info) { return info.param ? "ALink" : "TheNumber"; });

// What the device sent just before it vanished, still waiting for the packet gap, reaches the
// clients whether the session waits for the device to return or ends.
class VanishedTailTest : public SessionFaultsTest, public testing::WithParamInterface<bool>
{
};

TEST_P(VanishedTailTest, WhatTheDeviceSentBeforeItVanishedReachesTheClients)
{
    const bool reopen = GetParam();
    settings.Reopen = reopen ? ReopenRule::Always : ReopenRule::Never;
    settings.PacketGapMs = 300; // the bytes still wait for the gap when the device goes
    settings.IsBridging = false;
    settings.DataFormat = Ascii;
    setRole(NetworkMode::TcpServer);
    activate();
    QTcpSocket client;
    client.connectToHost(
        QHostAddress::LocalHost, static_cast<quint16>(bridge->serverSlot(0).localPort()));
    ASSERT_TRUE(waitUntil([&] { return bridge->ConnectedClients() == 1; }));

    pty.write("tail");
    ASSERT_TRUE(waitUntil([&] { return console.leds[LedRx]; })); // read; the gap has not passed
    pty.closeMaster();
    EXPECT_EQ(ReadAtLeast(client, 4), "tail") << console.log;
    if (reopen) {
        EXPECT_TRUE(bridge->ComPortAway());
        EXPECT_EQ(bridge->State(), SessionState::Active);
    } else {
        ASSERT_TRUE(waitUntil([&] { return bridge->State() == SessionState::Idle; }));
        ASSERT_EQ(console.messages.size(), 1u);
        EXPECT_EQ(console.messages[0].text, "COM port disconnected, please reconnect.");
    }
    EXPECT_NE(console.log.find(" [COM -> TCP]: tail\r\n"), std::string::npos) << console.log;
}

INSTANTIATE_TEST_SUITE_P(ReopenOnAndOff, VanishedTailTest, testing::Bool(),
    [](const testing::TestParamInfo<bool> &info) {
        return info.param ? "WaitingForTheDevice" : "EndingTheSession";
    });

TEST_F(SessionFaultsTest, WhatAClientSendsDuringTheCloseDelayNeverReachesTheLine)
{
    settings.IsBridging = true;
    setRole(NetworkMode::TcpServer);
    activate();
    const int client = connectTo(bridge->serverSlot(0).localPort());
    ASSERT_GE(client, 0);
    ASSERT_TRUE(waitUntil([&] { return bridge->ConnectedClients() == 1; }));

    // Nobody reads the far end: the line fills and the port holds the rest, well below the bound
    // that would hold the network back.
    const std::string piece(8 * 1024, 'x');
    std::size_t taken = 0;
    while (bridge->serialPort().bytesToWrite() == 0) {
        ASSERT_LT(taken, std::size_t {Bridge::kMaxSerialBacklog / 2}) << "the line takes it all";
        ASSERT_EQ(
            ::send(client, piece.data(), piece.size(), 0), static_cast<ssize_t>(piece.size()));
        taken += piece.size();
        ASSERT_TRUE(waitUntil([&] { return ReadByTheProgram(client); }));
    }
    ASSERT_FALSE(bridge->NetworkInputPaused());

    bridge->ActivateOrDeactivate(console.request(settings)); // the port drains in the close delay
    ASSERT_EQ(bridge->State(), SessionState::Closing);
    ASSERT_TRUE(bridge->serialPort().portOpen());
    ::send(client, "late", 4, MSG_NOSIGNAL);
    ASSERT_TRUE(waitUntil([&] { return ReadByTheProgram(client); }));
    ASSERT_EQ(bridge->State(), SessionState::Closing) << "the close delay ended meanwhile";

    std::string line;
    ASSERT_TRUE(waitUntil([&] {
        line += pty.readAvailable();
        return bridge->State() == SessionState::Idle;
    }));
    line += pty.readAvailable();
    EXPECT_EQ(line.size(), taken);
    EXPECT_EQ(line.find("late"), std::string::npos);
    ::close(client);
}
