// SPDX-License-Identifier: MIT
// The TCP server speaking RFC 2217 (Telnet Com Port Control): against pyserial's rfc2217://
// client on a pseudo-terminal, and byte for byte against clients of the test's own with the
// fake serial port, whose modem lines the test drives.
#include "bridge/fake_serial_port.h"
#include "bridge/framing/telnet.h"
#include "bridge/rfc2217_fixture.h"
#include "bridge/serial/any_serial_port.h"
#include "bridge/session_fixture.h"
#include "support/bytes.h"
#include "support/socket_read.h"

#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <termios.h>

using namespace velmaro;
using namespace velmaro::telnet;

namespace {

// pyserial's client in a process of its own, one command per line.
class PySerial
{
public:
    // Runs the client script with the server URL, baud, data bits, parity and stop bits as
    // arguments, parity always "N". It then blocks for the first line, which the tests read as the
    // open result: "open", or text containing "rejected".
    PySerial(quint16 port, const char *baud, const char *bytesize = "8", const char *stopbits = "1")
    {
        process_.start("/usr/bin/python3",
            {VELMARO_RFC2217_CLIENT, QString("rfc2217://127.0.0.1:%1").arg(port), baud, bytesize,
                "N", stopbits});
        greeting_ = line();
    }
    // Closing stdin gives the line-by-line script an end of input. A script still running after 3
    // s is killed, and the last wait lets the killed process finish.
    ~PySerial()
    {
        process_.closeWriteChannel();
        if (!process_.waitForFinished(3000))
            process_.kill();
        process_.waitForFinished(1000);
    }
    const std::string &greeting() const { return greeting_; }
    // One command in, one line out. If an answer goes missing, every later answer is paired with
    // the wrong command.
    std::string ask(const std::string &command)
    {
        process_.write((command + "\n").c_str());
        return line();
    }

private:
    // Waits up to 15 s for a whole line or for the process to end. The two markers it can return
    // never match an expected answer, so a dead or silent script fails the check and shows why.
    std::string line()
    {
        if (!waitUntil(
                [&] { return process_.canReadLine() || process_.state() == QProcess::NotRunning; },
                15000))
            return "(no answer)";
        // The process ended without a whole line pending, so its stderr is reported in place of an
        // answer.
        if (!process_.canReadLine())
            return "(ended: " + process_.readAllStandardError().toStdString() + ")";
        return process_.readLine().trimmed().toStdString();
    }

    QProcess process_;
    std::string greeting_;
};

// The bridge runs as a TCP server with RFC 2217 on and bridging off, and the fixture's
// pseudo-terminal serves as its COM port.
class Rfc2217PtyTest : public SessionFixture
{
protected:
    // QProcess::execute returns the interpreter's exit status, which is nonzero when the import
    // fails. Either missing piece skips the test rather than failing it.
    void SetUp() override
    {
        if (!QFile::exists("/usr/bin/python3")
            || QProcess::execute("/usr/bin/python3", {"-c", "import serial.rfc2217"}) != 0)
            GTEST_SKIP() << "needs python3-serial";
        setRole(NetworkMode::TcpServer);
        settings.Rfc2217 = true;
        settings.IsBridging = false;
        // With "0" the system picks a free port, and the bound port is read back from the first
        // server slot after activation.
        settings.LocalPort = "0";
        activate();
        port = static_cast<quint16>(bridge->serverSlot(0).localPort());
    }

    // Reads the slave side's termios, so checks see what the pseudo-terminal really holds rather
    // than what the bridge reports. On failure it records the error and returns a zeroed struct.
    termios line()
    {
        termios t {};
        EXPECT_EQ(tcgetattr(pty.slaveFd(), &t), 0);
        return t;
    }
    speed_t speed()
    {
        const termios t = line();
        return cfgetospeed(&t);
    }

    quint16 port = 0;
};

} // namespace

