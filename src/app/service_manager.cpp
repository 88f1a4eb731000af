// SPDX-License-Identifier: MIT
#include "app/service_manager.h"

#include <QByteArray>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace velmaro {

namespace {

// The service manager's notification protocol, as sd_notify(3) documents it for programs that
// speak it themselves: each message is one datagram to the AF_UNIX socket $NOTIFY_SOCKET names
// (a name that starts with '@' is in the abstract namespace). Speaking it here spares every
// instance libsystemd and the libraries it brings (libgcrypt, libgpg-error, liblz4, liblzma,
// libcap): about 0.5 MiB of each instance's memory.
void Notify(std::string_view state)
{
    const QByteArray path = qgetenv("NOTIFY_SOCKET");
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    if (path.isEmpty() || (path[0] != '/' && path[0] != '@')
        || static_cast<std::size_t>(path.size()) >= sizeof address.sun_path)
        return;
    std::memcpy(address.sun_path, path.constData(), static_cast<std::size_t>(path.size()));
    if (path[0] == '@')
        address.sun_path[0] = '\0';
    const auto length = static_cast<socklen_t>(
        offsetof(sockaddr_un, sun_path) + static_cast<std::size_t>(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    [[maybe_unused]] const auto sent = ::sendto(fd, state.data(), state.size(), MSG_NOSIGNAL,
        reinterpret_cast<const sockaddr *>(&address), length);
    ::close(fd);
}

// The watchdog period the service manager asks for, in microseconds (0: none): WATCHDOG_USEC,
// when WATCHDOG_PID is unset or names this process.
std::uint64_t WatchdogUsec()
{
    bool ok = false;
    const qulonglong usec = qgetenv("WATCHDOG_USEC").toULongLong(&ok);
    if (!ok || usec == 0)
        return 0;
    const QByteArray pid = qgetenv("WATCHDOG_PID");
    if (!pid.isEmpty() && pid.toLongLong() != static_cast<qlonglong>(::getpid()))
        return 0;
    return usec;
}

} // namespace

ServiceManager::ServiceManager(QObject *parent)
    : QObject(parent)
{
    if (const std::uint64_t usec = WatchdogUsec(); usec > 0) {
        // Twice per period, as systemd advises: one late turn of the loop is no restart.
        watchdog_.setInterval(static_cast<int>(std::max<std::uint64_t>(usec / 2000, 1)));
        connect(&watchdog_, &QTimer::timeout, this, [this] { notify("WATCHDOG=1"); });
        watchdog_.start();
    }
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
    Notify(state);
}

} // namespace velmaro
