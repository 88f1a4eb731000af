// SPDX-License-Identifier: MIT
#pragma once

// A TCP server bridge speaking RFC 2217 on the fake serial port (whose modem lines a test
// drives), in Debugging mode, with Telnet clients of the test's own.

#include "bridge/bridge.h"
#include "bridge/fake_serial_port.h"
#include "bridge/framing/telnet.h"
#include "bridge/recording_console.h"
#include "settings/settings_file.h"
#include "support/bytes.h"
#include "support/socket_read.h"

#include <QByteArray>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace velmaro {

inline std::string HexOf(const std::string &bytes)
{
    return QByteArray::fromStdString(bytes).toHex().toStdString();
}

// A client of the RFC 2217 server on `port` that has read the server's greeting and taken part
// in the option; `modemNow` is the modem-state value it hears first (the lines as they are).
inline std::unique_ptr<QTcpSocket> JoinRfc2217(quint16 port, unsigned char modemNow = 0)
{
    using namespace telnet;
    auto s = std::make_unique<QTcpSocket>();
    s->connectToHost(QHostAddress::LocalHost, port);
    const std::string greeting = Command(kWill, kBinary) + Command(kDo, kBinary)
        + Command(kWill, kSuppressGoAhead) + Command(kDo, kSuppressGoAhead)
        + Command(kDo, kComPort);
    EXPECT_EQ(HexOf(ReadAtLeast(*s, greeting.size())), HexOf(greeting));
    s->write(QByteArray::fromStdString(Command(kWill, kComPort)));
    const std::string now = rfc2217::ServerMessage(rfc2217::NotifyModemState, modemNow);
    EXPECT_EQ(HexOf(ReadAtLeast(*s, now.size())), HexOf(now));
    return s;
}

class Rfc2217Fixture : public testing::Test
{
protected:
    // Activates; `adjust` changes the settings first.
    void start(const std::function<void(Settings &)> &adjust = {})
    {
        ParseSettingsText(DefaultSettingsText(), settings);
        settings.IsServer = true;
        settings.UseUdp = false;
        settings.Rfc2217 = true;
        settings.IsBridging = false;
        settings.LocalPort = "0";
        if (adjust)
            adjust(settings);
        console.com.port = "ttyFAKE0";
        auto port = std::make_unique<FakeSerialPort>();
        fake = port.get();
        bridge = std::make_unique<Bridge>(settings, console, std::move(port));
        bridge->setView(&console);
        bridge->Initialise();
        bridge->ActivateOrDeactivate(console.request(settings));
        ASSERT_EQ(console.caption, "De-activate");
    }

    // A connected client that has read the server's greeting and taken part in the option.
    std::unique_ptr<QTcpSocket> join()
    {
        return JoinRfc2217(static_cast<quint16>(bridge->serverSlot(0).localPort()));
    }

    Settings settings;
    RecordingConsole console;
    FakeSerialPort *fake = nullptr;
    std::unique_ptr<Bridge> bridge;
};

} // namespace velmaro
