// SPDX-License-Identifier: MIT
// TCP client supervision: periodic reconnects and keepalive packets.
//
// Each ticker ticks, then waits until its interval has passed in whole seconds of the wall
// clock, then acts. The wait is a single-shot timer, so the event loop keeps turning, and the
// ticker itself is stopped meanwhile, so a tick never starts while the previous one waits.
#include "bridge/bridge.h"

#include "bridge/log_lines.h"
#include "codecs/notations.h"

#include <QDateTime>

namespace velmaro {

namespace {

// Milliseconds from now until the whole-second wall clock has moved on by `seconds` from the
// second in which the tick began.
int msUntilWholeSeconds(qint64 tickBeganMs, int seconds)
{
    const qint64 due = (tickBeganMs / 1000 + seconds) * 1000;
    return static_cast<int>(std::max<qint64>(0, due - QDateTime::currentMSecsSinceEpoch()));
}

} // namespace

int Bridge::IntervalSeconds(const std::string &text, int fallback)
{
    bool ok = false;
    const int value = QString::fromStdString(text).trimmed().toInt(&ok);
    return ok && value >= 1 && value <= 65535 ? value : fallback;
}

std::string Bridge::keepalivePacket()
{
    return HexStr_2_Others(
        settings_.KeepalivePacket, Ascii, [this](const Notice &n) { console_.ShowMessage(n); });
}

void Bridge::stopClientTickers()
{
    timerReconnect.stop();
    reconnectWait_.stop();
    timerReconnect2.stop();
    TimerKeepalive.stop();
    keepaliveWait_.stop();
}

void Bridge::timerReconnect_Timer()
{
    if (settings_.IsServer || state_ != SessionState::Active) {
        timerReconnect.stop();
        return;
    }
    timerReconnect.stop();
    reconnectWait_.start(msUntilWholeSeconds(
        QDateTime::currentMSecsSinceEpoch(), IntervalSeconds(settings_.ReconnectInterval, 30)));
}

void Bridge::reconnectNow()
{
    if (state_ != SessionState::Active)
        return;
    int number = 0;
    std::string description;
    try {
        UpdateLogStamp();
        const std::string server = settings_.RemoteAddress + ":" + settings_.RemotePort;
        if (clientSocket_.state() != Socket::Closed) {
            clientSocket_.Close();
            if (!settings_.IsBridging)
                logLine(" [TCP/IP]: Server " + server + " disconnected");
        }
        clientSocket_.Connect();
        timerReconnect2.start();
        timerReconnect.start(); // the next tick
        return;
    } catch (const SocketError &e) {
        number = e.number();
        description = e.description();
    }
    // Only this ticker stops; the keepalive goes on.
    timerReconnect.stop();
    reconnectWait_.stop();
    timerReconnect2.stop();
    showError("Reconnect", number, description);
}

void Bridge::timerReconnect2_Timer()
{
    if (settings_.IsServer || state_ != SessionState::Active)
        return;
    timerReconnect2.stop();
    UpdateLogStamp();
    const std::string server = settings_.RemoteAddress + ":" + settings_.RemotePort;
    if (clientSocket_.state() == Socket::Connected) {
        console_.SetLocalPanel(localPanelText(std::to_string(clientSocket_.localPort())));
        if (!settings_.IsBridging)
            logLine(" [TCP/IP]: Server " + server + " connected");
    } else {
        if (clientSocket_.state() != Socket::Closed)
            clientSocket_.Close();
        if (!settings_.IsBridging)
            logLine(" [TCP/IP]: Unable to reconnect to Server " + server);
    }
}

void Bridge::TimerKeepalive_Timer()
{
    TimerKeepalive.stop();
    keepaliveWait_.start(msUntilWholeSeconds(
        QDateTime::currentMSecsSinceEpoch(), IntervalSeconds(settings_.KeepaliveInterval, 600)));
}

void Bridge::keepaliveNow()
{
    if (state_ != SessionState::Active)
        return;
    int number = 0;
    std::string description;
    try {
        const std::string packet = keepalivePacket();
        const int state = clientSocket_.state();
        const bool ready = state == Socket::Open || state == Socket::Connected;
        if (ready && !packet.empty())
            clientSocket_.SendData(packet);
        if (!settings_.IsBridging) {
            UpdateLogStamp();
            logData(ready ? " [LOCAL -> TCP]: " : " [LOCAL -> TCP]: Failed to send ", packet);
        }
        TimerKeepalive.start(); // the next tick
        return;
    } catch (const SocketError &e) {
        number = e.number();
        description = e.description();
    }
    TimerKeepalive.stop();
    showError("Keep Alive", number, description);
}

} // namespace velmaro
