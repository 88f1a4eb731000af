// SPDX-License-Identifier: MIT
#pragma once

// What `systemctl status` shows of a running service (sd_notify's STATUS=): the session in a few
// words, following it as it goes: the device away and back, the TCP server's clients, the TCP
// client role's connection. The first status of a standing session comes with READY=1. It is
// the service's view of the session: the lamps and panels of the window are nothing here.

#include "bridge/console.h"

#include <QObject>
#include <QTimer>

#include <string>

namespace velmaro {

class Bridge;
class ServiceManager;
struct Settings;

class ServiceStatus : public QObject, public SessionView
{
public:
    ServiceStatus(Bridge &bridge, const Settings &settings, ServiceManager &manager,
        QObject *parent = nullptr);

    // The status as it stands: "/dev/ttyUSB0 <-> port 4001 (Bridging): 2 clients".
    std::string text() const;

    // SessionView: the calls that change the status make it anew.
    void ShowSessionActive(bool) override { update(); }
    void ApplyOperatingMode(bool) override { update(); }
    void ShowComPortState(bool) override { }
    void ShowSocketState(bool, int) override { update(); }
    void RefreshLineLeds(const LineLevels &) override { }
    void ShowTraffic(Traffic traffic) override;
    void SetLocalPanel(std::string_view) override { update(); }
    void ShowLineSettings(std::string_view, std::string_view) override { }
    void ClearLog() override { }
    void FocusAddressBox() override { }

private:
    void update();

    Bridge &bridge_;
    const Settings &settings_;
    ServiceManager &manager_;
    // The TCP client role's reconnects raise no call of their own: looked at once a second.
    QTimer look_;
    std::string told_;
    bool ready_ = false;
};

} // namespace velmaro
