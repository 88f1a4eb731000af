// SPDX-License-Identifier: MIT
#pragma once

// The Modbus gateway under test: a bridge with the converter on, as a TCP server on a device, and
// libmodbus Modbus TCP masters that run on threads of their own while the event loop turns.

#include "bridge/bridge.h"
#include "bridge/framing/modbus.h"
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
#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>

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

// ---- Modbus TCP frames for the tests

// A Modbus TCP request: transaction, unit, PDU.
inline std::string request(int transaction, int unit, const std::string &pdu)
{
    std::string r;
    for (int v : {transaction >> 8, transaction, 0, 0, static_cast<int>(pdu.size() + 1) >> 8,
             static_cast<int>(pdu.size() + 1), unit})
        r += static_cast<char>(v & 0xFF);
    return r + pdu;
}

inline std::string readRegisters(int start, int count)
{
    return std::string {'\x03', static_cast<char>(start >> 8), static_cast<char>(start),
        static_cast<char>(count >> 8), static_cast<char>(count)};
}

// "Write multiple registers": register start + i gets 5000 + i.
inline std::string writeRegisters(int start, int count)
{
    std::string pdu {'\x10', static_cast<char>(start >> 8), static_cast<char>(start),
        static_cast<char>(count >> 8), static_cast<char>(count), static_cast<char>(2 * count)};
    for (int i = 0; i < count; ++i) {
        pdu += static_cast<char>((5000 + i) >> 8);
        pdu += static_cast<char>((5000 + i) & 0xFF);
    }
    return pdu;
}

// Reads whole Modbus TCP frames from a raw socket while the event loop turns.
inline std::vector<std::string> receiveFrames(int fd, std::size_t count, int timeoutMs = 5000)
{
    std::string stream;
    std::vector<std::string> frames;
    waitUntil(
        [&] {
            char buf[1024];
            const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
            if (n > 0)
                stream.append(buf, static_cast<std::size_t>(n));
            std::string frame;
            while (TakeModbusTcpFrame(stream, frame) == TcpFrameTake::Frame)
                frames.push_back(frame);
            return frames.size() >= count;
        },
        timeoutMs);
    return frames;
}

// The registers of a "read holding registers" reply frame.
inline std::vector<int> registersOf(const std::string &frame)
{
    std::vector<int> values;
    for (std::size_t i = 9; i + 1 < frame.size(); i += 2)
        values.push_back(
            (static_cast<unsigned char>(frame[i]) << 8) | static_cast<unsigned char>(frame[i + 1]));
    return values;
}

} // namespace velmaro
