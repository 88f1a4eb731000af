// SPDX-License-Identifier: MIT
// The silence that ends a serial packet: from the baud rate and the device.
#include "bridge/serial/packet_gap.h"
#include "bridge/session_fixture.h"
#include "support/temp_dir.h"

#include <QTcpSocket>

#include <fstream>

using namespace velmaro;
namespace fs = std::filesystem;

TEST(PacketGap, FromBaudRateAndDeviceKind)
{
    const SerialDevice pty {SerialDeviceKind::PseudoTerminal, 0};
    const SerialDevice uart {SerialDeviceKind::Native, 0};
    const SerialDevice ftdi16 {SerialDeviceKind::FtdiUsb, 16};
    const SerialDevice ftdi1 {SerialDeviceKind::FtdiUsb, 1};
    const SerialDevice usb {SerialDeviceKind::OtherUsb, 0};
    const SerialDevice fifo8 {SerialDeviceKind::Native, 0, 8}; // a 16550 at trigger level 8
    const struct
    {
        int baud;
        SerialDevice device;
        std::int64_t us;
    } cases[] = {
        {115200, pty, 335}, // 3.5 characters of 11 bits
        {115200, uart, 335},
        {9600, uart, 4011},
        {1200, uart, 32084},
        {110, uart, 350000},
        {0, uart, 4011}, // no baud rate: as 9600
        {115200, ftdi16, 335 + 16000 + 2000},
        {115200, ftdi1, 335 + 1000 + 2000},
        {9600, ftdi16, 4011 + 18000},
        {115200, usb, 335 + 18000},
        {3000000, pty, 13},
        {9600, fifo8, 17761}, // 3.5 + 8 + 4 characters: a 34-byte reply comes in 8-byte chunks
        {115200, fifo8, 1481},
    };
    for (const auto &c : cases)
        EXPECT_EQ(PacketGapUs(c.baud, c.device), c.us)
            << c.baud << " kind " << static_cast<int>(c.device.kind);
}

TEST(PacketGap, DeviceKindFromTheSystemsDescription)
{
    // A sysfs tree of our own: an FTDI adapter with its latency timer, a CDC-ACM modem on USB,
    // a native UART; and the device nodes as links to where they would be.
    const TempDir temp("sysfs");
    const fs::path sys = temp.path() / "sys";
    const fs::path usbPort = sys / "devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/ttyUSB0";
    const fs::path acm = sys / "devices/pci0000:00/0000:00:14.0/usb1/1-3/1-3:1.0";
    const fs::path uart = sys / "devices/platform/serial8250/tty/ttyS0";
    for (const fs::path &p : {usbPort, acm, uart})
        fs::create_directories(p);
    std::ofstream(usbPort / "latency_timer") << "16\n";
    for (const auto &[name, target] :
        {std::pair {"ttyUSB0", usbPort}, std::pair {"ttyACM0", acm}, std::pair {"ttyS0", uart}}) {
        fs::create_directories(sys / "class/tty" / name);
        fs::create_directory_symlink(target, sys / "class/tty" / name / "device");
    }

    const auto kindOf = [&](const std::string &path) { return IdentifySerialDevice(path, sys); };
    EXPECT_EQ(kindOf("/dev/ttyUSB0").kind, SerialDeviceKind::FtdiUsb);
    EXPECT_EQ(kindOf("/dev/ttyUSB0").latencyTimerMs, 16);
    EXPECT_EQ(kindOf("/dev/ttyACM0").kind, SerialDeviceKind::OtherUsb);
    EXPECT_EQ(kindOf("/dev/ttyS0").kind, SerialDeviceKind::Native);
    EXPECT_EQ(kindOf("/dev/ttyS0").fifoTriggerBytes, 0); // no FIFO said
    std::ofstream(sys / "class/tty/ttyS0/rx_trig_bytes") << "8\n";
    EXPECT_EQ(kindOf("/dev/ttyS0").fifoTriggerBytes, 8);
    EXPECT_EQ(PacketGapLine(17761, 9600, kindOf("/dev/ttyS0"), false),
        "Packet gap: 17.761 ms (serial port: 3.5 characters at 9600 baud + 12 characters for its "
        "receive FIFO (trigger level 8))\r\n");
    EXPECT_EQ(kindOf("/dev/pts/7").kind, SerialDeviceKind::PseudoTerminal);
    EXPECT_EQ(kindOf("/dev/ttyUSB3").kind, SerialDeviceKind::OtherUsb); // no entry: by its name
    EXPECT_EQ(kindOf("/dev/ttyV0").kind, SerialDeviceKind::Native);
    // Which have a wire the characters cross at the baud rate: a device the system knows behind
    // the tty, or a USB adapter; not a pseudo-terminal, nor a name nothing tells more of.
    for (const char *path : {"/dev/ttyUSB0", "/dev/ttyACM0", "/dev/ttyS0", "/dev/ttyUSB3"})
        EXPECT_TRUE(kindOf(path).wire) << path;
    for (const char *path : {"/dev/pts/7", "/dev/ttyV0"})
        EXPECT_FALSE(kindOf(path).wire) << path;

    // A stable name is a link to the adapter's node, relative as udev makes it: followed there.
    const fs::path dev = temp.path() / "dev";
    fs::create_directories(dev / "serial" / "by-id");
    std::ofstream(dev / "ttyUSB0").flush(); // stands for the node
    const fs::path stable = dev / "serial/by-id/usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0";
    fs::create_symlink("../../ttyUSB0", stable);
    EXPECT_EQ(kindOf(stable.string()).kind, SerialDeviceKind::FtdiUsb);
    EXPECT_EQ(kindOf(stable.string()).latencyTimerMs, 16);
    // A pseudo-terminal is one wherever its devpts is mounted and whatever link leads to it.
    const PtyPair line;
    EXPECT_EQ(kindOf(line.device()).kind, SerialDeviceKind::PseudoTerminal) << line.device();
}

