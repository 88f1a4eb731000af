#pragma once

// The bridge engine: one serial port and one network endpoint opened and closed together as a
// session, in one of four roles. It never touches a widget: everything the operator sees goes
// through the Console.

#include "bridge/console.h"
#include "bridge/serial_port.h"
#include "bridge/socket.h"
#include "settings/settings.h"

#include <QObject>
#include <QTimer>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace velmaro {

class Bridge : public QObject
{
    Q_OBJECT
public:
    Bridge(Settings &settings, Console &console, std::unique_ptr<SerialPort> serial,
           QObject *parent = nullptr);
    ~Bridge() override;

    // Start-up: reads this PC's address once and makes sure the serial port is closed.
    void Initialise();

    // Tries the candidate devices; returns the entries of the COM list, or the single entry " "
    // after telling the operator that none was found.
    std::vector<std::string> ProbeComPorts(const std::vector<std::string> &candidates);

    // The Activate / De-activate button (and Enter in the address and port boxes).
    void ActivateOrDeactivate();

    // The mode buttons: takes effect at once during a session.
    void SetOperatingMode(bool isBridging);

    // Leaving the program: outputs dropped, serial port and client socket closed, no footer.
    void Shutdown();

    // The button reads "De-activate" (active or closing).
    bool IsActive() const { return active_; }
    // A TCP client waiting for its connection to stand.
    bool IsConnecting() const { return TimerTCP.isActive(); }

    const std::string &LocalAddress() const { return localAddress_; }
    std::string ModeName() const;
    std::uint32_t ActivationTick() const { return activationTick_; }

    // Recomputes the stamp of the next traffic line (time since activation).
    void UpdateLogStamp();
    const std::string &CurrentLogStamp() const { return logStamp_; }

    // The highest element index of the server family handed out so far.
    int ClientCount() const { return static_cast<int>(winsock2_.size()) - 1; }

    SerialPort &MSComm1() { return *serial_; }
    Socket &Winsock1() { return winsock1_; }
    Socket &Winsock2(int index) { return *winsock2_.at(static_cast<std::size_t>(index)); }

    // The system's millisecond tick count (monotonic, wraps at 2^32).
    static std::uint32_t TickCount();

    // Timers of the session, each with the interval it runs at.
    QTimer TimerNoData;     // 1 ms: end of a serial packet
    QTimer TimerSendLED;    // 20 ms, one-shot: TX lamp back to rest
    QTimer TimerTCP;        // 500 ms, one-shot: connect check of the TCP client
    QTimer timerReconnect;  // periodic reconnect of the TCP client
    QTimer timerReconnect2; // check after a reconnect
    QTimer TimerKeepalive;  // keepalive sender of the client roles
    QTimer TimerClose;      // 1000 ms, one-shot: network close after De-activate

signals:
    // The button's caption changed (a session opened or ended).
    void sessionChanged(bool active);

private:
    void activate();
    void deactivate();
    void FinishClose();
    void ConnectCheck();
    void CompleteActivation(Socket &socket, bool tcpClientAtOnce);
    void WriteSessionBanner(bool opened, int socketState);
    void sendKeepaliveOnConnect();
    void abandonActivation();
    void allLedsOff();
    void setActive(bool active);
    void showError(const char *title, int number, const std::string &description);
    std::string localPanelText(const std::string &port) const;

    Settings &settings_;
    Console &console_;
    std::unique_ptr<SerialPort> serial_;
    Socket winsock1_;
    std::vector<std::unique_ptr<Socket>> winsock2_; // element 0 listens or is bound

    std::string localAddress_;
    std::string logStamp_ = "0";
    std::uint32_t activationTick_ = 0;
    bool active_ = false;
};

} // namespace velmaro
