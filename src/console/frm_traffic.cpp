// SPDX-License-Identifier: MIT
#include "console/frm_traffic.h"

#include "console/log_view.h"
#include "console/traffic_controls.h"

#include <QDateTime>
#include <QFormLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace velmaro {

using namespace traffic_controls;

namespace {

// The two series differ by line style as well as colour: paintEvent draws com-to-network solid and
// network-to-com dashed, and the monitor's captions name both.
const QColor kComToNetColour(0, 114, 178); // blue
const QColor kNetToComColour(213, 94, 0); // vermilion: told apart also without colour vision

} // namespace

// Divides by 1024 until the value is under 1024 or the unit is GiB. Bytes get no decimals and
// larger units get one: 1536 gives "1.5 KiB/s", 1023 gives "1023 B/s", and 5 TiB/s stays in GiB as
// "5120.0 GiB/s".
QString RateText(double bytesPerSecond)
{
    const char *const units[] = {"B/s", "KiB/s", "MiB/s", "GiB/s"};
    int unit = 0;
    while (bytesPerSecond >= 1024 && unit < 3) {
        bytesPerSecond /= 1024;
        ++unit;
    }
    return QString::number(bytesPerSecond, 'f', unit == 0 ? 0 : 1) + " " + units[unit];
}

RatePlot::RatePlot(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(kRatePlot);
    setAccessibleName("Bytes per second over the last five minutes");
    setMinimumSize(320, 140);
    setBackgroundRole(QPalette::Base);
    setAutoFillBackground(true);
}

void RatePlot::addSample(double comToNet, double netToCom)
{
    samples_.emplace_back(comToNet, netToCom);
    while (samples_.size() > kSamples)
        samples_.pop_front();
    update();
}

void RatePlot::setSamples(std::deque<std::pair<double, double>> samples)
{
    samples_ = std::move(samples);
    while (samples_.size() > kSamples)
        samples_.pop_front();
    update();
}

double RatePlot::scaleTop() const
{
    double top = 0;
    for (const auto &[a, b] : samples_)
        top = std::max({top, a, b});
    // In the unit the labels use (B, KiB, MiB, GiB), 1, 2, 4 or 8 times a power of ten: its
    // quarters read as short numbers. At least 8 B/s.
    double unit = 1;
    // The unit steps up at 1000 rather than 1024, so a peak of 1010 B/s gets unit 1024 and the
    // loop below returns 1 KiB/s, not a four-digit byte value.
    while (top >= 1000 * unit && unit < 1024.0 * 1024 * 1024)
        unit *= 1024;
    // The first of 1, 2, 4, 8 times a power of ten (in that unit) that reaches the peak and is at
    // least 8 B/s. For a peak of 5000 B/s the unit is 1024, and 1024, 2048 and 4096 fall short, so
    // the top is 8192 and the quarters read 2, 4, 6 and 8 KiB/s. With no samples the peak is 0 and
    // the answer is 8 B/s.
    for (double decade = 1;; decade *= 10) {
        for (double m : {1.0, 2.0, 4.0, 8.0}) {
            if (m * decade * unit >= top && m * decade * unit >= 8)
                return m * decade * unit;
        }
    }
}

void RatePlot::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QFontMetrics fm = fontMetrics();
    // The left margin fits the widest label the scale can give, "999.9 MiB/s", so the
    // right-aligned labels never run into the plot.
    const int left = fm.horizontalAdvance("999.9 MiB/s") + 8, top = fm.height(), right = 8;
    const QRect area(left, top, width() - left - right, height() - top - fm.height() - 6);
    // A window squeezed this small draws only its filled background: no grid, no labels and no
    // lines.
    if (area.width() < 10 || area.height() < 10)
        return;
    const double scale = scaleTop();

    p.setPen(palette().color(QPalette::Mid));
    // Five grid lines at quarters of the scale, from the bottom (0) up to scaleTop(), each
    // labelled with its rate.
    for (int i = 0; i <= 4; ++i) {
        const int y = area.bottom() - area.height() * i / 4;
        p.drawLine(area.left(), y, area.right(), y);
        p.setPen(palette().color(QPalette::Text));
        p.drawText(QRect(0, y - fm.height() / 2, left - 6, fm.height()),
            Qt::AlignRight | Qt::AlignVCenter, RateText(scale * i / 4));
        p.setPen(palette().color(QPalette::Mid));
    }
    p.setPen(palette().color(QPalette::Text));
    p.drawText(QRect(area.left(), area.bottom() + 4, area.width(), fm.height()), Qt::AlignLeft,
        "5 minutes ago");
    p.drawText(
        QRect(area.left(), area.bottom() + 4, area.width(), fm.height()), Qt::AlignRight, "now");

    // The kSamples points are spread over the full width, and first shifts a short history to the
    // right so the newest sample always sits at the "now" edge. With 60 samples, first is 240 and
    // the oldest point is drawn at 240 * dx.
    const double dx = static_cast<double>(area.width()) / (kSamples - 1);
    const int first = kSamples - static_cast<int>(samples_.size());
    for (int series = 0; series < 2; ++series) {
        QPainterPath path;
        for (std::size_t i = 0; i < samples_.size(); ++i) {
            const double v = series == 0 ? samples_[i].first : samples_[i].second;
            const QPointF point(area.left() + (first + static_cast<int>(i)) * dx,
                area.bottom() - v / scale * area.height());
            if (i == 0)
                path.moveTo(point);
            else
                path.lineTo(point);
        }
        p.setPen(QPen(series == 0 ? kComToNetColour : kNetToComColour, 2,
            series == 0 ? Qt::SolidLine : Qt::DashLine));
        p.drawPath(path);
    }
}