// PySerial asks for 19200 baud, 8 data bits and 2 stop bits, and the checks read the slave's
// termios. The logged settings show 1 stop bit because the baud rate is set while the stop bits
// are still the default, so that log line is the earlier of the two.
TEST_F(Rfc2217PtyTest, PySerialSetsTheLineAndKeepsEveryByteWhole)
{
    PySerial client(port, "19200", "8", "2");
    ASSERT_EQ(client.greeting(), "open");
    EXPECT_EQ(speed(), static_cast<speed_t>(B19200));
    EXPECT_TRUE(line().c_cflag & CSTOPB);
    EXPECT_NE(console.log.find(
                  "RFC 2217]: Set baud rate: COM Port Settings: 19200,N,8,1 Handshaking: None"),
        std::string::npos)
        << console.log;

    // 0xFF both ways: doubled on the wire, once on the line and once at the client.
    EXPECT_EQ(client.ask("write ff0041ffff"), "ok");
    // Bytes are gathered across reads because the pseudo-terminal may deliver them in pieces.
    // Gathering stops at five, the length written.
    std::string onLine;
    ASSERT_TRUE(waitUntil([&] {
        onLine += pty.readAvailable();
        return onLine.size() >= 5;
    }));
    // Each 0xFF reaches the line once: the client's doubling on the wire is undone by the server.
    EXPECT_EQ(HexOf(onLine), "ff0041ffff");
    pty.write(Bytes({0xFF, 0x42, 0xFF, 0xFF, 0x00}));
    // Going the other way, the server doubles each 0xFF and pyserial halves it again, so the
    // client reads the original five bytes.
    EXPECT_EQ(client.ask("read 5"), "ff42ffff00");

    // Changes during the session: the port follows, and the status bar's settings panel too.
    EXPECT_EQ(client.ask("baud 115200"), "ok");
    // The client's "ok" can come before the port is reconfigured, so the line's speed is polled.
    ASSERT_TRUE(waitUntil([&] { return speed() == static_cast<speed_t>(B115200); }));
    // The panel keeps the 2 stop bits asked for at opening alongside the new baud rate.
    EXPECT_EQ(console.lineSettingsPanel, "115200,N,8,2 None");
    EXPECT_EQ(client.ask("stopbits 1"), "ok");
    ASSERT_TRUE(waitUntil([&] { return !(line().c_cflag & CSTOPB); }));
    EXPECT_EQ(client.ask("dtr 1"), "ok");
    EXPECT_EQ(client.ask("rts 1"), "ok");
    // DTR and RTS are checked on the bridge's serial port object, since the termios flags carry no
    // output lines.
    ASSERT_TRUE(waitUntil(
        [&] { return bridge->serialPort().dtrEnable() && bridge->serialPort().rtsEnable(); }));
    EXPECT_EQ(client.ask("modem"), "0 0 0 0"); // a pseudo-terminal's inputs read as released
}

TEST_F(Rfc2217PtyTest, ASettingThePortRefusesIsAnsweredWithWhatItKept)
{
    // A pseudo-terminal takes only 8 data bits: pyserial hears 8 back and says so.
    PySerial client(port, "9600", "7");
    // pyserial asked for 7 data bits, heard 8 back and reports a rejection in its greeting.
    EXPECT_NE(client.greeting().find("rejected"), std::string::npos) << client.greeting();
    EXPECT_NE(console.log.find("RFC 2217]: The COM port refused the data bits of 9600,N,7,1"),
        std::string::npos)
        << console.log;
    // The port keeps 8 data bits and takes the rest as asked, so the refused field alone stays
    // unchanged.
    EXPECT_EQ(bridge->serialPort().settings(), "9600,N,8,1");
}

namespace {

// The bridge on the fake serial port, with Telnet clients of the test's own.
class Rfc2217FakeTest : public Rfc2217Fixture
{
protected:
    void SetUp() override { start(); }

    // Sends a Com Port command and returns the answer of the given length.
    std::string exchange(
        QTcpSocket &s, rfc2217::Code code, const std::string &value, std::size_t answer)
    {
        // The reply length comes from a ServerMessage built by the caller, so the read stops at
        // one reply's worth.
        s.write(QByteArray::fromStdString(rfc2217::ClientMessage(code, value)));
        return ReadAtLeast(s, answer);
    }
};

} // namespace

