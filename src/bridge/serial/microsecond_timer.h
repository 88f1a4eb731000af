// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>
#include <QTimer>

class QSocketNotifier;

namespace velmaro {

// A one-shot timer with microsecond resolution (the gap between frames at 115200 baud is a third
// of a millisecond, below what QTimer can time). Linux: a timerfd watched by the event loop;
// elsewhere it falls back to whole milliseconds.
class MicrosecondTimer : public QObject
{
    Q_OBJECT
public:
    explicit MicrosecondTimer(QObject *parent = nullptr);
    ~MicrosecondTimer() override;
    // Fires once, that many microseconds from now.
    void start(qint64 microseconds);
    // Fires once, the interval from now.
    void start() { start(intervalUs_); }
    void setInterval(qint64 microseconds) { intervalUs_ = microseconds; }
    qint64 interval() const { return intervalUs_; }
    void stop();
    bool isActive() const { return active_; }

signals:
    void timeout();

private:
    void fire();
    int fd_ = -1;
    QSocketNotifier *notifier_ = nullptr;
    QTimer fallback_;
    bool active_ = false;
    qint64 intervalUs_ = 1000;
};

} // namespace velmaro
