// SPDX-License-Identifier: MIT
#include "bridge/bridge.h"

#include "bridge/framing/log_lines.h"
#include "bridge/net/tcp_server_endpoint.h"
#include "bridge/net/udp_server_endpoint.h"
#include "bridge/serial/packet_gap.h"
#include "bridge/serial/port_probe.h"
#include "bridge/serial/qt_serial_port.h"
#include "bridge/trap.h"
#include "codecs/notations.h"
#include "settings/host_port.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QLoggingCategory>

#include <utility>

// Messages below warning level in this category are off unless logging rules enable them.
Q_LOGGING_CATEGORY(lcBridge, "velmaro.bridge", QtWarningMsg)

namespace velmaro {

namespace {

constexpr const char *kActivateTitle = "Activate / De-Activate";

} // namespace

Bridge::Bridge(
    Settings &settings, Console &console, std::unique_ptr<SerialPort> serial, QObject *parent)
    : QObject(parent)
    , settings_(settings)
    , console_(console)
    , serial_(std::move(serial))
    , assembler_([this](const std::string &packet, std::size_t logPieceBytes) {
        forwardPacket(packet, logPieceBytes);
    })
    , gateway_(gatewayHooks(), this)
{
    serial_->setParent(this);

    // The send LED lights for 20 ms per send, and TimerClose gives the network its delay before
    // the close. The reopen check repeats, while the break timer fires once.
    TimerSendLED.setInterval(20);
    TimerSendLED.setSingleShot(true);
    TimerClose.setInterval(kCloseDelayMs);
    TimerClose.setSingleShot(true);
    timerReopen_.setInterval(kReopenCheckMs);
    timerBreak_.setInterval(LineControl::kTimedBreakMs);
    timerBreak_.setSingleShot(true);
    // A timed break ends; a break a client switched on meanwhile stays.
    connect(&timerBreak_, &QTimer::timeout, this, [this] { setBreak(line_.breakOn); });
    connect(&timerReopen_, &QTimer::timeout, this, &Bridge::tryReopen);
    connect(&TimerClose, &QTimer::timeout, this, &Bridge::FinishClose);
    connect(&TimerSendLED, &QTimer::timeout, this, &Bridge::TimerSendLED_Timer);
    // The traffic history is sampled once a second from construction onward, whether or not a
    // session runs.
    TimerTrafficHistory.setInterval(1000);
    connect(&TimerTrafficHistory, &QTimer::timeout, this,
        [this] { history_.sample(traffic_.comToNetBytes, traffic_.netToComBytes); });
    TimerTrafficHistory.start();

    connect(serial_.get(), &SerialPort::onComm, this, &Bridge::serialPortEvent);
    connect(serial_.get(), &SerialPort::deviceLost, this, &Bridge::serialDeviceLost);
    connect(serial_.get(), &SerialPort::bytesWritten, this, &Bridge::serialDrained);
    connect(&gateway_, &ModbusGateway::replyTimedOut, this, &Bridge::replyTimedOut);
}

Bridge::~Bridge() = default;

Endpoint &Bridge::endpointFor(NetworkMode role)
{
    auto &endpoint = endpoints_[static_cast<std::size_t>(role)];
    // Endpoints are made on first use, one per role. They are kept by role index and reused by
    // later sessions, so the wiring below happens only once per endpoint. The TCP server tells the
    // gateway when a client closes; the UDP server asks the gateway whether a master is busy.
    if (!endpoint) {
        endpoint = MakeEndpoint(role, *this);
        if (role == NetworkMode::TcpServer)
            connect(&static_cast<TcpServerEndpoint &>(*endpoint).clients(), &ClientTable::closed,
                &gateway_, &ModbusGateway::masterGone);
        if (role == NetworkMode::UdpServer)
            static_cast<UdpServerEndpoint &>(*endpoint).setMasterBusy(
                [this](PeerId master) { return gateway_.busy(master); });
    }
    return *endpoint;
}

TcpServerEndpoint &Bridge::tcpServer()
{
    return static_cast<TcpServerEndpoint &>(endpointFor(NetworkMode::TcpServer));
}

std::int64_t Bridge::ClientCount() const
{
    const auto &server = endpoints_[static_cast<std::size_t>(NetworkMode::TcpServer)];
    // This is the client table's last index, not the number connected (that is ConnectedClients).
    // It is 0 while no TCP server has been made.
    return server ? static_cast<TcpServerEndpoint &>(*server).clients().lastIndex() : 0;
}

void Bridge::setClientCountForTesting(std::int64_t count)
{
    tcpServer().clients().setLastIndex(count);
}

void Bridge::setClientBacklogForTesting(std::int64_t bytes)
{
    tcpServer().clients().setBacklogLimit(bytes);
}

std::vector<std::int64_t> Bridge::LiveSlots() const
{
    std::vector<std::int64_t> live;
    if (const auto &server = endpoints_[static_cast<std::size_t>(NetworkMode::TcpServer)]) {
        for (const Connection *client :
            static_cast<TcpServerEndpoint &>(*server).clients().snapshot())
            live.push_back(client->index);
    }
    return live;
}

int Bridge::ConnectedClients() const
{
    const auto &server = endpoints_[static_cast<std::size_t>(NetworkMode::TcpServer)];
    return server ? static_cast<TcpServerEndpoint &>(*server).clients().connected() : 0;
}

Socket &Bridge::clientSocket()
{
    // Outside the client roles, closedSocket_ is returned, so callers always have a Socket whose
    // state they can query.
    const bool client = endpoint_
        && (endpoint_->role() == NetworkMode::TcpClient
            || endpoint_->role() == NetworkMode::UdpClient);
    return client ? endpoint_->socket() : closedSocket_;
}

Socket &Bridge::serverSlot(std::int64_t index)
{
    // Index 0 is the endpoint's own socket. Other indexes are defined only for the TCP server.
    // Client roles and a missing endpoint give closedSocket_.
    if (!endpoint_ || &clientSocket() != &closedSocket_)
        return closedSocket_;
    if (index == 0)
        return endpoint_->socket();
    return endpoint_->role() == NetworkMode::TcpServer ? tcpServer().clientSocket(index)
                                                       : closedSocket_;
}

std::uint32_t Bridge::TickCount()
{
    // The clock starts on the first call only, through the static's one-time initialiser. As a
    // 32-bit count of milliseconds it wraps after about 49.7 days (2^32 ms).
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
    // The access advice appears only when the denied list is as long as the found list.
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
        // When nothing is found, a single blank entry is returned, so callers never get an empty
        // list.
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
    // The stamp is either the wall clock or the milliseconds since the session's activation tick.
    logStamp_ = settings_.LogFormat == LogTimeWallclock
        ? WallclockStamp(QDateTime::currentDateTime())
        : LogStamp(TickCount() - activationTick_);
}

void Bridge::SetOperatingMode(bool isBridging)
{
    // Packets are logged only outside Bridging mode. The view hears of the mode only while a
    // session shows as active.
    assembler_.setLogged(!isBridging);
    if (state_ == SessionState::Active || state_ == SessionState::Closing)
        view_->ApplyOperatingMode(isBridging);
}

void Bridge::setState(SessionState state)
{
    if (state == state_)
        return;
    // The view is told only when the state crosses between shown-active (Active, Closing) and not
    // (Idle, Connecting). For example, Active to Closing calls nothing on the view. stateChanged
    // is still emitted on every real change.
    const bool wasShownActive = state_ == SessionState::Active || state_ == SessionState::Closing;
    const bool shownActive = state == SessionState::Active || state == SessionState::Closing;
    state_ = state;
    if (shownActive != wasShownActive)
        view_->ShowSessionActive(shownActive);
    emit stateChanged(state);
}

void Bridge::showError(const char *title, int number, const std::string &description)
{
    console_.ShowMessage(Notice {Notice::Icon::Exclamation, title, ErrorText(number, description)});
}

void Bridge::ActivateOrDeactivate(const SessionRequest &request)
{
    // A new request is taken only when Idle. A running session keeps validating and toggling the
    // request it started with.
    if (state_ == SessionState::Idle)
        request_ = request;
    // Host names are accepted only for the TCP client role with hostNames set; every other case
    // needs a numeric IP.
    const bool named = request_.hostNames && request_.role == NetworkMode::TcpClient;
    if (named ? !IsRemoteHost(request_.address) : !IsValidIP(request_.address)) {
        console_.ShowMessage(Notice {Notice::Icon::Exclamation, {}, "Invalid IP Address!"});
        view_->FocusAddressBox();
        if (state_ == SessionState::Idle)
            emit activationFailed();
        return;
    }
    int number = 0;
    std::string description;
    // This is captured before the call, because failSession sets Idle. activationFailed is emitted
    // only when this call was starting a session.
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
    // RTS and DTR are lowered before the close. Bytes the port had not written yet are logged as a
    // warning.
    serial_->setRTSEnable(false);
    serial_->setDTREnable(false);
    serial_->setPortOpen(false);
    logUnwritten(serial_->unwrittenAtClose());
}

void Bridge::logUnwritten(std::int64_t bytes)
{
    if (bytes > 0)
        logEvent(LogPriority::Warning,
            " [TCP -> COM]: " + std::to_string(bytes)
                + " bytes discarded: the COM port closed before they were written");
}

void Bridge::closeEverything()
{
    // Timers stop first, so none fires into a half-closed session. A serial close error is ignored
    // here. The pause flags are cleared so the next session starts taking input.
    timerReopen_.stop();
    timerBreak_.stop();
    comPortAway_ = false;
    TimerClose.stop();
    TimerSendLED.stop();
    if (endpoint_)
        endpoint_->close();
    gateway_.reset();
    int ignored = 0;
    std::string ignoredText;
    Trapped([this] { closeSerialPort(); }, ignored, ignoredText);
    assembler_.stop();
    inputPaused_ = false;
    serialInputHeld_ = false;
}

void Bridge::failSession(const char *title, int number, const std::string &description)
{
    // Whatever was opened is closed again, and everything the operator sees says so.
    const bool hadSession = state_ == SessionState::Active || state_ == SessionState::Closing;
    closeEverything();
    view_->ShowComPortState(false);
    view_->ShowSocketState(false, Socket::Closed);
    view_->ShowTraffic(SessionView::Traffic::AllOff);
    if (hadSession)
        console_.AppendLog(SessionFooter());
    endedBy_.reset();
    setState(SessionState::Idle);
    showError(title, number, description);
}

namespace {

// A character's bits on the wire: start, data, parity and stop bits (1.5 counted as 2).
int BitsPerCharacter(const LineSettings &line)
{
    // For example, 8N1 gives 1+8+0+1 = 10 bits; 7E2 gives 1+7+1+2 = 11.
    return 1 + line.dataBits + (line.parity == 'N' ? 0 : 1) + (line.stopBits == "1" ? 1 : 2);
}

} // namespace

std::string Bridge::ChangeSettings(const ComSelections &com)
{
    if (state_ != SessionState::Active)
        return {};
    std::string error;
    // The line is reprogrammed only when its settings or the flow control differ. The port is kept
    // from the running request, because a session does not move to another device.
    if (com.lineSettings() != request_.com.lineSettings()
        || com.flowIndex != request_.com.flowIndex) {
        try {
            error = setLine(SerialLine {
                ParseLineSettings(com.lineSettings()), std::clamp(com.flowIndex, 0, 3)});
        } catch (const SerialError &e) {
            error = e.what();
        }
        if (error.empty()) {
            const std::string port = request_.com.port;
            request_.com = com;
            request_.com.port = port;
            // The packet gap is recomputed for the new baud rate only when it is automatic
            // (PacketGapMs 0). A gap set in milliseconds stays as it is.
            if (settings_.PacketGapMs == 0) {
                const int baud = std::atoi(com.baud.c_str());
                const SerialDevice device
                    = IdentifySerialDevice(QtSerialPort::systemPath(port).toStdString());
                const std::int64_t gapUs = PacketGapUs(baud, device);
                packetGapLine_ = PacketGapLine(gapUs, baud, device, false);
                assembler_.setGapUs(gapUs);
            }
            log(" [COM Port]: ", "now " + serial_->settings() + ", as the settings say");
        }
    }
    // The endpoint is told in any case. Its error is joined to the line's error with "; ".
    if (endpoint_) {
        try {
            endpoint_->settingsChanged();
        } catch (const SocketError &e) {
            error += (error.empty() ? "" : "; ") + std::string(e.what());
        }
    }
    return error;
}

void Bridge::activate()
{
    endedBy_.reset(); // a reason left by an activation that ended early is not this session's
    // The serial port first.
    const ComSelections &com = request_.com;
    // The order is: serial port, then receive path and gateway, then network endpoint. A port left
    // open is closed and opened again, so the new settings take effect. RTS and DTR are lowered
    // right after the open.
    serial_->setCommPort(com.port);
    serial_->setSettings(com.lineSettings());
    if (com.flowIndex >= 0 && com.flowIndex <= 3)
        serial_->setHandshaking(com.flowIndex);
    if (serial_->portOpen())
        serial_->setPortOpen(false);
    serial_->setPortOpen(true);
    serial_->setRTSEnable(false);
    serial_->setDTREnable(false);
    line_ = heldLine(
        SerialLine {ParseLineSettings(com.lineSettings()), std::clamp(com.flowIndex, 0, 3)});

    // The receive path and the gateway for this line.
    const int baud = std::atoi(com.baud.c_str());
    const SerialDevice device
        = IdentifySerialDevice(QtSerialPort::systemPath(com.port).toStdString());
    const bool gapSet = settings_.PacketGapMs > 0;
    // For example, PacketGapMs 5 gives 5000 µs. PacketGapMs 0 lets the baud rate and the device
    // decide.
    const std::int64_t gapUs
        = gapSet ? std::int64_t {settings_.PacketGapMs} * 1000 : PacketGapUs(baud, device);
    packetGapLine_ = PacketGapLine(gapUs, baud, device, gapSet);
    const ModbusFraming *framing
        = settings_.ModbusGateway ? &ModbusFramingFor(settings_.ModbusRtu) : nullptr;
    endpoint_ = &endpointFor(request_.role);
    // A TCP stream shows no packet ends; datagrams are one packet each.
    const bool stream = endpoint_->socket().protocol() == Socket::Tcp;
    assembler_.start({gapUs, stream, !settings_.IsBridging, framing,
        [this] { return gateway_.awaitingReply(); }});
    if (framing)
        gateway_.start(*framing,
            {baud, BitsPerCharacter(line_), gapUs, settings_.ModbusTimeoutMs,
                settings_.ModbusTurnaroundMs, device.wire});

    // Then the network endpoint of the role.
    switch (endpoint_->open(request_)) {
    case Endpoint::Opened::AtOnce:
        // If the serial port is not open by the time the endpoint stands, the activation is given
        // up like a failed endpoint.
        if (!serial_->portOpen())
            return abandonActivation();
        return CompleteActivation(Completion::AtOnce);
    case Endpoint::Opened::Connected:
        return CompleteActivation(Completion::TcpClientAtOnce);
    case Endpoint::Opened::Pending:
        // Nothing is taken from either side until the session stands and its banner is out.
        serial_->setInputPaused(true);
        return setState(SessionState::Connecting);
    case Endpoint::Opened::Failed:
        return abandonActivation();
    case Endpoint::Opened::Refused:
        return connectFailed();
    }
}

void Bridge::abandonActivation()
{
    failActivation(Notice {Notice::Icon::Exclamation, {},
        endpoint_->socket().protocol() == Socket::Udp
            ? "Unable to activate UDP port, please try again!"
            : "Unable to activate TCP/IP port, please try again!"});
}

void Bridge::failActivation(const Notice &notice)
{
    // No footer is written: this session was never shown as active.
    closeEverything();
    setState(SessionState::Idle);
    console_.ShowMessage(notice);
    emit activationFailed();
}

void Bridge::CompleteActivation(Completion completion)
{
    const int state = endpoint_->socket().state();
    // A TCP client connected at once skips the port and socket indicators and the started call.
    if (completion != Completion::TcpClientAtOnce) {
        view_->ShowComPortState(true);
        view_->ShowSocketState(true, state);
    }
    view_->RefreshLineLeds(serial_->lineLevels());
    view_->ApplyOperatingMode(settings_.IsBridging);
    // The banner goes out before the state turns Active, and the activation tick is taken after
    // it.
    view_->SetLocalPanel(endpoint_->localPanel(completion == Completion::TcpClientChecked));
    if (settings_.ClearLogOnOpen)
        view_->ClearLog();
    WriteSessionBanner(true, state);
    setState(SessionState::Active);
    activationTick_ = TickCount();
    if (completion != Completion::TcpClientAtOnce)
        endpoint_->started(completion == Completion::TcpClientChecked);
    if (completion == Completion::TcpClientChecked) {
        // What both sides sent while the connection was checked, after the banner.
        serial_->setInputPaused(serialInputHeld_);
        endpoint_->resumeInput([this] { return inputPaused_; });
    }
}

void Bridge::connectChecked(bool standing)
{
    // A check arriving in any state but Connecting, for example after Shutdown, is ignored.
    if (state_ != SessionState::Connecting)
        return;
    if (!standing)
        return connectFailed();
    int number = 0;
    std::string description;
    // If completing throws, everything opened is closed, then activationFailed is emitted.
    if (!Trapped(
            [this] { CompleteActivation(Completion::TcpClientChecked); }, number, description)) {
        failSession("TCP Connection", number, description);
        emit activationFailed();
    }
}

void Bridge::connectFailed()
{
    failActivation(Notice {Notice::Icon::Exclamation, "Connecting TCP",
        "Unable to connect to remote TCP/IP, please try again!"});
}

void Bridge::networkEnded(SessionEnd why)
{
    // The reason is kept, then the stored request toggles the session. In Active that deactivates
    // it, and FinishClose reports the reason once.
    endedBy_ = why;
    ActivateOrDeactivate(request_);
}

void Bridge::deactivate()
{
    // What the serial side has gathered still goes out: the network stays open a while.
    std::string packet = assembler_.discard();
    if (serial_->portOpen())
        packet += serial_->input();
    // The gathered packet and any unread serial input are forwarded before the close, while the
    // network is still open.
    if (!packet.empty())
        ForwardComPacket(packet);
    // The tickers stop before Closing, so nothing periodic is sent during the close delay.
    if (endpoint_)
        endpoint_->stopTickers();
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
            view_->ShowComPortState(false);
            view_->ShowSocketState(false, Socket::Closed);
            view_->ShowTraffic(SessionView::Traffic::AllOff);
            WriteSessionBanner(false, Socket::Closed);
            setState(SessionState::Idle);
            // exchange clears the reason, so sessionEndedByItself is emitted at most once per
            // session.
            if (const std::optional<SessionEnd> why = std::exchange(endedBy_, std::nullopt))
                emit sessionEndedByItself(*why);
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
    // The header is written only for these socket states; any other state writes nothing. Outside
    // Bridging mode, the packet gap line follows the header.
    if (socketState != Socket::Open && socketState != Socket::Listening
        && socketState != Socket::Connecting && socketState != Socket::Connected)
        return;

    BannerInfo info;
    info.dateTime = QDateTime::currentDateTime().toString("yyyy-MM-dd HH:mm:ss").toStdString();
    info.comSettings = request_.com.lineSettings();
    info.flow = request_.com.flow;
    info.server = request_.isServer();
    info.udp = request_.isUdp();
    info.localAddress = localAddress_;
    endpoint_->describe(info);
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
    // The serial port closes first, then an open client socket. closeEverything then stops the
    // timers, so no close or connect check runs after this.
    Trapped([this] { closeSerialPort(); }, number, description);
    if (clientSocket().state() != Socket::Closed)
        clientSocket().Close();
    // The program ends: nothing of the session acts afterwards (a connect check still to come
    // would report a failure), and nothing more is said.
    closeEverything();
    setState(SessionState::Idle);
}

} // namespace velmaro
