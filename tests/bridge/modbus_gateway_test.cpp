// SPDX-License-Identifier: MIT
// The Modbus gateway between real peers: a libmodbus Modbus TCP master on the network side and a
// libmodbus RTU slave (or a small ASCII slave of our own) on the far end of a pseudo-terminal.
// The peers block, so they run on threads of their own; the bridge keeps the main event loop.
#include "bridge/gateway_fixture.h"
#include "support/pty_pair.h"
#include "support/raw_socket.h"

#include <QProcess>
#include <QTcpSocket>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <random>

using namespace velmaro;

TEST(ModbusGatewayPeers, LibmodbusMasterAndSlaveThroughTheTcpServer)
{
    // The bridge opens one end of a pty pair; the libmodbus slave works on the other end.
    PtyPair pty;
    Gateway g(pty.device(), true);
    const int port = g.activate();
    const RecordingConsole &console = g.console;

    RtuSlave slave(pty.masterFd());
    uint16_t regs[10] = {};
    uint8_t coils[8] = {};
    int readRc = 0, writeRc = 0, coilRc = 0, readCoilsRc = 0, exceptionRc = 0, exceptionErrno = 0;
    uint16_t after = 0;
    ASSERT_TRUE(withMaster(port, [&](modbus_t *m) {
        readRc = modbus_read_registers(m, 0, 10, regs);
        writeRc = modbus_write_register(m, 5, 4321);
        modbus_read_registers(m, 5, 1, &after);
        coilRc = modbus_write_bit(m, 3, 1);
        readCoilsRc = modbus_read_bits(m, 0, 8, coils);
        exceptionRc = modbus_read_registers(m, 100, 2, regs + 0);
        exceptionErrno = errno;
    }));
    EXPECT_EQ(readRc, 10);
    EXPECT_EQ(writeRc, 1);
    EXPECT_EQ(after, 4321);
    EXPECT_EQ(slave.map()->tab_registers[5], 4321);
    EXPECT_EQ(coilRc, 1);
    EXPECT_EQ(readCoilsRc, 8);
    EXPECT_EQ(coils[3], 1);
    EXPECT_EQ(coils[2], 0);
    EXPECT_EQ(exceptionRc, -1);
    EXPECT_EQ(exceptionErrno, EMBXILADD); // the slave's exception reply came through
    EXPECT_NE(console.log.find(" / Modbus-TCP -> LOCAL]: "), std::string::npos);
    EXPECT_NE(console.log.find(" / LOCAL -> Modbus-RTU]: "), std::string::npos);
    EXPECT_NE(console.log.find(" [Modbus-RTU -> LOCAL]: "), std::string::npos);
    EXPECT_NE(console.log.find(" [LOCAL -> Modbus-TCP]: "), std::string::npos);

    // mbpoll, a separate program, reads the same registers.
    QProcess mbpoll;
    mbpoll.start("mbpoll",
        {"-m", "tcp", "-a", QString::number(kSlaveId), "-r", "1", "-c", "6", "-t", "4", "-1", "-0",
            "-p", QString::number(port), "127.0.0.1"});
    ASSERT_TRUE(mbpoll.waitForStarted(5000)) << "mbpoll is not installed";
    ASSERT_TRUE(waitUntil([&] { return mbpoll.state() == QProcess::NotRunning; }, 10000));
    const std::string out = mbpoll.readAllStandardOutput().toStdString();
    EXPECT_NE(out.find("[1]: \t1001"), std::string::npos) << out;
    EXPECT_NE(out.find("[5]: \t4321"), std::string::npos) << out;
}