// All cases share one client and one fake port and run in order, so each expected settings string
// builds on the one before. For example, 9600,N,7,1 becomes 9600,E,7,1 with parity, then
// 9600,E,7,2 with stop bits, then 38400,E,7,2 with the baud rate. Reordering the cases breaks
// them.
TEST_F(Rfc2217FakeTest, EachComPortCommandIsDoneAndAnswered)
{
    auto c = join();
    using namespace rfc2217;
    struct Case
    {
        const char *what;
        Code code;
        std::string value;
        std::string answer; // the value of the server's reply
        // Checked right after the reply arrives, against the fake port's state.
        std::function<bool()> done;
    };
    // The baud query (value 0) answers with the 38400 already set and changes nothing. Data size 9
    // is answered with the 7 the port keeps. The RTS query answers RtsOn only because the case
    // before it turned RTS on.
    const Case cases[] = {
        {"data size 7", SetDataSize, Bytes({7}), Bytes({7}),
            [&] { return fake->settings() == "9600,N,7,1"; }},
        {"even parity", SetParity, Bytes({3}), Bytes({3}),
            [&] { return fake->settings() == "9600,E,7,1"; }},
        {"two stop bits", SetStopSize, Bytes({2}), Bytes({2}),
            [&] { return fake->settings() == "9600,E,7,2"; }},
        {"baud 38400", SetBaudRate, BaudValue(38400), BaudValue(38400),
            [&] { return fake->settings() == "38400,E,7,2"; }},
        {"baud query", SetBaudRate, BaudValue(0), BaudValue(38400),
            [&] { return fake->settings() == "38400,E,7,2"; }},
        {"data size 9 is kept at 7", SetDataSize, Bytes({9}), Bytes({7}),
            [&] { return fake->settings() == "38400,E,7,2"; }},
        {"DTR on", SetControl, Bytes({DtrOn}), Bytes({DtrOn}), [&] { return fake->dtrEnable(); }},
        {"RTS on", SetControl, Bytes({RtsOn}), Bytes({RtsOn}), [&] { return fake->rtsEnable(); }},
        {"RTS query", SetControl, Bytes({QueryRts}), Bytes({RtsOn}),
            [&] { return fake->rtsEnable(); }},
        {"break on", SetControl, Bytes({BreakOn}), Bytes({BreakOn}), [&] { return fake->breakOn; }},
        {"break off", SetControl, Bytes({BreakOff}), Bytes({BreakOff}),
            [&] { return !fake->breakOn; }},
        {"hardware flow control", SetControl, Bytes({FlowHardware}), Bytes({FlowHardware}),
            [] { return true; }},
        {"purge both", PurgeData, Bytes({3}), Bytes({3}),
            [&] { return fake->purgedReceived == 1 && fake->purgedUnsent == 1; }},
        {"modem mask", SetModemStateMask, Bytes({0x30}), Bytes({0x30}), [] { return true; }},
        {"line mask", SetLineStateMask, Bytes({0}), Bytes({0}), [] { return true; }},
    };
    for (const Case &k : cases) {
        const std::string reply = ServerMessage(k.code, k.answer);
        // Hex comparison makes a mismatch readable byte by byte. The case name says which command
        // failed.
        EXPECT_EQ(HexOf(exchange(*c, k.code, k.value, reply.size())), HexOf(reply)) << k.what;
        EXPECT_TRUE(k.done()) << k.what << ": " << fake->settings();
    }
    // The settings in this log line are those in force when the 38400 was applied, after the
    // parity and stop bit cases.
    EXPECT_NE(console.log.find(
                  "RFC 2217]: Set baud rate: COM Port Settings: 38400,E,7,2 Handshaking: None"),
        std::string::npos)
        << console.log;

    // The signature: who we are.
    c->write(QByteArray::fromStdString(ClientMessage(Signature, "")));
    // The reply starts IAC SB COM-PORT with the signature reply code, then the name. Only this
    // prefix is compared; what follows the name is not checked.
    const std::string head = Bytes({255, kSb, kComPort, 100}) + "Velmaro ";
    EXPECT_EQ(ReadAtLeast(*c, head.size()).substr(0, head.size()), head);
}

// A's change is answered to A and also told to B, and then the reverse, so each client hears both
// changes.
TEST_F(Rfc2217FakeTest, TheLastChangeWinsAndEveryClientHearsIt)
{
    using namespace rfc2217;
    auto a = join();
    auto b = join();
    const std::string news = ServerMessage(SetBaudRate, BaudValue(57600));
    EXPECT_EQ(HexOf(exchange(*a, SetBaudRate, BaudValue(57600), news.size())), HexOf(news));
    EXPECT_EQ(HexOf(ReadAtLeast(*b, news.size())), HexOf(news));
    const std::string later = ServerMessage(SetBaudRate, BaudValue(1200));
    EXPECT_EQ(HexOf(exchange(*b, SetBaudRate, BaudValue(1200), later.size())), HexOf(later));
    EXPECT_EQ(HexOf(ReadAtLeast(*a, later.size())), HexOf(later));
    // The port holds the later of the two rates.
    EXPECT_EQ(fake->settings(), "1200,N,8,1");
}

