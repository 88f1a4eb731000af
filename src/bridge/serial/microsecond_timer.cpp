// SPDX-License-Identifier: MIT
#include "bridge/serial/microsecond_timer.h"

#include <QSocketNotifier>

#include <algorithm>
#include <cstdint>

#if defined(Q_OS_LINUX)
#include <sys/timerfd.h>
#include <unistd.h>
#endif

namespace velmaro {

MicrosecondTimer::MicrosecondTimer(QObject *parent)
    : QObject(parent)
{
#if defined(Q_OS_LINUX)
    fd_ = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
#endif
    if (fd_ >= 0) {
        notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
        connect(notifier_, &QSocketNotifier::activated, this, [this] {
#if defined(Q_OS_LINUX)
            // Re-arming between the expiry and this handler resets the count: then it is not
            // this start's expiry, and nothing fires.
            std::uint64_t expirations = 0;
            if (::read(fd_, &expirations, sizeof expirations) != sizeof expirations
                || expirations == 0)
                return;
#endif
            fire();
        });
    }
    fallback_.setSingleShot(true);
    fallback_.setTimerType(Qt::PreciseTimer);
    connect(&fallback_, &QTimer::timeout, this, &MicrosecondTimer::fire);
}

MicrosecondTimer::~MicrosecondTimer()
{
#if defined(Q_OS_LINUX)
    if (fd_ >= 0)
        ::close(fd_);
#endif
}

void MicrosecondTimer::start(qint64 microseconds)
{
    active_ = true;
    microseconds = std::max<qint64>(microseconds, 1);
#if defined(Q_OS_LINUX)
    if (fd_ >= 0) {
        itimerspec spec {};
        spec.it_value.tv_sec = microseconds / 1000000;
        spec.it_value.tv_nsec = (microseconds % 1000000) * 1000;
        if (::timerfd_settime(fd_, 0, &spec, nullptr) == 0)
            return;
    }
#endif
    fallback_.start(static_cast<int>((microseconds + 999) / 1000));
}

void MicrosecondTimer::stop()
{
    active_ = false;
    fallback_.stop();
#if defined(Q_OS_LINUX)
    if (fd_ >= 0) {
        const itimerspec disarm {};
        ::timerfd_settime(fd_, 0, &disarm, nullptr);
    }
#endif
}

void MicrosecondTimer::fire()
{
    if (!active_)
        return;
    active_ = false;
    emit timeout();
}

} // namespace velmaro
