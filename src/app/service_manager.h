// SPDX-License-Identifier: MIT
#pragma once

// What systemd learns from a service started as Type=notify: READY=1 once the session stands,
// a status line, and the watchdog fed from the event loop (a hung loop stops feeding it, and
// systemd restarts the service). Without systemd (no NOTIFY_SOCKET) every call does nothing.

#include <QObject>
#include <QTimer>

#include <string>

namespace velmaro {

class ServiceManager : public QObject
{
public:
    explicit ServiceManager(QObject *parent = nullptr);

    void ready(const std::string &status);
    void status(const std::string &status);
    void stopping();
    // The settings are read again (SIGHUP), and were: READY=1 once more.
    void reloading();
    void reloaded(const std::string &status);

private:
    void notify(const std::string &state);

    QTimer watchdog_;
    bool ready_ = false;
};

} // namespace velmaro