TEST_F(Rfc2217FakeTest, ModemLinesAreAnnouncedThroughEachClientsMask)
{
    using namespace rfc2217;
    // "all" keeps its default mask, while "dsrOnly" limits itself to DSR and its delta bit.
    auto all = join();
    auto dsrOnly = join();
    const std::string maskSet = ServerMessage(SetModemStateMask, Bytes({Dsr | DeltaDsr}));
    EXPECT_EQ(HexOf(exchange(*dsrOnly, SetModemStateMask, Bytes({Dsr | DeltaDsr}), maskSet.size())),
        HexOf(maskSet));

    // The CTS change reaches "all" with its delta bit. No CTS bit is in dsrOnly's mask, so the
    // test reads nothing from it here.
    fake->setCts(true);
    const std::string cts = ServerMessage(NotifyModemState, Bytes({Cts | DeltaCts}));
    EXPECT_EQ(HexOf(ReadAtLeast(*all, cts.size())), HexOf(cts));
    fake->setDsr(true);
    // CTS is still held, so it stays in the byte without its delta, and the DSR change adds Dsr
    // and DeltaDsr.
    const std::string dsr = ServerMessage(NotifyModemState, Bytes({Cts | Dsr | DeltaDsr}));
    EXPECT_EQ(HexOf(ReadAtLeast(*all, dsr.size())), HexOf(dsr));
    // The masked client heard the DSR change alone.
    const std::string dsrMasked = ServerMessage(NotifyModemState, Bytes({Dsr | DeltaDsr}));
    EXPECT_EQ(HexOf(ReadAtLeast(*dsrOnly, dsrMasked.size())), HexOf(dsrMasked));
    // The ring notice carries the current levels, CTS and DSR, with TrailingRing and no delta
    // bits.
    fake->ring();
    const std::string ring = ServerMessage(NotifyModemState, Bytes({Cts | Dsr | TrailingRing}));
    EXPECT_EQ(HexOf(ReadAtLeast(*all, ring.size())), HexOf(ring));
    // A poll answers with the levels now.
    const std::string poll = ServerMessage(NotifyModemState, Bytes({Dsr}));
    // An empty NotifyModemState is a poll. The expected reply carries Dsr alone although CTS is
    // still held, so the answer is shaped by this client's mask.
    EXPECT_EQ(HexOf(exchange(*dsrOnly, NotifyModemState, "", poll.size())), HexOf(poll));
}

TEST_F(Rfc2217FakeTest, SuspendedDataWaitsForResumeAndTelnetCommandsNeverReachTheLine)
{
    using namespace rfc2217;
    auto c = join();
    // One write carries the suspend, then "A", an escaped 0xFF, DO BINARY, "B", a NOP and WILL 1.
    // This mixes data with Telnet commands that must be taken out of the stream.
    c->write(QByteArray::fromStdString(ClientMessage(FlowControlSuspend, "") + "A"
        + Bytes({255, 255}) + Command(kDo, kBinary) + "B" + Bytes({255, 241}) // NOP
        + Command(kWill, 1) // echo: refused
        ));
    // Only "A", one 0xFF and "B" reach the line. The escaped IAC is undoubled and each command is
    // consumed.
    ASSERT_TRUE(waitUntil([&] {
        return fake->written
            == "A\xff"
               "B";
    })) << HexOf(fake->written);

    // Suspended, the client is sent nothing, data nor commands; resumed, all of it in order.
    fake->receive(Bytes({0x10, 0xFF}));
    // The log line shows the bridge has read the device's bytes. Only after it is the client's
    // empty buffer proof that sending was held back.
    ASSERT_TRUE(
        waitUntil([&] { return console.log.find("[COM -> TCP]: 10 FF") != std::string::npos; }));
    EXPECT_EQ(c->readAll().size(), 0);
    c->write(QByteArray::fromStdString(ClientMessage(FlowControlResume, "")));
    // After the resume, the deferred refusal of WILL 1 comes first and then the device data, with
    // its 0xFF doubled on the wire.
    const std::string expected = Command(kDont, 1) + Bytes({0x10, 0xFF, 0xFF});
    EXPECT_EQ(HexOf(ReadAtLeast(*c, expected.size())), HexOf(expected));
}