TEST(ModbusGatewayPeers, LibmodbusMasterThroughTheTcpClientRole)
{
    // Velmaro connects out to the master's listening socket (a reversed connection).
    PtyPair pty;
    Settings settings;
    ParseSettingsText(DefaultSettingsText(), settings);
    settings.ModbusGateway = true;
    settings.ModbusRtu = true;
    settings.IsServer = false;
    settings.AutoReconnect = false;
    RecordingConsole console;
    console.com = {pty.device(), "9600", "None", "8", "1", "None", 0};
    // A plain listening socket: the master accepts on its own thread.
    int listenPort = 0;
    const int listenFd = listenOnLoopback(listenPort, 1);
    ASSERT_GE(listenFd, 0);
    console.port = std::to_string(listenPort);
    Bridge bridge(settings, console, std::make_unique<QtSerialPort>());
    bridge.setView(&console);
    bridge.Initialise();
    bridge.ActivateOrDeactivate(console.request(settings));
    ASSERT_TRUE(waitUntil([&] { return console.caption == "De-activate"; }));
    const int fd = ::accept(listenFd, nullptr, nullptr);
    ::close(listenFd);
    ASSERT_GE(fd, 0);

    RtuSlave slave(pty.masterFd());
    uint16_t regs[4] = {};
    int rc = 0;
    ASSERT_TRUE(runMaster([&] {
        modbus_t *m = modbus_new_tcp("127.0.0.1", 502);
        modbus_set_socket(m, fd);
        modbus_set_slave(m, kSlaveId);
        modbus_set_response_timeout(m, 2, 0);
        rc = modbus_read_registers(m, 20, 4, regs);
        modbus_set_socket(m, -1);
        modbus_free(m);
    }));
    ::close(fd);
    EXPECT_EQ(rc, 4);
    EXPECT_EQ(regs[0], 1020);
    EXPECT_EQ(regs[3], 1023);
}

TEST(ModbusGatewayPeers, AsciiSlave)
{
    PtyPair pty;
    // Modbus ASCII lines usually run 7E1; a pseudo-terminal takes only 8 data bits.
    Gateway g(pty.device(), false, "9600");
    const int port = g.activate();
    const RecordingConsole &console = g.console;
    AsciiSlave slave(pty.masterFd());

    uint16_t regs[3] = {};
    int rc = 0, exceptionRc = 0, exceptionErrno = 0;
    ASSERT_TRUE(withMaster(port, [&](modbus_t *m) {
        rc = modbus_read_registers(m, 7, 3, regs);
        uint8_t bits[4];
        exceptionRc = modbus_read_bits(m, 0, 4, bits);
        exceptionErrno = errno;
    }));
    EXPECT_EQ(rc, 3);
    EXPECT_EQ(regs[0], 2007);
    EXPECT_EQ(regs[2], 2009);
    EXPECT_EQ(exceptionRc, -1);
    EXPECT_EQ(exceptionErrno, EMBXILFUN);
    EXPECT_EQ(slave.requests.load(), 2);
    EXPECT_NE(console.log.find(" [Modbus-ASCII -> LOCAL]: "), std::string::npos);
}

TEST(ModbusGatewayPeers, RandomBytesBothWaysLeaveTheGatewayWorking)
{
    PtyPair pty;
    Gateway g(pty.device(), true);
    const auto port = static_cast<quint16>(g.activate());

    // Garbage from the network (some of it shaped like requests) and from the device side.
    std::mt19937 rng(99);
    QTcpSocket noise;
    noise.connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(waitUntil([&] { return noise.state() == QAbstractSocket::ConnectedState; }));
    for (int i = 0; i < 300; ++i) {
        std::string block(rng() % 300, '\0');
        for (auto &c : block)
            c = static_cast<char>(rng());
        if (i % 3 == 0 && block.size() >= 9)
            block[2] = block[3] = '\0'; // passes as a request: converted and sent to the slave
        noise.write(block.data(), static_cast<qint64>(block.size()));
        std::string junk(rng() % 200, '\0');
        for (auto &c : junk)
            c = static_cast<char>(rng());
        [[maybe_unused]] const ssize_t sent
            = ::write(pty.masterFd(), junk.data(), junk.size()); // noise: a part is enough
        spin(1);
    }
    spin(100);
    pty.readAvailable(); // what reached the device side was never answered
    noise.close();

    RtuSlave slave(pty.masterFd());
    uint16_t regs[3] = {};
    int rc = 0;
    ASSERT_TRUE(withMaster(port, [&](modbus_t *m) { rc = modbus_read_registers(m, 1, 3, regs); }));
    EXPECT_EQ(rc, 3);
    EXPECT_EQ(regs[0], 1001);
    EXPECT_EQ(g.bridge->State(), SessionState::Active);
}
