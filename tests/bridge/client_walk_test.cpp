// SPDX-License-Identifier: MIT
// A client closed in the middle of a walk over the clients: every kind of walk the TCP server
// makes (data from the device to every client, modem notices, Telnet answers to every client,
// a master's requests in the gateway, the idle sweep, the packet sender) drops one client while
// another one comes after it. The dropped one goes, the other is served, nothing touches the
// record of the gone client (the sanitizer build fills freed memory, so a walk over a freed
// record fails here rather than passing by luck).
#include "bridge/bridge.h"
#include "bridge/fake_serial_port.h"
#include "bridge/framing/modbus.h"
#include "bridge/framing/telnet.h"
#include "bridge/recording_console.h"
#include "bridge/rfc2217_fixture.h"
#include "codecs/checksums.h"
#include "settings/settings_file.h"
#include "support/bytes.h"
#include "support/socket_read.h"

#include <QTcpSocket>

#include <gtest/gtest.h>

#include <functional>

using namespace velmaro;
using namespace velmaro::telnet;

namespace {

// A client whose queue passes this is dropped as too slow; a suspended client's queue grows
// with every byte meant for it, so anything longer drops it.
constexpr std::int64_t kBacklog = 4;

// A Modbus TCP request: read one holding register of unit 1.
std::string ReadRequest(int transaction)
{
    return Bytes({transaction >> 8, transaction & 0xFF, 0, 0, 0, 6, 1, 3, 0, 0, 0, 1});
}

std::string RtuReply()
{
    std::string frame = Bytes({1, 3, 2, 0, 42});
    const std::uint16_t crc = Crc16Modbus(frame);
    return frame + Bytes({crc & 0xFF, crc >> 8});
}

class ClientWalkTest : public Rfc2217Fixture
{
protected:
    void start(bool gateway, int idleTimeoutS = 0)
    {
        Rfc2217Fixture::start([&](Settings &s) {
            s.ModbusGateway = gateway;
            s.IdleTimeoutS = idleTimeoutS;
        });
        bridge->setClientBacklogForTesting(kBacklog);
    }

    // The client stops the flow; the signature it sends with it tells when the server has read
    // both.
    void suspend(QTcpSocket &s)
    {
        s.write(QByteArray::fromStdString(
            rfc2217::ClientMessage(rfc2217::FlowControlSuspend, std::string())
            + rfc2217::ClientMessage(rfc2217::Signature, "suspended")));
        ASSERT_TRUE(waitUntil(
            [&] { return console.log.find("Client signature: suspended") != std::string::npos; }));
    }
};

struct Walk
{
    const char *name;
    bool gateway;
    int idleTimeoutS;
    // Makes the server walk its clients; returns what the client that stays must receive.
    std::function<std::string(ClientWalkTest &, Bridge &, FakeSerialPort &, QTcpSocket &stays)>
        trigger;
    const char *dropLine; // the log's word on the dropped client
};

const Walk kWalks[] = {
    {"DeviceDataToEveryClient", false, 0,
        [](ClientWalkTest &, Bridge &, FakeSerialPort &port, QTcpSocket &) {
            port.receive("0123456789");
            return std::string("0123456789");
        },
        "too slow, connection closed"},
    {"ModemNotice", false, 0,
        [](ClientWalkTest &, Bridge &, FakeSerialPort &port, QTcpSocket &) {
            port.setCts(true);
            return rfc2217::ServerMessage(rfc2217::NotifyModemState,
                static_cast<unsigned char>(rfc2217::Cts | rfc2217::DeltaCts));
        },
        "too slow, connection closed"},
    {"TelnetAnswerToEveryClient", false, 0,
        [](ClientWalkTest &, Bridge &, FakeSerialPort &, QTcpSocket &stays) {
            stays.write(QByteArray::fromStdString(
                rfc2217::ClientMessage(rfc2217::SetBaudRate, rfc2217::BaudValue(19200))));
            return rfc2217::ServerMessage(rfc2217::SetBaudRate, rfc2217::BaudValue(19200));
        },
        "too slow, connection closed"},
    {"GatewayAnswersInsideAMastersBlock", true, 0,
        [](ClientWalkTest &, Bridge &bridge, FakeSerialPort &port, QTcpSocket &stays) {
            // The suspended master sent more than may wait: the busy answer drops it in the
            // middle of its block. The other master's request then has the line.
            EXPECT_TRUE(waitUntil([&] { return bridge.LiveSlots().size() == 1; }));
            if (!port.written.empty()) {
                port.written.clear();
                port.receive(RtuReply()); // for the gone master's request: answered to nobody
            }
            stays.write(QByteArray::fromStdString(ReadRequest(7)));
            EXPECT_TRUE(waitUntil([&] { return port.written.size() >= 8; }));
            port.receive(RtuReply());
            return Bytes({0, 7, 0, 0, 0, 5, 1, 3, 2, 0, 42});
        },
        "too slow, connection closed"},
    {"IdleSweep", false, 1,
        [](ClientWalkTest &, Bridge &bridge, FakeSerialPort &, QTcpSocket &stays) {
            // The other client keeps talking while the sweep closes the silent one.
            waitUntil(
                [&] {
                    stays.write("x");
                    stays.flush();
                    spin(100);
                    return bridge.LiveSlots().size() < 2;
                },
                5000);
            return std::string();
        },
        "sent nothing for 1 s, connection closed"},
    {"PacketSender", false, 0,
        [](ClientWalkTest &, Bridge &bridge, FakeSerialPort &, QTcpSocket &) {
            bridge.SendCommand("0123456789", "0123456789");
            return std::string("0123456789");
        },
        "too slow, connection closed"},
};

class ClientWalkTestP : public ClientWalkTest, public testing::WithParamInterface<Walk>
{
};

} // namespace

TEST_P(ClientWalkTestP, ADroppedClientLeavesTheWalkAndTheNextIsServed)
{
    const Walk &walk = GetParam();
    start(walk.gateway, walk.idleTimeoutS);
    auto goes = join();
    auto stays = join();
    ASSERT_TRUE(waitUntil([&] { return bridge->LiveSlots().size() == 2; }));
    if (walk.idleTimeoutS == 0)
        suspend(*goes);
    if (walk.gateway) {
        std::string block;
        for (int i = 0; i <= int(ModbusGateway::kMaxQueuedPerMaster) + 2; ++i)
            block += ReadRequest(i);
        goes->write(QByteArray::fromStdString(block));
    }

    const std::string expected = walk.trigger(*this, *bridge, *fake, *stays);

    ASSERT_TRUE(waitUntil([&] { return bridge->LiveSlots() == std::vector<std::int64_t> {2}; }))
        << console.log;
    EXPECT_NE(console.log.find(walk.dropLine), std::string::npos) << console.log;
    if (!expected.empty()) {
        EXPECT_EQ(ReadAtLeast(*stays, expected.size()), expected);
    }
    EXPECT_TRUE(waitUntil([&] { return goes->state() == QAbstractSocket::UnconnectedState; }));
    // The loop turns: the gone record is reaped, and the session goes on with the other client.
    spin(50);
    EXPECT_EQ(bridge->ConnectedClients(), 1);
    bridge->ActivateOrDeactivate(console.request(settings));
    EXPECT_TRUE(waitUntil([&] { return console.caption == "Activate"; }));
}

INSTANTIATE_TEST_SUITE_P(EveryWalk, ClientWalkTestP, testing::ValuesIn(kWalks),
    [](const testing::TestParamInfo<Walk> &info) { return std::string(info.param.name); });
