// SPDX-License-Identifier: MIT
#include "bridge/bridge.h"

#include "bridge/log_lines.h"
#include "bridge/packet_gap.h"
#include "bridge/port_probe.h"
#include "bridge/qt_serial_port.h"
#include "bridge/trap.h"
#include "codecs/notations.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QLoggingCategory>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

Q_LOGGING_CATEGORY(lcBridge, "velmaro.bridge", QtWarningMsg)

namespace velmaro {

namespace {

// glibc keeps what a burst of dropped clients freed in its heap; this hands it back, so that
// the resident size falls again after the burst.
void ReleaseFreedMemory()
{
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

constexpr const char *kActivateTitle = "Activate / De-Activate";

// The port box read as a 32-bit integer.
std::int32_t portNumber(const std::string &text)
{
    const QString t = QString::fromStdString(text).trimmed();
    bool ok = false;
    const qlonglong value = t.toLongLong(&ok);
    if (!ok)
        throw CodecError(CodecErrorCode::TypeMismatch);
    if (value < INT32_MIN || value > INT32_MAX)
        throw CodecError(CodecErrorCode::Overflow);
    return static_cast<std::int32_t>(value);
}

} // namespace

Bridge::Bridge(
    Settings &settings, Console &console, std::unique_ptr<SerialPort> serial, QObject *parent)
    : QObject(parent)
    , settings_(settings)
    , console_(console)
    , serial_(std::move(serial))
    , gateway_(gatewayHooks(), this)
{
    serial_->setParent(this);

    TimerSendLED.setInterval(20);
    TimerSendLED.setSingleShot(true);
    TimerTCP.setInterval(kConnectCheckMs);
    TimerTCP.setSingleShot(true);
    timerReconnect.setInterval(500);
    timerReconnect2.setInterval(500);
    TimerKeepalive.setInterval(1000);
    TimerClose.setInterval(kCloseDelayMs);
    TimerClose.setSingleShot(true);
    timerReopen_.setInterval(kReopenCheckMs);
    connect(&timerReopen_, &QTimer::timeout, this, &Bridge::tryReopen);
    acceptRetry_.setInterval(kAcceptRetryMs);
    acceptRetry_.setSingleShot(true);
    connect(&acceptRetry_, &QTimer::timeout, this, [this] { listener_.ResumeAccepting(); });
    idleCheck_.setInterval(1000);
    connect(&idleCheck_, &QTimer::timeout, this, &Bridge::closeIdleClients);
    trimMemory_.setInterval(100);
    trimMemory_.setSingleShot(true);
    connect(&trimMemory_, &QTimer::timeout, this, [] { ReleaseFreedMemory(); });

    connect(&TimerClose, &QTimer::timeout, this, &Bridge::FinishClose);
    connect(&TimerTCP, &QTimer::timeout, this, &Bridge::ConnectCheck);
    connect(&TimerNoData, &MicrosecondTimer::timeout, this, &Bridge::TimerNoData_Timer);
    reconnectWait_.setSingleShot(true);
    keepaliveWait_.setSingleShot(true);
    connect(&timerReconnect, &QTimer::timeout, this, &Bridge::timerReconnect_Timer);
    connect(&reconnectWait_, &QTimer::timeout, this, &Bridge::reconnectNow);
    connect(&timerReconnect2, &QTimer::timeout, this, &Bridge::timerReconnect2_Timer);
    connect(&TimerKeepalive, &QTimer::timeout, this, &Bridge::TimerKeepalive_Timer);
    connect(&keepaliveWait_, &QTimer::timeout, this, &Bridge::keepaliveNow);
    connect(&TimerSendLED, &QTimer::timeout, this, &Bridge::TimerSendLED_Timer);

    connect(serial_.get(), &SerialPort::onComm, this, &Bridge::serialPortEvent);
    connect(serial_.get(), &SerialPort::deviceLost, this, &Bridge::serialDeviceLost);
    connect(serial_.get(), &SerialPort::bytesWritten, this, &Bridge::serialDrained);
    connect(&clientSocket_, &Socket::DataArrival, this,
        [this] { ForwardNetworkData(clientSocket_, -1); });
    connect(&clientSocket_, &Socket::PeerClosed, this,
        [this] { ReportClientSocketState(clientSocket_.state()); });
    connect(&listener_, &Socket::DataArrival, this, [this] { ForwardNetworkData(listener_, 0); });
    connect(&listener_, &Socket::ConnectionRequest, this, &Bridge::AcceptClient);
    connect(&listener_, &Socket::PeerRefused, this, &Bridge::peerRefused);
    connect(&listener_, &Socket::AcceptPaused, this, &Bridge::acceptPaused);
    connect(&listener_, &Socket::TlsFailed, this, &Bridge::tlsFailed);
    connect(&clientSocket_, &Socket::TlsFailed, this, &Bridge::tlsFailed);
    listener_.setPeerFilter([this](const QHostAddress &peer) { return peerAllowed(peer); });
    connect(&gateway_, &ModbusGateway::replyTimedOut, this, &Bridge::replyTimedOut);
    connect(&clients_, &ClientTable::closed, &gateway_, &ModbusGateway::masterGone);
    connect(&clients_, &ClientTable::dropped, this, &Bridge::clientDropped);
    connect(&clients_, &ClientTable::reaped, this, &Bridge::clientsReaped);
}

Bridge::~Bridge() = default;

std::uint32_t Bridge::TickCount()
{
    static QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return static_cast<std::uint32_t>(clock.elapsed());
}

std::string Bridge::ModeName() const
{
    return velmaro::ModeName(settings_.IsBridging);
}

void Bridge::Initialise()
{
    TickCount(); // starts the clock
    localAddress_ = Socket::LocalIP();
    if (serial_->portOpen())
        serial_->setPortOpen(false);
}

std::vector<std::string> Bridge::ProbeComPorts(
    const std::vector<std::string> &candidates, bool adviseOnAccess)
{
    std::vector<std::string> denied;
    auto found = PresentComPorts(candidates, &denied);
    if (adviseOnAccess && !denied.empty() && denied.size() == found.size()) {
        std::vector<std::string> paths;
        std::string list;
        for (const std::string &name : denied) {
            paths.push_back(QtSerialPort::systemPath(name).toStdString());
            list += (list.empty() ? "" : ", ") + paths.back();
        }
        console_.ShowMessage(Notice {Notice::Icon::Exclamation, "COM port checking",
            "Your user may not open the serial ports found here (" + list + ").\r\n"
                + SerialAccessAdvice(paths)});
    }
    if (found.empty()) {
        console_.ShowMessage(Notice {Notice::Icon::Exclamation, "COM port checking",
            "No COM port found or COM port number is over 16!"});
        return {" "};
    }
    return found;
}

std::vector<std::string> Bridge::PresentComPorts(
    const std::vector<std::string> &candidates, std::vector<std::string> *denied)
{
    return velmaro::ProbeComPorts(candidates, *serial_, denied);
}

void Bridge::UpdateLogStamp()
{
    logStamp_ = settings_.LogFormat == LogTimeWallclock
        ? WallclockStamp(QDateTime::currentDateTime())
        : LogStamp(TickCount() - activationTick_);
}

void Bridge::SetOperatingMode(bool isBridging)
{
    settings_.IsBridging = isBridging;
    if (state_ == SessionState::Active || state_ == SessionState::Closing)
        console_.ApplyOperatingMode(isBridging);
}

void Bridge::setState(SessionState state)
{
    if (state == state_)
        return;
    const bool wasShownActive = state_ == SessionState::Active || state_ == SessionState::Closing;
    const bool shownActive = state == SessionState::Active || state == SessionState::Closing;
    state_ = state;
    if (shownActive != wasShownActive)
        console_.SetSessionCaption(shownActive);
    emit stateChanged(state);
}

void Bridge::showError(const char *title, int number, const std::string &description)
{
    console_.ShowMessage(Notice {Notice::Icon::Exclamation, title, ErrorText(number, description)});
}

void Bridge::allLedsOff()
{
    for (int i = 0; i < kLedCount; ++i)
        console_.SetLed(i, false);
}

std::string Bridge::localPanelText(const std::string &port) const
{
    const bool bound = !settings_.Listen.empty() && settings_.IsServer;
    return (bound ? listener_.boundAddress() : localAddress_) + ":" + port;
}

void Bridge::ActivateOrDeactivate()
{
    if (!IsValidIP(console_.addressText())) {
        console_.ShowMessage(Notice {Notice::Icon::Exclamation, {}, "Invalid IP Address!"});
        console_.FocusAddressBox();
        if (state_ == SessionState::Idle)
            emit activationFailed();
        return;
    }
    int number = 0;
    std::string description;
    const bool starting = state_ == SessionState::Idle;
    if (Trapped(
            [this] {
                switch (state_) {
                case SessionState::Idle:
                    return activate();
                case SessionState::Active:
                    return deactivate();
                case SessionState::Connecting: // the connect check decides; nothing to undo yet
                case SessionState::Closing:
                    return;
                }
            },
            number, description))
        return;
    failSession(kActivateTitle, number, description);
    if (starting)
        emit activationFailed();
}

void Bridge::closeSerialPort()
{
    if (!serial_->portOpen())
        return;
    serial_->setRTSEnable(false);
    serial_->setDTREnable(false);
    serial_->setPortOpen(false);
    logUnwritten(serial_->unwrittenAtClose());
}

void Bridge::logUnwritten(std::int64_t bytes)
{
    if (bytes <= 0)
        return;
    UpdateLogStamp();
    logLine(" [TCP -> COM]: " + std::to_string(bytes)
        + " bytes discarded: the COM port closed before they were written");
}

void Bridge::closeEverything()
{
    timerReopen_.stop();
    acceptRetry_.stop();
    idleCheck_.stop();
    acceptPaused_ = false;
    refusedLogged_.clear();
    comPortAway_ = false;
    TimerTCP.stop();
    TimerClose.stop();
    TimerNoData.stop();
    TimerSendLED.stop();
    stopClientTickers();
    if (clientSocket_.state() != Socket::Closed)
        clientSocket_.Close();
    if (listener_.state() != Socket::Closed)
        listener_.Close();
    clients_.closeAll();
    gateway_.reset();
    int ignored = 0;
    std::string ignoredText;
    Trapped([this] { closeSerialPort(); }, ignored, ignoredText);
    ComReceiveBuffer.clear();
    inputPaused_ = false;
}

void Bridge::failSession(const char *title, int number, const std::string &description)
{
    // Whatever was opened is closed again, and everything the operator sees says so.
    const bool hadSession = state_ == SessionState::Active || state_ == SessionState::Closing;
    closeEverything();
    console_.ShowComPortState(false);
    console_.ShowSocketState(false, Socket::Closed);
    console_.EnableSettingsControls(true);
    allLedsOff();
    if (hadSession)
        console_.AppendLog(SessionFooter());
    endedByItself_ = false;
    setState(SessionState::Idle);
    showError(title, number, description);
}

void Bridge::activate()
{
    // The serial port first.
    const ComSelections com = console_.comSelections();
    serial_->setCommPort(com.port);
    serial_->setSettings(com.lineSettings());
    if (com.flowIndex >= 0 && com.flowIndex <= 3)
        serial_->setHandshaking(com.flowIndex);
    if (serial_->portOpen())
        serial_->setPortOpen(false);
    serial_->setPortOpen(true);
    serial_->setRTSEnable(false);
    serial_->setDTREnable(false);
    line_ = SerialLine {ParseLineSettings(com.lineSettings()), std::clamp(com.flowIndex, 0, 3)};
    modemLevels_ = modemLevels();

    // Then the network endpoint of the role.
    const std::string address = console_.addressText();
    const std::string port = console_.portText();
    Socket &server = listener_;
    const int baud = std::atoi(com.baud.c_str());
    const SerialDevice device
        = IdentifySerialDevice(QtSerialPort::systemPath(com.port).toStdString());
    const bool gapSet = settings_.PacketGapMs > 0;
    TimerNoData.setInterval(
        gapSet ? std::int64_t {settings_.PacketGapMs} * 1000 : PacketGapUs(baud, device));
    packetGapLine_ = PacketGapLine(TimerNoData.interval(), baud, device, gapSet);
    if (settings_.ModbusGateway)
        gateway_.start(
            settings_.ModbusRtu, baud, settings_.ModbusTimeoutMs, settings_.ModbusTurnaroundMs);
    switch (networkMode(settings_)) {
    case NetworkMode::TcpServer: {
        server.setProtocol(Socket::Tcp);
        server.setBindAddress(settings_.Listen);
        parseAllowList();
        server.setTls(
            {!settings_.TlsCert.empty(), settings_.TlsCert, settings_.TlsKey, settings_.TlsCa});
        if (settings_.IdleTimeoutS > 0)
            idleCheck_.start();
        server.setLocalPort(portNumber(port));
        server.Listen();
        const int s = server.state();
        if (!serial_->portOpen() || s == Socket::Closed || s == Socket::Closing
            || s == Socket::Error)
            return abandonActivation();
        return CompleteActivation(server, Completion::AtOnce);
    }
    case NetworkMode::UdpServer:
        server.setProtocol(Socket::Udp);
        server.setBindAddress(settings_.Listen);
        parseAllowList();
        server.Bind(port);
        if (!serial_->portOpen() || server.state() != Socket::Open)
            return abandonActivation();
        return CompleteActivation(server, Completion::AtOnce);
    case NetworkMode::TcpClient:
        clientSocket_.setProtocol(Socket::Tcp);
        clientSocket_.setTls({settings_.Tls, settings_.TlsCert, settings_.TlsKey, settings_.TlsCa});
        clientSocket_.setRemoteHost(address);
        clientSocket_.setRemotePort(portNumber(port));
        clientSocket_.Connect();
        switch (clientSocket_.state()) {
        case Socket::Connecting:
        case Socket::ResolvingHost:
            setState(SessionState::Connecting);
            TimerTCP.start();
            return;
        case Socket::Connected:
            return CompleteActivation(clientSocket_, Completion::TcpClientAtOnce);
        default: // refused before Connect returned: no route, network down
            return connectFailed();
        }
    case NetworkMode::UdpClient:
        clientSocket_.setProtocol(Socket::Udp);
        clientSocket_.setRemoteHost(address);
        clientSocket_.setRemotePort(portNumber(port));
        clientSocket_.Bind(port);
        if (!serial_->portOpen() || clientSocket_.state() != Socket::Open)
            return abandonActivation();
        return CompleteActivation(clientSocket_, Completion::AtOnce);
    }
}

void Bridge::abandonActivation()
{
    failActivation(Notice {Notice::Icon::Exclamation, {},
        settings_.UseUdp ? "Unable to activate UDP port, please try again!"
                         : "Unable to activate TCP/IP port, please try again!"});
}

void Bridge::failActivation(const Notice &notice)
{
    closeEverything();
    setState(SessionState::Idle);
    console_.ShowMessage(notice);
    emit activationFailed();
}

void Bridge::CompleteActivation(Socket &socket, Completion completion)
{
    const int state = socket.state();
    const bool udpClient = !settings_.IsServer && settings_.UseUdp;
    if (completion != Completion::TcpClientAtOnce) {
        console_.ShowComPortState(true);
        console_.ShowSocketState(true, state);
    }
    console_.EnableSettingsControls(false);
    console_.RefreshLineLeds(serial_->lineLevels());
    console_.ApplyOperatingMode(settings_.IsBridging);

    const std::string port = console_.portText();
    const bool socketPort = udpClient || completion == Completion::TcpClientChecked;
    console_.SetLocalPanel(localPanelText(socketPort ? std::to_string(socket.localPort()) : port));
    if (settings_.ClearLogOnOpen)
        console_.ClearLog();
    WriteSessionBanner(true, state);
    setState(SessionState::Active);
    if (settings_.IsServer) {
        settings_.LocalPort = port;
    } else {
        settings_.RemoteAddress = console_.addressText();
        settings_.RemotePort = port;
    }
    activationTick_ = TickCount();

    if (completion == Completion::TcpClientAtOnce)
        return;
    if (completion == Completion::TcpClientChecked && settings_.AutoReconnect)
        timerReconnect.start();
    if (settings_.KeepaliveOnConnect)
        sendKeepaliveOnConnect();
    if (settings_.KeepaliveEnabled)
        TimerKeepalive.start();
}

void Bridge::sendKeepaliveOnConnect()
{
    const std::string packet = keepalivePacket();
    clientSocket_.SendData(packet);
    if (!settings_.IsBridging)
        console_.AppendLog(TrafficLine(
            kConnectStamp, " [LOCAL -> TCP]: ", RenderData(packet, settings_.DataFormat)));
}

void Bridge::ConnectCheck()
{
    TimerTCP.stop();
    if (state_ != SessionState::Connecting)
        return;
    if (clientSocket_.state() != Socket::Connected)
        return connectFailed();
    int number = 0;
    std::string description;
    if (!Trapped([this] { CompleteActivation(clientSocket_, Completion::TcpClientChecked); },
            number, description)) {
        failSession("TCP Connection", number, description);
        emit activationFailed();
    }
}

void Bridge::connectFailed()
{
    failActivation(Notice {Notice::Icon::Exclamation, "Connecting TCP",
        "Unable to connect to remote TCP/IP, please try again!"});
}

void Bridge::deactivate()
{
    // What the serial side has gathered still goes out: the network stays open a while.
    TimerNoData.stop();
    if (serial_->portOpen())
        ComReceiveBuffer += serial_->input();
    std::string packet;
    packet.swap(ComReceiveBuffer);
    if (!packet.empty())
        ForwardComPacket(packet);
    stopClientTickers();
    setState(SessionState::Closing);
    TimerClose.start();
    // The serial port closes once it has written out what it was given (serialDrained), at the
    // latest when the network closes.
    if (serial_->bytesToWrite() == 0)
        closeSerialPort();
}

void Bridge::FinishClose()
{
    int number = 0;
    std::string description;
    const bool ok = Trapped(
        [this] {
            TimerClose.stop();
            closeEverything();
            console_.ShowComPortState(false);
            console_.ShowSocketState(false, Socket::Closed);
            console_.EnableSettingsControls(true);
            allLedsOff();
            WriteSessionBanner(false, Socket::Closed);
            setState(SessionState::Idle);
            if (endedByItself_) {
                endedByItself_ = false;
                emit sessionEndedByItself();
            }
        },
        number, description);
    if (!ok)
        failSession("Closing Network", number, description);
}

void Bridge::WriteSessionBanner(bool opened, int socketState)
{
    if (!opened) {
        console_.AppendLog(SessionFooter());
        return;
    }
    if (socketState != Socket::Open && socketState != Socket::Listening
        && socketState != Socket::Connecting && socketState != Socket::Connected)
        return;

    const ComSelections com = console_.comSelections();
    BannerInfo info;
    info.dateTime = QDateTime::currentDateTime().toString("yyyy-MM-dd HH:mm:ss").toStdString();
    info.comSettings = com.lineSettings();
    info.flow = com.flow;
    info.role = networkMode(settings_);
    // A server bound to one address shows that address; bound to all, this PC's address.
    info.addressBox = settings_.Listen.empty() ? console_.addressText() : listener_.boundAddress();
    info.portBox = console_.portText();
    info.remoteHost = clientSocket_.remoteHost();
    info.remotePort = std::to_string(clientSocket_.remotePort());
    info.localAddress = localAddress_;
    info.clientLocalPort = std::to_string(clientSocket_.localPort());
    info.modeName = ModeName();
    info.dataFormat = settings_.DataFormat;
    info.modbusGateway = settings_.ModbusGateway;
    info.modbusRtu = settings_.ModbusRtu;
    console_.AppendLog(SessionHeader(info));
    if (!settings_.IsBridging)
        console_.AppendLog(packetGapLine_);
}

void Bridge::Shutdown()
{
    int number = 0;
    std::string description;
    Trapped([this] { closeSerialPort(); }, number, description);
    if (clientSocket_.state() != Socket::Closed)
        clientSocket_.Close();
}

} // namespace velmaro