TEST_F(Rfc2217FakeTest, ASuspendedClientHeldPastItsBoundIsClosedTheOthersKeepTheirData)
{
    using namespace rfc2217;
    auto suspended = join();
    auto reader = join();
    // Both commands go in one write. The signature's log line shows the bridge has read the
    // suspend ahead of it before the device starts sending.
    suspended->write(QByteArray::fromStdString(
        ClientMessage(FlowControlSuspend, "") + ClientMessage(Signature, "suspended")));
    ASSERT_TRUE(waitUntil(
        [&] { return console.log.find("Client signature: suspended") != std::string::npos; }));

    // The device sends on; the fake line cannot be held back. The suspended client is held all
    // of it, up to its bound (1 MiB); the reader takes each piece before the next comes.
    const std::string piece(64 * 1024, 'd');
    const auto bound = static_cast<std::size_t>(Bridge::kMaxClientBacklog);
    std::string received;
    // sent counts the bytes pushed so far. The loop runs while sent is at most bound plus one
    // piece, so its last pass goes one piece past the bound. With a 1 MiB bound and 64 KiB pieces,
    // that is 17 pieces and 1088 KiB in all.
    for (std::size_t sent = piece.size(); sent <= bound + piece.size(); sent += piece.size()) {
        fake->receive(piece);
        // The reader drains each piece before the next one, so only the suspended client builds up
        // a backlog.
        ASSERT_TRUE(waitUntil([&] {
            received += reader->readAll().toStdString();
            return received.size() >= sent;
        })) << received.size()
            << " of " << sent;
        // Up to the bound both clients must stay connected. Only the piece that goes past it may
        // close the suspended one.
        if (sent <= bound) {
            ASSERT_EQ(bridge->ConnectedClients(), 2) << "closed with " << sent << " bytes held";
        }
    }
    EXPECT_TRUE(waitUntil([&] { return suspended->state() == QAbstractSocket::UnconnectedState; }));
    EXPECT_EQ(bridge->ConnectedClients(), 1);
    EXPECT_NE(console.log.find(" too slow, connection closed ("), std::string::npos) << console.log;
    // The reader got every piece, including the one that overflowed the other client.
    EXPECT_EQ(received, std::string(bound + piece.size(), 'd'));
    // Nothing reached the suspended client before it was closed.
    EXPECT_EQ(suspended->readAll().size(), 0) << "a suspended client was sent data";
}

TEST_F(Rfc2217FakeTest, PySerialHearsTheModemLines)
{
    if (QProcess::execute("/usr/bin/python3", {"-c", "import serial.rfc2217"}) != 0)
        GTEST_SKIP() << "needs python3-serial";
    PySerial client(static_cast<quint16>(bridge->serverSlot(0).localPort()), "9600");
    ASSERT_EQ(client.greeting(), "open");
    // Going by the later answers, CTS is the first column, DSR the second and DCD the third.
    EXPECT_EQ(client.ask("modem"), "0 0 0 0");
    fake->setCts(true);
    fake->setDcd(true);
    std::string answer;
    // Notifications arrive asynchronously, so the modem state is asked again until it matches.
    // Each ask is a full round trip through the script.
    EXPECT_TRUE(waitUntil([&] { return (answer = client.ask("modem")) == "1 0 1 0"; }, 5000))
        << answer;
    fake->setCts(false);
    fake->setDsr(true);
    EXPECT_TRUE(waitUntil([&] { return (answer = client.ask("modem")) == "0 1 1 0"; }, 5000))
        << answer;
    EXPECT_EQ(client.ask("break"), "ok");
    EXPECT_FALSE(fake->breakOn); // on, then off after 0.1 s
    EXPECT_NE(console.log.find("RFC 2217]: Break on"), std::string::npos);
}

TEST_F(Rfc2217FakeTest, TelnetsOwnBreakMakesATimedBreakOnTheLine)
{
    // IAC BRK between data (gensio's clients send a break that way): the line breaks for the
    // program's timed-break length, then not; the data on both sides of it reaches the line.
    auto c = join();
    // The Telnet break sits between two data bytes, in the same write.
    c->write(QByteArray::fromStdString("A" + Bytes({kIac, kBrk}) + "B"));
    ASSERT_TRUE(waitUntil([&] { return fake->breaks.size() >= 2; })) << console.log;
    // breaks records each transition of the break state: on, then off.
    EXPECT_EQ(fake->breaks, (std::vector<bool> {true, false}));
    EXPECT_FALSE(fake->breakOn);
    // The data on both sides of the break reaches the line in order, with no bytes from the
    // command.
    EXPECT_EQ(fake->written, "AB");
    EXPECT_NE(console.log.find("RFC 2217]: Break of 250 ms\r\n"), std::string::npos) << console.log;
}

namespace {

// The bridge on a pseudo-terminal speaking RFC 2217 in Bridging mode, and a Telnet client of the
// test's own on a real socket.
class Rfc2217PtyLineTest : public SessionFixture
{
protected:
    // No activation here: each case sets its own data bits and activates a fresh bridge.
    void SetUp() override
    {
        setRole(NetworkMode::TcpServer);
        settings.Rfc2217 = true;
        settings.IsBridging = true; // what a client does to the line is logged in both modes
        settings.LocalPort = "0";
    }
};

} // namespace

