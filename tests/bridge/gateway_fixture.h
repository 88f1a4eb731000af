// SPDX-License-Identifier: MIT
#pragma once

// The Modbus gateway under test: a bridge with the converter on, as a TCP server on a device, and
// libmodbus Modbus TCP masters that run on threads of their own while the event loop turns.

#include "bridge/bridge.h"
#include "bridge/recording_console.h"
#include "bridge/serial/qt_serial_port.h"
#include "settings/settings_file.h"
#include "support/modbus_slaves.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <modbus.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace velmaro {

// Runs the master's work on a thread while the event loop turns.
inline bool runMaster(const std::function<void()> &work, int timeoutMs = 20000)
{
    std::atomic<bool> done {false};
    std::thread t([&] {
        work();
        done = true;
    });
    const bool ok = waitUntil([&] { return done.load(); }, timeoutMs);
    t.join();
    return ok;
}

// A libmodbus Modbus TCP master connected to the port runs the work on its own thread; false
// when it did not finish in time.
inline bool withMaster(int port, const std::function<void(modbus_t *)> &work)
{
    return runMaster([&] {
        modbus_t *m = modbus_new_tcp("127.0.0.1", port);
        modbus_set_slave(m, kSlaveId);
        modbus_set_response_timeout(m, 2, 0);
        if (modbus_connect(m) == 0) {
            work(m);
            modbus_close(m);
        }
        modbus_free(m);
    });
}

// A bridge with the gateway on, as a TCP server, on the given device.
struct Gateway
{
    Gateway(const std::string &device, bool rtu, const char *baud = "115200")
    {
        ParseSettingsText(DefaultSettingsText(), settings);
        settings.ModbusGateway = true;
        settings.ModbusRtu = rtu ? 1 : 0;
        console.com = {device, baud, "None", "8", "1", "None", 0};
        bridge = std::make_unique<Bridge>(settings, console, std::make_unique<QtSerialPort>());
        bridge->setView(&console);
        bridge->Initialise();
    }
    int activate()
    {
        bridge->ActivateOrDeactivate(console.request(settings));
        EXPECT_EQ(console.caption, "De-activate")
            << (console.messages.empty() ? "" : console.messages[0].text);
        return bridge->serverSlot(0).localPort();
    }
    Settings settings;
    RecordingConsole console;
    std::unique_ptr<Bridge> bridge;
};

} // namespace velmaro
