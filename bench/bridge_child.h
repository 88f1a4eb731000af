// SPDX-License-Identifier: MIT
#pragma once

// The bridge engine for a benchmark's child process: a console that shows nothing and a runner.

#include "bridge/bridge.h"
#include "bridge/serial/qt_serial_port.h"
#include "settings/settings_file.h"

#include <QCoreApplication>

#include <cstdio>
#include <unistd.h>

namespace bench {

class QuietConsole : public velmaro::Console
{
public:
    QuietConsole(std::string device, std::string port, std::string baud = "115200")
        : device_(std::move(device))
        , port_(std::move(port))
        , baud_(std::move(baud))
    { }
    void AppendLog(std::string_view) override { }
    void ShowMessage(const velmaro::Notice &n) override
    {
        std::fprintf(stderr, "bridge: %s: %s\n", n.title.c_str(), n.text.c_str());
    }
    velmaro::SessionRequest request(const velmaro::Settings &settings) const
    {
        return {{device_, baud_, "None", "8", "1", "None", 0}, velmaro::networkMode(settings),
            "127.0.0.1", port_};
    }

private:
    std::string device_, port_, baud_;
};

// Runs a bridge (TCP server role, Bridging mode) until killed; never returns.
[[noreturn]] inline void runBridge(
    const std::string &device, int port, bool modbus = false, const std::string &baud = "115200")
{
    int argc = 1;
    char name[] = "bridge";
    char *argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    velmaro::Settings settings;
    velmaro::ParseSettingsText(velmaro::DefaultSettingsText(), settings);
    settings.IsBridging = true; // a device server in service: no log
    settings.ModbusGateway = modbus ? 1 : 0;
    settings.ModbusRtu = 1;
    QuietConsole console(device, std::to_string(port), baud);
    velmaro::Bridge bridge(settings, console, std::make_unique<velmaro::QtSerialPort>());
    bridge.Initialise();
    bridge.ActivateOrDeactivate(console.request(settings));
    if (bridge.State() != velmaro::SessionState::Active)
        _exit(1);
    _exit(app.exec());
}

} // namespace bench
