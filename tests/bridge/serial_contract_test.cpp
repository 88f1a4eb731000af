// SPDX-License-Identifier: MIT
// One contract, two implementations: the serial port on a pseudo-terminal and the fake the
// line-state tests use.
#include "bridge/fake_serial_port.h"
#include "bridge/serial/qt_serial_port.h"
#include "support/pty_pair.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <memory>

using namespace velmaro;

namespace {

// Drives the real QtSerialPort through a pseudo-terminal pair, with the test playing the device on
// the pair's other side.
struct PtyHarness
{
    PtyPair pty;
    QtSerialPort port;
    std::string name() { return pty.device(); }
    void deviceSends(const std::string &b) { pty.write(b); }
    std::string deviceGot(std::size_t n) { return pty.readExactly(n); }
};

struct FakeHarness
{
    FakeSerialPort port;
    std::string name() { return "fake0"; }
    void deviceSends(const std::string &b) { port.receive(b); }
    // Waits until at least n bytes were written, then returns everything written, so any extra
    // bytes make the test's equality check fail rather than being cut off.
    std::string deviceGot(std::size_t n)
    {
        waitUntil([&] { return port.written.size() >= n; });
        return port.written;
    }
};

// GoogleTest builds a fresh fixture, and so a fresh harness, for each test and type.
template<class H> class SerialContractTest : public testing::Test
{
protected:
    H h;
};

using Harnesses = testing::Types<PtyHarness, FakeHarness>;
// Each TYPED_TEST runs once per harness, so the fake must meet the same expectations as the real
// port.
TYPED_TEST_SUITE(SerialContractTest, Harnesses);

} // namespace

TYPED_TEST(SerialContractTest, OpenReadWriteAndModemOutputs)
{
    auto &port = this->h.port;
    port.setCommPort(this->h.name());
    port.setSettings("9600,N,8,1");
    port.setHandshaking(0);
    EXPECT_FALSE(port.portOpen());
    port.setPortOpen(true);
    EXPECT_TRUE(port.portOpen());
    // Opening an already open port must throw, not be ignored.
    EXPECT_THROW(port.setPortOpen(true), SerialError);

    int receives = 0;
    QObject::connect(
        &port, &SerialPort::onComm, [&](int kind) { receives += kind == ComEvReceive; });
    // The explicit length keeps the leading NUL; the C-string constructor would stop there and
    // yield an empty string.
    const std::string bytes("\x00\xFFok", 4);
    this->h.deviceSends(bytes);
    std::string got;
    // input() hands back whatever has arrived, possibly split across calls, so the pieces are
    // gathered until all 4 bytes are in.
    ASSERT_TRUE(waitUntil([&] {
        got += port.input();
        return got.size() >= 4;
    }));
    EXPECT_EQ(got, bytes);
    EXPECT_GE(receives, 1);
    // A read drains the buffer, so a second read finds nothing.
    EXPECT_EQ(port.input(), "");

    port.output(bytes);
    EXPECT_EQ(this->h.deviceGot(4), bytes);

    // Outputs read back as set; without a driver behind them nothing fails.
    port.setRTSEnable(true);
    port.setDTREnable(false);
    EXPECT_TRUE(port.rtsEnable());
    EXPECT_FALSE(port.dtrEnable());
    EXPECT_FALSE(port.ctsHolding());

    port.setPortOpen(false);
    EXPECT_FALSE(port.portOpen());
    EXPECT_THROW(port.output("x"), SerialError);
}

TEST(QtSerialPortErrors, NamesTheFailure)
{
    QtSerialPort port;
    port.setCommPort("/dev/velmaro-no-such-device");
    try {
        port.setPortOpen(true);
        FAIL() << "opened a device that does not exist";
    } catch (const SerialError &e) {
        EXPECT_EQ(e.code(), SerialErrorCode::InvalidPortNumber);
    }
    // Each malformed field of the settings string is rejected: parity, baud, a missing field, an
    // unsupported data-bit count.
    EXPECT_THROW(port.setSettings("9600,X,8,1"), SerialError);
    EXPECT_THROW(port.setSettings("fast,N,8,1"), SerialError);
    EXPECT_THROW(port.setSettings("9600,N,8"), SerialError);
    try {
        port.setSettings("9600,N,4,1");
        FAIL() << "4 data bits taken";
    } catch (const SerialError &e) {
        EXPECT_EQ(e.number(), 8008);
    }
}