frmTraffic::frmTraffic(const Bridge &bridge, QWidget *parent)
    : QWidget(parent, Qt::Window)
    , bridge_(bridge)
{
    setObjectName("frmTraffic");
    setWindowTitle("Traffic Monitor");
    setAccessibleName("Traffic Monitor");
    // Closing the window deletes it, and the timer with it, since the timer is its child. The
    // bridge it refers to must outlive it.
    setAttribute(Qt::WA_DeleteOnClose);

    auto *column = new QVBoxLayout(this);
    plot_ = new RatePlot(this);
    column->addWidget(plot_, 1);

    auto *form = new QFormLayout;
    // Each row pairs a caption with a selectable value label. The buddy lets the caption's &
    // letter move focus to the value, and the value's accessible name is the caption without the &
    // and the colon. An invalid QColor ({}) leaves the caption uncoloured.
    auto row = [&](const char *name, const QString &caption, QColor colour) {
        auto *value = new QLabel(this);
        value->setObjectName(name);
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        auto *label = new QLabel(caption, this);
        if (colour.isValid())
            label->setStyleSheet("color: " + colour.name());
        label->setBuddy(value);
        value->setAccessibleName(QString(caption).remove('&').remove(':'));
        form->addRow(label, value);
        return value;
    };
    comToNet_ = row(kComToNetLabel, "C&OM \u2192 network (solid):", kComToNetColour);
    netToCom_ = row(kNetToComLabel, "&Network \u2192 COM (dashed):", kNetToComColour);
    clients_ = row(kClientsLabel, "TCP server &clients:", {});
    modbus_ = row(kModbusLabel, "&Modbus gateway:", {});
    column->addLayout(form);

    // Starting from the counters as they are now makes the first rates cover only the time since
    // the window opened, not the whole session's totals.
    last_ = bridge_.Traffic();
    lastAtMs_ = QDateTime::currentMSecsSinceEpoch();
    timer_ = new QTimer(this);
    timer_->setInterval(1000);
    connect(timer_, &QTimer::timeout, this, &frmTraffic::sample);
    timer_->start();
    // The totals at once, the rates from the first second on; the plot shows at once what the
    // session kept of the last minutes.
    showTotals(0, 0);
    showHistory();
}

void frmTraffic::showHistory()
{
    const TrafficHistory &history = bridge_.History();
    // Turns the bytes counted per history interval into bytes per second: with a 500 ms interval
    // each count is doubled, and with 1000 ms it is unchanged.
    const double perSecond = 1000.0 / history.intervalMs();
    std::deque<std::pair<double, double>> rates;
    for (const TrafficHistory::Second &s : history.seconds())
        rates.emplace_back(static_cast<double>(s.comToNet) * perSecond,
            static_cast<double>(s.netToCom) * perSecond);
    plot_->setSamples(std::move(rates));
}

void frmTraffic::setSampleInterval(int ms)
{
    timer_->setInterval(ms);
}

void frmTraffic::sample()
{
    const Bridge::TrafficCounters &now = bridge_.Traffic();
    const qint64 atMs = QDateTime::currentMSecsSinceEpoch();
    // The rate uses the wall time actually elapsed, not the timer's interval, and the elapsed time
    // is at least 1 ms so it is never divided by zero. For example, 3000 bytes over 1500 ms gives
    // 2000 B/s.
    const double seconds = std::max<qint64>(atMs - lastAtMs_, 1) / 1000.0;
    const double comRate = (now.comToNetBytes - last_.comToNetBytes) / seconds;
    const double netRate = (now.netToComBytes - last_.netToComBytes) / seconds;
    // The plot is rebuilt from the bridge's history on each tick rather than extended with
    // addSample, so it matches what the bridge kept.
    showHistory();
    // last_ must hold the new counters before showTotals, which reads its totals from last_.
    last_ = now;
    lastAtMs_ = atMs;
    showTotals(comRate, netRate);
}

void frmTraffic::showTotals(double comRate, double netRate)
{
    // Singular or plural is chosen by an exact count of 1, and CountText groups digits, as in
    // "1,234 bytes in 1 packet, 2.0 KiB/s".
    auto totals = [](std::uint64_t bytes, std::uint64_t packets, double rate) {
        return CountText(static_cast<std::int64_t>(bytes))
            + (bytes == 1 ? " byte in " : " bytes in ")
            + CountText(static_cast<std::int64_t>(packets))
            + (packets == 1 ? " packet, " : " packets, ") + RateText(rate);
    };
    comToNet_->setText(totals(last_.comToNetBytes, last_.comToNetPackets, comRate));
    netToCom_->setText(totals(last_.netToComBytes, last_.netToComPackets, netRate));
    clients_->setText(QString::number(bridge_.ConnectedClients()));
    const ModbusGateway &gateway = bridge_.Gateway();
    modbus_->setText(CountText(static_cast<std::int64_t>(gateway.transactions()))
        + " transactions, " + CountText(static_cast<std::int64_t>(gateway.timeouts()))
        + " time-outs, " + CountText(static_cast<std::int64_t>(gateway.exceptions()))
        + " exceptions");
}

} // namespace velmaro