TEST_F(Rfc2217PtyLineTest, EachSettingIsAnsweredWithWhatThePortHolds)
{
    // A pseudo-terminal takes 5 data bits without a word and keeps 8; it refuses parity; it holds
    // stop bits, any baud rate and flow control as asked. The client hears what it holds.
    using namespace rfc2217;
    struct Case
    {
        const char *what;
        const char *dataBits; // at activation
        Code code;
        std::string value;
        std::string answer; // the value of the server's reply
        const char *logged; // the start of the log line's body, or nullptr
        std::function<bool(const termios &)> held;
    };
    // The pseudo-terminal keeps 8 data bits whatever is asked, so both data size cases check for
    // CS8.
    const auto eightBits = [](const termios &t) { return (t.c_cflag & CSIZE) == CS8; };
    // The second case activates with 5 data bits and then queries (value 0). It hears 8, and
    // nothing is logged because the port already holds 8. The parity case is answered with 1, the
    // no-parity the port kept. The baud case only checks that the speed moved off 9600.
    const Case cases[] = {
        {"5 data bits", "8", SetDataSize, Bytes({5}), Bytes({8}),
            "The COM port did not take the data bits of 9600,N,5,1: COM Port Settings: "
            "9600,N,8,1 Handshaking: None",
            eightBits},
        {"the data bits asked at activation", "5", SetDataSize, Bytes({0}), Bytes({8}), nullptr,
            eightBits},
        {"even parity", "8", SetParity, Bytes({3}), Bytes({1}),
            "The COM port refused the parity of 9600,E,8,1: ",
            [](const termios &t) { return !(t.c_cflag & PARENB); }},
        {"two stop bits", "8", SetStopSize, Bytes({2}), Bytes({2}),
            "Set stop bits: COM Port Settings: 9600,N,8,2 Handshaking: None",
            [](const termios &t) { return (t.c_cflag & CSTOPB) != 0; }},
        {"a baud rate outside the classic table", "8", SetBaudRate, BaudValue(14400),
            BaudValue(14400), "Set baud rate: COM Port Settings: 14400,N,8,1 Handshaking: None",
            [](const termios &t) { return cfgetospeed(&t) != B9600; }},
        {"hardware flow control", "8", SetControl, Bytes({FlowHardware}), Bytes({FlowHardware}),
            "Set flow control: COM Port Settings: 9600,N,8,1 Handshaking: RTS/CTS",
            [](const termios &t) { return (t.c_cflag & CRTSCTS) != 0; }},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        // Taken at the activation below, which is why the value changes per case before
        // activate().
        console.com.dataBits = k.dataBits;
        // Cleared so the log search sees only this case's lines.
        console.log.clear();
        activate();
        auto client = JoinRfc2217(static_cast<quint16>(bridge->serverSlot(0).localPort()));
        client->write(QByteArray::fromStdString(ClientMessage(k.code, k.value)));
        const std::string reply = ServerMessage(k.code, k.answer);
        EXPECT_EQ(HexOf(ReadAtLeast(*client, reply.size())), HexOf(reply));
        if (k.logged) {
            EXPECT_NE(console.log.find(std::string("RFC 2217]: ") + k.logged), std::string::npos)
                << console.log;
        }
        termios t {};
        ASSERT_EQ(tcgetattr(pty.slaveFd(), &t), 0);
        EXPECT_TRUE(k.held(t));
        // The client is dropped before deactivation, so the next case's bridge starts with no
        // client left over.
        client.reset();
        deactivate();
    }
}

namespace {

// A bridge whose COM port is a remote one: "rfc2217://127.0.0.1:PORT", in the TCP server role.
struct RemoteBridge
{
    explicit RemoteBridge(quint16 serverPort, const char *baud = "19200")
    {
        ParseSettingsText(DefaultSettingsText(), settings);
        settings.IsServer = true;
        settings.UseUdp = false;
        settings.IsBridging = false;
        settings.LocalPort = "0";
        console.com.port = "rfc2217://127.0.0.1:" + std::to_string(serverPort);
        console.com.baud = baud;
        bridge = std::make_unique<Bridge>(settings, console, std::make_unique<AnySerialPort>());
        bridge->setView(&console);
        bridge->Initialise();
        // The bridge starts inactive, so this toggle activates it, and its caption turns to
        // "De-activate".
        bridge->ActivateOrDeactivate(console.request(settings));
    }
    // A client of this bridge's own TCP server.
    std::unique_ptr<QTcpSocket> client()
    {
        auto s = std::make_unique<QTcpSocket>();
        s->connectToHost(
            QHostAddress::LocalHost, static_cast<quint16>(bridge->serverSlot(0).localPort()));
        EXPECT_TRUE(s->waitForConnected(2000));
        EXPECT_TRUE(waitUntil([&] { return bridge->ConnectedClients() == 1; }));
        return s;
    }

