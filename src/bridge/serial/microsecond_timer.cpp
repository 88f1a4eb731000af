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
    // The timerfd is left as it is: an expiry after this is read and ignored (fire() sees the
    // timer stopped), and the next start re-arms it. A stream restarts the gap on every read, so
    // this saves a system call each time.
    active_ = false;
    fallback_.stop();
}

void MicrosecondTimer::fire()
{
    if (!active_)
        return;
    active_ = false;
    emit timeout();
}

} // namespace velmaro
