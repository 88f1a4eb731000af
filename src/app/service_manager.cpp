// SPDX-License-Identifier: MIT
#include "app/service_manager.h"

#include <algorithm>
#include <cstdint>

#ifdef VELMARO_HAVE_SYSTEMD
#include <systemd/sd-daemon.h>
#endif

namespace velmaro {

ServiceManager::ServiceManager(QObject *parent)
    : QObject(parent)
{
#ifdef VELMARO_HAVE_SYSTEMD
    std::uint64_t usec = 0;
    if (sd_watchdog_enabled(0, &usec) > 0 && usec > 0) {
        // Twice per period, as systemd advises: one late turn of the loop is no restart.
        watchdog_.setInterval(static_cast<int>(std::max<std::uint64_t>(usec / 2000, 1)));
        connect(&watchdog_, &QTimer::timeout, this, [this] { notify("WATCHDOG=1"); });
        watchdog_.start();
    }
#endif
}

void ServiceManager::ready(const std::string &text)
{
    if (ready_) {
        status(text);
        return;
    }
    ready_ = true;
    notify("READY=1\nSTATUS=" + text);
}

void ServiceManager::status(const std::string &text)
{
    notify("STATUS=" + text);
}

void ServiceManager::stopping()
{
    watchdog_.stop();
    notify("STOPPING=1");
}

void ServiceManager::reloading()
{
    notify("RELOADING=1");
}

void ServiceManager::reloaded(const std::string &text)
{
    notify("READY=1\nSTATUS=" + text);
}

void ServiceManager::notify(const std::string &state)
{
#ifdef VELMARO_HAVE_SYSTEMD
    sd_notify(0, state.c_str());
#else
    (void)state;
#endif
}

} // namespace velmaro