    Settings settings;
    RecordingConsole console;
    std::unique_ptr<Bridge> bridge;
};

} // namespace

// Velmaro as the client of a remote port: through another Velmaro's RFC 2217 server to a
// pseudo-terminal, data both ways with 0xFF and the baud rate reaching the far line.
TEST_F(Rfc2217PtyTest, ARemotePortThroughVelmarosOwnServer)
{
    // "near" connects to the fixture's RFC 2217 server, and its baud setting must arrive on the
    // far pseudo-terminal.
    RemoteBridge near(port, "19200");
    // When activation fails, the first message printed says why.
    ASSERT_EQ(near.console.caption, "De-activate")
        << (near.console.messages.empty() ? "" : near.console.messages[0].text);
    ASSERT_TRUE(waitUntil([&] { return speed() == static_cast<speed_t>(B19200); }));
    auto c = near.client();
    c->write(QByteArray::fromStdString(Bytes({0xFF, 0x01, 0x41, 0xFF})));
    std::string onLine;
    ASSERT_TRUE(waitUntil([&] {
        onLine += pty.readAvailable();
        return onLine.size() >= 4;
    }));
    // The 0xFF bytes are doubled by near's port on the wire and undoubled by the server, so each
    // reaches the line once.
    EXPECT_EQ(HexOf(onLine), "ff0141ff");
    pty.write(Bytes({0x42, 0xFF, 0xFF, 0x43}));
    EXPECT_EQ(HexOf(ReadAtLeast(*c, 4)), "42ffff43");
}

TEST_F(Rfc2217FakeTest, ARemotePortHearsTheModemLinesAndDrivesTheOutputs)
{
    RemoteBridge near(static_cast<quint16>(bridge->serverSlot(0).localPort()), "9600");
    ASSERT_EQ(near.console.caption, "De-activate");
    SerialPort &remote = near.bridge->serialPort();
    // Either sign shows the fake server has taken the near side's opening settings before the
    // lines are driven.
    ASSERT_TRUE(waitUntil([&] {
        return console.log.find("Set baud rate") != std::string::npos
            || fake->settings() == "9600,N,8,1";
    }));
    fake->setCts(true);
    fake->setDcd(true);
    // The near port's status lines follow the fake port's through the server's notifications. DSR
    // is checked to stay off because only CTS and DCD were raised.
    EXPECT_TRUE(waitUntil(
        [&] { return remote.ctsHolding() && remote.cdHolding() && !remote.dsrHolding(); }));
    fake->setCts(false);
    EXPECT_TRUE(waitUntil([&] { return !remote.ctsHolding(); }));
    // The outputs go the other way: the near port sets them and the fake port's lines follow.
    remote.setDTREnable(true);
    remote.setRTSEnable(true);
    EXPECT_TRUE(waitUntil([&] { return fake->dtrEnable() && fake->rtsEnable(); }));
    remote.setBreak(true);
    EXPECT_TRUE(waitUntil([&] { return fake->breakOn; }));
    // A whole settings string reaches the far port, each field carried by its own Com Port
    // command.
    remote.setSettings("4800,E,7,2");
    EXPECT_TRUE(waitUntil([&] { return fake->settings() == "4800,E,7,2"; })) << fake->settings();
}

TEST(Rfc2217Client, AServerThatIsNotThereIsAVanishedDevice)
{
    // Listening and closing again yields a local port that nothing accepts on.
    QTcpServer probe; // a port nobody listens on
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    const quint16 closed = probe.serverPort();
    probe.close();
    RemoteBridge near(closed);
    // The failed connection counts as a vanished device: the bridge deactivates and tells the user
    // to reconnect.
    EXPECT_TRUE(waitUntil([&] { return near.console.caption == "Activate"; }, 5000))
        << near.console.log;
    ASSERT_FALSE(near.console.messages.empty());
    EXPECT_EQ(near.console.messages.back().text, "COM port disconnected, please reconnect.");

    AnySerialPort port;
    // A name with no host:port cannot be opened, and the open throws SerialError.
    port.setCommPort("rfc2217://no-port-here");
    EXPECT_THROW(port.setPortOpen(true), SerialError);
}

