// SPDX-License-Identifier: MIT
#pragma once

// The traffic monitor: bytes per second each way over the last minutes as a live plot, the
// totals of bytes and packets each way, the clients connected, and the Modbus gateway's
// transactions, time-outs and exceptions. It reads the bridge's counters once a second; the
// plot's history is the bridge's, so it is there when the window opens and stays when it closes.

#include "bridge/bridge.h"

#include <QWidget>

#include <deque>

class QLabel;
class QTimer;

namespace velmaro {

// Two rates over time, newest on the right, on a scale that fits the highest of them.
class RatePlot : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kSamples = 300; // five minutes at one sample a second

    explicit RatePlot(QWidget *parent = nullptr);
    void addSample(double comToNet, double netToCom);
    // All the samples at once, oldest first (the newest kSamples are kept).
    void setSamples(std::deque<std::pair<double, double>> samples);
    const std::deque<std::pair<double, double>> &samples() const { return samples_; }
    // The top of the scale: a round value at or above the highest sample.
    double scaleTop() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    QSize sizeHint() const override { return {560, 220}; }

private:
    std::deque<std::pair<double, double>> samples_;
};

class frmTraffic : public QWidget
{
    Q_OBJECT
public:
    explicit frmTraffic(const Bridge &bridge, QWidget *parent = nullptr);

    // Reads the counters now (the totals and the rates since the last call) and draws the
    // session's traffic history, which the bridge keeps whether or not this window is open.
    void sample();
    void setSampleInterval(int ms);

private:
    // The counters as last read, with the rates given.
    void showTotals(double comRate, double netRate);
    void showHistory();

    const Bridge &bridge_;
    RatePlot *plot_ = nullptr;
    QLabel *comToNet_ = nullptr;
    QLabel *netToCom_ = nullptr;
    QLabel *clients_ = nullptr;
    QLabel *modbus_ = nullptr;
    QTimer *timer_ = nullptr;
    Bridge::TrafficCounters last_;
    qint64 lastAtMs_ = 0;
};

// "12.3 KiB/s": a rate of bytes per second as the monitor shows it.
QString RateText(double bytesPerSecond);

} // namespace velmaro
