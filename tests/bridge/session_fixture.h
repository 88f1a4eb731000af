// SPDX-License-Identifier: MIT
#pragma once

// A bridge engine on a pseudo-terminal and loopback sockets, with a recording console.

#include "bridge/bridge.h"
#include "bridge/recording_console.h"
#include "bridge/serial/qt_serial_port.h"
#include "settings/settings_file.h"
#include "support/pty_pair.h"
#include "support/wait.h"

#include <QUdpSocket>

#include <gtest/gtest.h>

namespace velmaro {

// Each test gets its own pseudo-terminal, default settings and a bridge built on them, with the
// recording console serving as both the console and the view.
class SessionFixture : public testing::Test
{
protected:
    SessionFixture()
    {
        ParseSettingsText(DefaultSettingsText(), settings);
        // The console's serial device is the pseudo-terminal, so every request built by
        // console.request() opens the test's own line unless a test changes it.
        console.com.port = pty.device();
        bridge = std::make_unique<Bridge>(settings, console, std::make_unique<QtSerialPort>());
        bridge->setView(&console);
        bridge->Initialise();
    }

    void setRole(NetworkMode mode)
    {
        // The four modes map onto two flags; for example, UdpClient gives IsServer false and
        // UseUdp true.
        settings.IsServer = mode == NetworkMode::TcpServer || mode == NetworkMode::UdpServer;
        settings.UseUdp = mode == NetworkMode::UdpServer || mode == NetworkMode::UdpClient;
    }

    // Activates and waits until the session stands (the TCP client needs its connect check).
    void activate()
    {
        bridge->ActivateOrDeactivate(console.request(settings));
        // Activation either ends with the caption showing De-activate or fails with a message box,
        // and either outcome stops the wait.
        ASSERT_TRUE(waitUntil(
            [&] { return console.caption == "De-activate" || !console.messages.empty(); }));
        // On failure this prints the first message's text; the assertion returns only from this
        // helper.
        ASSERT_TRUE(console.messages.empty()) << console.messages[0].text;
    }

    void deactivate()
    {
        bridge->ActivateOrDeactivate(console.request(settings));
        // The wait is needed because closing can finish after the call returns; the network side
        // closes about a second later.
        ASSERT_TRUE(waitUntil([&] { return console.caption == "Activate"; }));
    }

    void expectAllClosed()
    {
        EXPECT_FALSE(bridge->serialPort().portOpen());
        EXPECT_EQ(bridge->clientSocket().state(), Socket::Closed);
        EXPECT_EQ(bridge->serverSlot(0).state(), Socket::Closed);
        EXPECT_EQ(console.caption, "Activate");
        EXPECT_EQ(bridge->State(), SessionState::Idle);
        EXPECT_TRUE(console.settingsEnabled);
    }

    static quint16 freeUdpPort()
    {
        QUdpSocket probe;
        probe.bind(QHostAddress::LocalHost, 0);
        // The probe socket closes when it goes out of scope, which leaves the port it was given
        // unbound.
        return probe.localPort();
    }

    PtyPair pty;
    Settings settings;
    RecordingConsole console;
    // Declared last, so the bridge is destroyed before the pty, settings and console it was built
    // with.
    std::unique_ptr<Bridge> bridge;
};

} // namespace velmaro