// Against ser2net's RFC 2217 accepter on a pseudo-terminal.
TEST_F(SessionFixture, ARemotePortOnSer2net)
{
    if (!QFile::exists("/usr/sbin/ser2net"))
        GTEST_SKIP() << "needs ser2net";
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    const quint16 port = probe.serverPort();
    probe.close();
    QTemporaryDir dir;
    QFile config(dir.filePath("ser2net.yaml"));
    ASSERT_TRUE(config.open(QIODevice::WriteOnly));
    // ser2net is given a Telnet RFC 2217 accepter on the free port and a connector to the
    // pseudo-terminal at 9600n81.
    config.write(QString("connection: &remote\n  accepter: telnet(rfc2217),tcp,127.0.0.1,%1\n"
                         "  connector: serialdev,%2,9600n81,local\n")
                     .arg(port)
                     .arg(QString::fromStdString(pty.device()))
                     .toUtf8());
    config.close();
    QProcess ser2net;
    ser2net.start(
        "/usr/sbin/ser2net", {"-n", "-d", "-c", config.fileName(), "-P", dir.filePath("pid")});
    ASSERT_TRUE(ser2net.waitForStarted());
    // Polled with a fresh socket and a 100 ms connect timeout on each try, until ser2net accepts.
    // On timeout, ser2net's output is shown.
    ASSERT_TRUE(waitUntil([&] {
        QTcpSocket s;
        s.connectToHost(QHostAddress::LocalHost, port);
        return s.waitForConnected(100);
    })) << ser2net.readAll().toStdString();

    RemoteBridge near(port, "38400");
    ASSERT_EQ(near.console.caption, "De-activate");
    termios t {};
    // The 38400 asked by the near bridge must reach the pseudo-terminal through ser2net.
    EXPECT_TRUE(waitUntil([&] {
        tcgetattr(pty.slaveFd(), &t);
        return cfgetospeed(&t) == static_cast<speed_t>(B38400);
    })) << cfgetospeed(&t);
    auto c = near.client();
    c->write(QByteArray::fromStdString(Bytes({0x10, 0xFF, 0x20})));
    std::string onLine;
    ASSERT_TRUE(waitUntil([&] {
        onLine += pty.readAvailable();
        return onLine.size() >= 3;
    }));
    // The 0xFF is doubled by the near side and undoubled by ser2net, so the line sees it once.
    EXPECT_EQ(HexOf(onLine), "10ff20");
    pty.write(Bytes({0xFF, 0x30}));
    EXPECT_EQ(HexOf(ReadAtLeast(*c, 2)), "ff30");
    // Toggles the near bridge off before ser2net is stopped.
    near.bridge->ActivateOrDeactivate(console.request(settings));
    ser2net.terminate();
    ser2net.waitForFinished(3000);
}

// With reopen on (as in the service programs), a remote port whose server goes away is waited
// for, and taken up again once the server is back.
TEST_F(Rfc2217FakeTest, ARemotePortComesBackWithItsServer)
{
    const quint16 serverPort = static_cast<quint16>(bridge->serverSlot(0).localPort());
    RemoteBridge near(serverPort, "9600");
    ASSERT_EQ(near.console.caption, "De-activate");
    near.settings.Reopen = ReopenRule::Always;
    // Both ends must agree the connection is up before the server goes away.
    ASSERT_TRUE(waitUntil(
        [&] { return near.bridge->serialPort().ready() && bridge->ConnectedClients() == 1; }));

    console.port = std::to_string(serverPort); // the same port when it starts again
    // Toggling deactivates the server, which takes the near bridge's COM port from under it.
    bridge->ActivateOrDeactivate(console.request(settings));
    ASSERT_TRUE(waitUntil([&] { return console.caption == "Activate"; }, 5000));
    // With reopen set, the near bridge logs that it is waiting rather than deactivating.
    ASSERT_TRUE(waitUntil(
        [&] { return near.console.log.find("vanished; waiting") != std::string::npos; }, 5000))
        << near.console.log;
    EXPECT_EQ(near.console.caption, "De-activate"); // the network side stays

    // The second toggle starts the server again on the same port.
    bridge->ActivateOrDeactivate(console.request(settings));
    ASSERT_EQ(console.caption, "De-activate");
    EXPECT_TRUE(waitUntil(
        [&] {
            // The near side reopens with the settings it had, 9600,N,8,1.
            return near.console.log.find("is back: reopened with 9600,N,8,1") != std::string::npos;
        },
        5000))
        << near.console.log;
    // A search starting just past the first "is back" finds nothing, so the return was logged
    // once.
    EXPECT_EQ(
        near.console.log.find("is back", near.console.log.find("is back") + 1), std::string::npos)
        << near.console.log; // once, not at every try
    auto c = near.client();
    c->write("ping");
    // Data from a new client reaching the fake port shows the reopened connection carries traffic.
    EXPECT_TRUE(waitUntil([&] { return fake->written.find("ping") != std::string::npos; }));
}