namespace {

class PacketGapSession : public SessionFixture
{
protected:
    // A TCP server session in Debugging mode with one client.
    std::unique_ptr<QTcpSocket> serveOne()
    {
        setRole(NetworkMode::TcpServer);
        activate();
        auto client = std::make_unique<QTcpSocket>();
        client->connectToHost(
            QHostAddress::LocalHost, static_cast<quint16>(bridge->serverSlot(0).localPort()));
        EXPECT_TRUE(waitUntil([&] { return bridge->ConnectedClients() == 1; }));
        return client;
    }
    int packets() const
    {
        int n = 0;
        for (std::size_t p = 0; (p = console.log.find(" [COM -> TCP]: ", p)) != std::string::npos;
             ++p)
            ++n;
        return n;
    }
};

} // namespace

TEST_F(PacketGapSession, APauseShorterThanTheGapKeepsAReplyWholeALongerOneSplitsIt)
{
    console.com.baud = "1200"; // a pseudo-terminal: 3.5 characters, 32.1 ms
    auto client = serveOne();
    EXPECT_EQ(bridge->CurrentPacketGapUs(), 32084);
    EXPECT_NE(console.log.find(
                  "Packet gap: 32.084 ms (pseudo-terminal: 3.5 characters at 1200 baud)\r\n"),
        std::string::npos)
        << console.log;

    pty.write("first ");
    spin(8); // a device pausing inside its reply, well within the gap
    pty.write("half");
    ASSERT_TRUE(waitUntil([&] { return packets() == 1; }));
    EXPECT_NE(
        console.log.find(" [COM -> TCP]: 66 69 72 73 74 20 68 61 6C 66 \r\n"), std::string::npos)
        << console.log;

    pty.write("one");
    spin(80); // longer than the gap: two packets
    pty.write("two");
    ASSERT_TRUE(waitUntil([&] { return packets() == 3; }));
    EXPECT_NE(console.log.find(" [COM -> TCP]: 6F 6E 65 \r\n"), std::string::npos) << console.log;
    EXPECT_NE(console.log.find(" [COM -> TCP]: 74 77 6F \r\n"), std::string::npos) << console.log;
}

TEST_F(PacketGapSession, TheSettingOverridesTheDevicesGap)
{
    settings.PacketGapMs = 50;
    auto client = serveOne();
    EXPECT_EQ(bridge->CurrentPacketGapUs(), 50000);
    EXPECT_NE(console.log.find("Packet gap: 50.000 ms (packet_gap_ms)\r\n"), std::string::npos);
}
