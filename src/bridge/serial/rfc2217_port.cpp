// SPDX-License-Identifier: MIT
#include "bridge/serial/rfc2217_port.h"

#include <QUrl>

#include <vector>

namespace velmaro {

namespace {

using namespace telnet;

} // namespace

// Wires the socket to the port: a standing connection runs the greeting, arriving bytes go through
// readSocket, write progress is passed on as bytesWritten, and any socket error is handled by
// lost(), which closes the port and reports the device gone.
Rfc2217Port::Rfc2217Port(QObject *parent)
    : SerialPort(parent)
{
    // Turns off the socket's coalescing of small writes, so short control messages and single
    // bytes leave at once.
    socket_.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    connect(&socket_, &QTcpSocket::connected, this, &Rfc2217Port::connected);
    connect(&socket_, &QTcpSocket::readyRead, this, &Rfc2217Port::readSocket);
    connect(&socket_, &QTcpSocket::bytesWritten, this, [this] { emit bytesWritten(); });
    connect(&socket_, &QTcpSocket::errorOccurred, this, [this] { lost(socket_.errorString()); });
}

Rfc2217Port::~Rfc2217Port()
{
    // Cut first, so nothing the socket emits while aborting reaches this half-destroyed object's
    // slots.
    socket_.disconnect(this);
    socket_.abort();
}

void Rfc2217Port::setCommPort(const std::string &name)
{
    // The name only changes while closed.
    if (open_)
        throw SerialError(SerialErrorCode::NotWhileOpen);
    name_ = name;
}

void Rfc2217Port::setSettings(const std::string &settings)
{
    ParseLineSettings(settings); // refused before anything changes
    settings_ = settings;
    // Before the connection stands nothing is sent: connected() sends the whole line then.
    if (connected_)
        sendLine();
}

void Rfc2217Port::setHandshaking(int mode)
{
    if (mode < 0 || mode > 3)
        throw SerialError(SerialErrorCode::InvalidPropertyValue);
    handshaking_ = mode;
    // Unconnected, the mode is only kept; sendLine sends it once the connection stands.
    if (connected_)
        send(rfc2217::ClientMessage(rfc2217::SetControl, rfc2217::FlowValue(mode)));
}

void Rfc2217Port::setPortOpen(bool open)
{
    if (!open) {
        if (open_) {
            socket_.flush(); // what the system takes now is not lost
            // Counted before the buffers are dropped: 10 bytes still pending plus 5 in the
            // socket's buffer give 15.
            unwrittenAtClose_ = static_cast<std::int64_t>(pending_.size()) + socket_.bytesToWrite();
            open_ = connected_ = agreed_ = false;
            inputPaused_ = false;
            // Zero lifts the read-ahead limit a pause set, so the next open starts unpaused.
            socket_.setReadBufferSize(0);
            pending_.clear();
            received_.clear();
            // Drops any half-read Telnet sequence, so it cannot run into the next connection's
            // first bytes.
            reader_ = {};
            modem_ = 0;
            socket_.abort();
        }
        return;
    }
    if (open_)
        throw SerialError(SerialErrorCode::PortAlreadyOpen);
    const QUrl url(QString::fromStdString(name_));
    if (!IsRemote(name_) || url.host().isEmpty() || url.port() <= 0)
        throw SerialError(SerialErrorCode::InvalidPortNumber,
            name_ + ": a remote port is written rfc2217://HOST:PORT");
    // Set before the connection stands: portOpen() is true and output() queues into pending_,
    // while ready() stays false until connected().
    open_ = true;
    unwrittenAtClose_ = 0;
    // Returns at once; a refused connection arrives as errorOccurred and goes through lost().
    socket_.connectToHost(url.host(), static_cast<quint16>(url.port()));
}

DevicePresence Rfc2217Port::presence(const std::string &name) const
{
    // Nothing is known of a remote port until it is opened.
    return IsRemote(name) ? DevicePresence::Free : DevicePresence::Missing;
}

void Rfc2217Port::connected()
{
    connected_ = true;
    std::string greeting = Command(kWill, kBinary) + Command(kDo, kBinary)
        + Command(kWill, kSuppressGoAhead) + Command(kDo, kSuppressGoAhead)
        + Command(kWill, kComPort);
    socket_.write(greeting.data(), static_cast<qint64>(greeting.size()));
    sendLine();
    send(rfc2217::ClientMessage(rfc2217::SetModemStateMask, 0xFF));
    // pending_ already holds escaped bytes, so it goes out as it stands, after the line settings.
    if (!pending_.empty()) {
        socket_.write(pending_.data(), static_cast<qint64>(pending_.size()));
        pending_.clear();
    }
}

void Rfc2217Port::sendLine()
{
    using namespace rfc2217;
    // settings_ only ever holds a text setSettings has parsed, or the default, so this parse does
    // not throw.
    const LineSettings line = ParseLineSettings(settings_);
    send(ClientMessage(SetBaudRate, BaudValue(line.baud))
        + ClientMessage(SetDataSize, static_cast<unsigned char>(line.dataBits))
        + ClientMessage(SetParity, ParityValue(line.parity))
        + ClientMessage(SetStopSize, StopSizeValue(line.stopBits))
        + ClientMessage(SetControl, FlowValue(handshaking_))
        + ClientMessage(SetControl, dtr_ ? DtrOn : DtrOff)
        + ClientMessage(SetControl, rts_ ? RtsOn : RtsOff));
}

void Rfc2217Port::send(const std::string &bytes)
{
    // Unconnected, the message is dropped; the levels and settings kept in members go out again
    // through sendLine on connection, but a break or purge does not.
    if (connected_)
        socket_.write(bytes.data(), static_cast<qint64>(bytes.size()));
}

void Rfc2217Port::setInputPaused(bool paused)
{
    if (paused == inputPaused_ || !open_)
        return;
    inputPaused_ = paused;
    // A bounded buffer leaves the rest in the system's socket buffer, so TCP flow control holds
    // the server back.
    socket_.setReadBufferSize(paused ? kPausedReadAhead : 0);
    if (!paused)
        QMetaObject::invokeMethod(
            this,
            [this] {
                // Queued, so a pause or close in between wins; readSocket then takes what the
                // socket kept, since no readyRead comes again for it.
                if (inputPaused_ || !open_)
                    return;
                if (!received_.empty())
                    emit onComm(ComEvReceive);
                readSocket();
            },
            Qt::QueuedConnection);
}

void Rfc2217Port::readSocket()
{
    if (inputPaused_)
        return; // taken on resume

    std::string data;
    std::vector<Event> events;
    // The reader keeps a Telnet sequence split across reads and finishes it on the next feed.
    reader_.feed(socket_.readAll().toStdString(), data, events);
    for (const Event &event : events) {
        if (const auto *n = std::get_if<Negotiation>(&event))
            negotiation(n->verb, n->option);
        else if (const auto *sub = std::get_if<Subnegotiation>(&event);
                 sub && sub->option == kComPort && !sub->payload.empty())
            subnegotiation(sub->payload);
    }
    if (!data.empty()) {
        received_ += data;
        // Raised only when data came; a packet holding only negotiations raises nothing.
        emit onComm(ComEvReceive);
    }
}

void Rfc2217Port::negotiation(unsigned char verb, unsigned char option)
{
    // Our side of each agreed option was offered in the greeting: a DO or WILL for one of them
    // is its answer. Anything else is refused.
    if ((verb == kDo || verb == kWill) && AgreedOption(option)) {
        if (option == kComPort)
            agreed_ = true;
        return;
    }
    // WONT and DONT from the server get no answer.
    if (verb == kDo)
        send(Command(kWont, option));
    else if (verb == kWill)
        send(Command(kDont, option));
}

void Rfc2217Port::subnegotiation(const std::string &payload)
{
    using namespace rfc2217;
    // Any Com Port message from the server shows it takes part, even without a DO or WILL seen.
    agreed_ = true;
    const unsigned char code = static_cast<unsigned char>(payload[0]);
    if (code == NotifyModemState + kServerOffset && payload.size() >= 2) {
        const unsigned char state = static_cast<unsigned char>(payload[1]);
        const unsigned char before = modem_;
        // Only the three levels are kept, so other bits in the state byte never count as changes.
        modem_ = state & (Cts | Dsr | Dcd);
        // A level that changed raises its event, as a local port's would; so does a ring.
        if ((before ^ modem_) & Cts)
            emit onComm(ComEvCTS);
        if ((before ^ modem_) & Dsr)
            emit onComm(ComEvDSR);
        if ((before ^ modem_) & Dcd)
            emit onComm(ComEvCD);
        // A ring is raised on each notification carrying the bit, not only when it changes.
        if (state & TrailingRing)
            emit onComm(ComEvRing);
    }
    // The server's answers to our settings carry what it took; the settings text keeps what
    // was asked, as a local port's does.
}

std::string Rfc2217Port::input()
{
    std::string out;
    // The swap hands over everything waiting and leaves received_ empty without a copy.
    out.swap(received_);
    return out;
}

void Rfc2217Port::output(std::string_view bytes)
{
    if (!open_)
        throw SerialError(SerialErrorCode::PortNotOpen);
    // Escaped before queueing, so pending_ holds wire bytes and bytesToWrite counts them: 255
    // counts twice.
    const std::string wire = Escape(bytes);
    if (connected_)
        socket_.write(wire.data(), static_cast<qint64>(wire.size()));
    else
        pending_ += wire;
}

std::int64_t Rfc2217Port::bytesToWrite() const
{
    return static_cast<std::int64_t>(pending_.size()) + socket_.bytesToWrite();
}

void Rfc2217Port::setRTSEnable(bool on)
{
    // Kept even unconnected; sendLine sends the level on connection.
    rts_ = on;
    send(rfc2217::ClientMessage(rfc2217::SetControl, on ? rfc2217::RtsOn : rfc2217::RtsOff));
}

void Rfc2217Port::setDTREnable(bool on)
{
    dtr_ = on;
    send(rfc2217::ClientMessage(rfc2217::SetControl, on ? rfc2217::DtrOn : rfc2217::DtrOff));
}

void Rfc2217Port::setBreak(bool on)
{
    send(rfc2217::ClientMessage(rfc2217::SetControl, on ? rfc2217::BreakOn : rfc2217::BreakOff));
}

void Rfc2217Port::purge(bool received, bool unsent)
{
    if (received)
        received_.clear();
    // Received alone sends 1, unsent alone 2, both 3.
    if (received || unsent)
        send(rfc2217::ClientMessage(rfc2217::PurgeData, received && unsent ? 3 : received ? 1 : 2));
}

void Rfc2217Port::lost(const QString &reason)
{
    // Closing aborts the socket; this guard keeps a second error from reporting the same loss
    // twice.
    if (!open_)
        return;
    const QString what = QString::fromStdString(name_) + ": " + reason;
    // The port closes before the signal, as the deviceLost contract requires.
    setPortOpen(false);
    emit deviceLost(what);
}

} // namespace velmaro
