// SPDX-License-Identifier: MIT
#include "bridge/serial/qt_serial_port.h"

#include "bridge/serial/device_line.h"
#include "bridge/serial/port_probe.h"

#include <QFile>
#include <QLoggingCategory>

#include <cerrno>
#include <cstring>

#if defined(Q_OS_UNIX)
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>
#endif

// The default threshold is warnings, so every qCDebug line in this file stays silent unless the
// category is enabled by logging rules.
Q_LOGGING_CATEGORY(lcSerial, "velmaro.serial", QtWarningMsg)

namespace velmaro {

// Only signal wiring is done here. Both timers are started by openDevice and stopped by closePort,
// and every handler re-checks that the port is open.
QtSerialPort::QtSerialPort(QObject *parent)
    : SerialPort(parent)
{
    modemPoll_.setInterval(kModemPollMs);
    connect(&modemPoll_, &QTimer::timeout, this, &QtSerialPort::pollModemInputs);
    deviceCheck_.setInterval(kDeviceCheckMs);
    connect(&deviceCheck_, &QTimer::timeout, this, [this] {
        // The periodic check catches a hang-up that produces no Qt error signal, for example when
        // no read is pending.
        if (port_.isOpen() && deviceGone())
            loseDevice(QStringLiteral("the device hung up"));
    });
    connect(&port_, &QSerialPort::readyRead, this, [this] {
        // While input is paused readyRead is swallowed. setInputPaused announces the held data
        // again on resume.
        if (!inputPaused_)
            emit onComm(ComEvReceive);
    });
    connect(&port_, &QSerialPort::errorOccurred, this, &QtSerialPort::onError);
    connect(&port_, &QSerialPort::bytesWritten, this, [this] { emit bytesWritten(); });
}

// The timers are stopped before the close, and deviceLost is not emitted.
QtSerialPort::~QtSerialPort()
{
    modemPoll_.stop();
    deviceCheck_.stop();
    if (port_.isOpen())
        port_.close();
}

QString QtSerialPort::systemPath(const std::string &name)
{
    // Surrounding spaces are dropped, and a bare name is taken as a node under /dev: " ttyUSB0 "
    // gives "/dev/ttyUSB0". An absolute path is kept as is.
    QString n = QString::fromStdString(name).trimmed();
    return n.startsWith('/') ? n : "/dev/" + n;
}

#if defined(Q_OS_UNIX)
namespace {

// A UUCP-style lock file ("LCK..ttyUSB0", or "LCK..pts_3" for /dev/pts/3) in one of the folders
// Qt and the serial tools keep them in, naming a process that still runs.
bool LockedByLiveProcess(const QString &path)
{
    static const char *const folders[] = {"/var/lock", "/etc/locks", "/var/spool/locks",
        "/var/spool/uucp", "/tmp", "/var/tmp", "/var/lock/lockdev", "/run/lock"};
    // "/dev/pts/3" becomes "pts/3", then "pts_3", so the lock name is "LCK..pts_3".
    QString name = path.startsWith("/dev/") ? path.mid(5) : path;
    name.replace('/', '_');
    for (const char *folder : folders) {
        QFile lock(QString::fromLatin1(folder) + "/LCK.." + name);
        // A folder without a lock file, or one that cannot be read, is skipped. The first folder
        // with a live holder decides.
        if (!lock.open(QIODevice::ReadOnly))
            continue;
        // The first word is the holder's process id, in text ("  1234" or "1234\nprogram\n...").
        bool ok = false;
        // simplified() turns newlines and runs of spaces into single spaces, so the first token is
        // the number in either layout. An empty or non-numeric token leaves ok false.
        const qint64 pid = lock.read(64).simplified().split(' ').value(0).toLongLong(&ok);
        // Signal 0 only tests that the process exists. EPERM means it exists under another user. A
        // lock naming a dead process is ignored.
        if (ok && pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM))
            return true;
    }
    return false;
}

} // namespace
#endif

DevicePresence QtSerialPort::presence(const std::string &name) const
{
    if (name.empty() || name.find_first_not_of(' ') == std::string::npos)
        return DevicePresence::Missing;
    const QString path = systemPath(name);
#if defined(Q_OS_UNIX)
    const QByteArray local = path.toLocal8Bit();
    struct stat st = {};
    // stat follows links, so a by-id path counts when it leads to a character device. Regular
    // files and directories are Missing.
    if (::stat(local.constData(), &st) != 0 || !S_ISCHR(st.st_mode))
        return DevicePresence::Missing;
    // access checks the real user's permissions. EACCES is Denied; any other failure, such as
    // ENOENT after a race, is Missing.
    if (::access(local.constData(), R_OK | W_OK) != 0)
        return errno == EACCES ? DevicePresence::Denied : DevicePresence::Missing;
    // Its own open port is matched by normalised path only, so a different link to the same node
    // is not seen as held by this port.
    if ((port_.isOpen() && systemPath(name_) == path) || LockedByLiveProcess(path))
        return DevicePresence::Held;
    return DevicePresence::Free;
#else
    return QFile::exists(path) ? DevicePresence::Free : DevicePresence::Missing;
#endif
}

void QtSerialPort::setCommPort(const std::string &name)
{
    // The name can only change while closed, because the open port keeps the old one.
    if (port_.isOpen())
        throw SerialError(SerialErrorCode::NotWhileOpen);
    name_ = name;
}

void QtSerialPort::setSettings(const std::string &settings)
{
    // The members are assigned only after parsing and conversion, so a parse that throws leaves
    // the previous settings in place.
    const LineSettings line = ParseLineSettings(settings);
    const int baud = static_cast<int>(line.baud);
    const QSerialPort::Parity parity = line.parity == 'E' ? QSerialPort::EvenParity
        : line.parity == 'O'                              ? QSerialPort::OddParity
        : line.parity == 'M'                              ? QSerialPort::MarkParity
        : line.parity == 'S'                              ? QSerialPort::SpaceParity
                                                          : QSerialPort::NoParity;
    // Relies on QSerialPort's DataBits values being the counts themselves (Data5 is 5, and so on
    // up to Data8).
    const auto dataBits = static_cast<QSerialPort::DataBits>(line.dataBits);
    // Any text other than "2" or "1.5" means one stop bit.
    const QSerialPort::StopBits stopBits = line.stopBits == "2" ? QSerialPort::TwoStop
        : line.stopBits == "1.5"                                ? QSerialPort::OneAndHalfStop
                                                                : QSerialPort::OneStop;

    baud_ = baud;
    parity_ = parity;
    dataBits_ = dataBits;
    stopBits_ = stopBits;
    settingsText_ = settings;
    // When open, the new values are already stored before applying them, so a failed apply leaves
    // them stored for the next open.
    if (port_.isOpen())
        applyLineSettings();
}

void QtSerialPort::setHandshaking(int mode)
{
    // The modes are 0 none, 1 XON/XOFF, 2 RTS/CTS, 3 both, the same encoding ReadDeviceLine
    // reports.
    if (mode < 0 || mode > 3)
        throw SerialError(SerialErrorCode::InvalidPropertyValue);
    handshaking_ = mode;
    if (port_.isOpen())
        applyLineSettings();
}

std::optional<HeldLine> QtSerialPort::held() const
{
    // This is what the driver kept, which can differ from what was set; a pseudo-terminal is one
    // example.
    return port_.isOpen() ? ReadDeviceLine(port_.handle()) : std::nullopt;
}

void QtSerialPort::applyLineSettings()
{
    // Each failure carries the step's name and Qt's own error text.
    const auto fail = [this](const char *what) {
        throw SerialError(SerialErrorCode::CannotSetCommState,
            std::string(what) + ": " + port_.errorString().toStdString());
    };
    if (!port_.setBaudRate(baud_))
        fail("baud rate");
    if (!port_.setDataBits(dataBits_))
        fail("data bits");
    if (!port_.setParity(parity_))
        fail("parity");
    // Rejected after baud, data bits and parity are already applied to the device; those stay
    // applied.
    if (stopBits_ == QSerialPort::OneAndHalfStop)
        throw SerialError(SerialErrorCode::CannotSetCommState,
            "1.5 stop bits are not supported by this system's serial driver");
    if (!port_.setStopBits(stopBits_))
        fail("stop bits");
    // Mode 3 starts as hardware control, and software control is added below.
    const QSerialPort::FlowControl flow = handshaking_ == 1 ? QSerialPort::SoftwareControl
        : handshaking_ >= 2                                 ? QSerialPort::HardwareControl
                                                            : QSerialPort::NoFlowControl;
    if (!port_.setFlowControl(flow))
        fail("flow control");
#if defined(Q_OS_UNIX)
    if (handshaking_ == 3) { // RTS/CTS and XON/XOFF together: Qt offers one or the other
        termios tio {};
        // If tcgetattr fails, mode 3 is left as RTS/CTS alone.
        if (::tcgetattr(port_.handle(), &tio) == 0) {
            tio.c_iflag |= IXON | IXOFF;
            ::tcsetattr(port_.handle(), TCSANOW, &tio);
        }
    }
#endif
}

void QtSerialPort::setPortOpen(bool open)
{
    // A close request is passed on even when the port is already closed; closePort copes with
    // that.
    if (!open) {
        closePort();
        return;
    }
    if (port_.isOpen())
        throw SerialError(SerialErrorCode::PortAlreadyOpen);
    if (name_.empty() || name_.find_first_not_of(' ') == std::string::npos)
        throw SerialError(SerialErrorCode::InvalidPortNumber);
    const QString path = systemPath(name_);
    // Cleared before the open, so a failed open leaves no identity from an earlier device, and no
    // stale return path for reopenDevice.
    identity_.reset();
    returnPath_.clear();
    openDevice(path);
    identity_ = IdentifyDevice(path.toStdString());
}

DeviceReturn QtSerialPort::lookForDevice(std::string &other)
{
    // With no identity recorded, what happens is left to the base class.
    if (!identity_)
        return SerialPort::lookForDevice(other);
    const DeviceSearch search = FindDeviceAgain(*identity_);
    switch (search.verdict) {
    case DeviceSearch::Verdict::Missing:
        return DeviceReturn::Away;
    case DeviceSearch::Verdict::Other:
        other = "(" + search.other->describe() + "); still waiting for " + identity_->describe();
        return DeviceReturn::Other;
    case DeviceSearch::Verdict::Same:
        break;
    }
    // Remembered for reopenDevice, which opens this path only after checking it again.
    returnPath_ = search.openPath;
    return DeviceReturn::Back;
}

void QtSerialPort::reopenDevice()
{
    // If there is no identity or no completed look, this falls back to an ordinary open of name_,
    // which also records a fresh identity.
    if (!identity_ || returnPath_.empty()) {
        setPortOpen(true);
        return;
    }
    if (port_.isOpen())
        throw SerialError(SerialErrorCode::PortAlreadyOpen);
    // What the path leads to now must still be what the look found; after the open, the
    // descriptor must be that node (a number handed out again in between is not ours).
    const DeviceSearch search = FindDeviceAgain(*identity_);
    std::optional<DeviceIdentity> found = IdentifyDevice(returnPath_);
    // The path must still lead to the same device and be the one the look found, and it must still
    // be identifiable.
    if (search.verdict != DeviceSearch::Verdict::Same || search.openPath != returnPath_ || !found)
        throw SerialError(SerialErrorCode::InvalidPortNumber, returnPath_ + " changed");
    openDevice(QString::fromStdString(returnPath_));
    // Checked on the open descriptor, so a node swapped in between the check and the open is
    // closed again.
    if (!IsSameNode(*found, port_.handle())) {
        closePort();
        throw SerialError(SerialErrorCode::InvalidPortNumber, returnPath_ + " changed");
    }
    // The device as it is now: the next time it vanishes, this is what comes back.
    found->path = identity_->path;
    if (returnPath_ != identity_->path)
        found->links = identity_->links;
    if (found->stableName.empty())
        found->stableName = identity_->stableName;
    identity_ = std::move(found);
    returnPath_.clear();
}

void QtSerialPort::openDevice(const QString &path)
{
    port_.setPortName(path);
    if (!port_.open(QIODevice::ReadWrite)) {
        const auto error = port_.error();
        const std::string detail = path.toStdString() + ": " + port_.errorString().toStdString();
        // The error is cleared so the later error checks and onError do not see this failed open.
        port_.clearError();
        if (error == QSerialPort::DeviceNotFoundError)
            throw SerialError(SerialErrorCode::InvalidPortNumber, detail);
        if (error == QSerialPort::PermissionError) {
#if defined(Q_OS_UNIX)
            // Qt reports both "no access" and "held by another program" as a permission error.
            if (::access(path.toLocal8Bit().constData(), R_OK | W_OK) != 0 && errno == EACCES)
                throw SerialError(SerialErrorCode::PermissionDenied,
                    path.toStdString() + ": your user needs read and write access to the device. "
                        + SerialAccessAdvice({path.toStdString()}));
#endif
            throw SerialError(SerialErrorCode::PortAlreadyOpen,
                path.toStdString() + " is in use by another program");
        }
        // Every other open failure is reported as a bad port name, with Qt's text attached.
        throw SerialError(SerialErrorCode::InvalidPortNumber, "cannot open " + detail);
    }

    try {
        // A settings failure closes the port again before rethrowing, so the timers and modem
        // lines are never started for it.
        applyLineSettings();
    } catch (...) {
        port_.close();
        throw;
    }

#if defined(Q_OS_UNIX)
    int bits = 0;
    // TIOCMGET succeeding is what says the device has modem lines at all.
    hasModemLines_ = ::ioctl(port_.handle(), TIOCMGET, &bits) == 0;
    // Pseudo-terminal slaves (majors 136-143) and USB CDC-ACM devices (166).
    struct stat device
    {
    };
    // The 136–143 range (pseudo-terminal slaves) and 166 (USB CDC-ACM) mark devices whose writer
    // waits on its own, feeding carriesBackpressure.
    waitsByItself_ = ::fstat(port_.handle(), &device) == 0 && S_ISCHR(device.st_mode)
        && ((major(device.st_rdev) >= 136 && major(device.st_rdev) <= 143)
            || major(device.st_rdev) == 166);
#else
    hasModemLines_ = true;
#endif
    // This snapshot is taken first, so the first poll reports only real changes and not the state
    // at open.
    inputs_ = readInputs();
    deviceCheck_.start();
    if (hasModemLines_) {
        // RTS and DTR as last requested, including while closed, are applied now.
        port_.setRequestToSend(rts_);
        port_.setDataTerminalReady(dtr_);
        // A line the driver refuses would leave an error set, and it is cleared here.
        port_.clearError();
        modemPoll_.start();
    }
    qCDebug(lcSerial) << "opened" << path << settingsText_.c_str() << "modem lines"
                      << hasModemLines_;
}

bool QtSerialPort::carriesBackpressure() const
{
    // Either flow control or the device's own blocking can hold the sender while input is paused.
    return handshaking_ != 0 || waitsByItself_;
}

void QtSerialPort::setInputPaused(bool paused)
{
    // Repeating the current state, or calling while closed, changes nothing.
    if (paused == inputPaused_ || !port_.isOpen())
        return;
    inputPaused_ = paused;
    // Qt stops reading once its buffer holds the read-ahead; the device then waits (its driver's
    // buffer fills, and flow control or the writer's own blocking holds it).
    port_.setReadBufferSize(paused ? kPausedReadAhead : 0);
    // Bytes that arrived while paused raised no event. The announcement is queued, so it reaches
    // listeners after this call returns, and it re-checks the state when it is delivered.
    if (!paused && port_.bytesAvailable() > 0)
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (!inputPaused_ && port_.isOpen() && port_.bytesAvailable() > 0)
                    emit onComm(ComEvReceive);
            },
            Qt::QueuedConnection);
}

void QtSerialPort::setBreak(bool on)
{
    if (!port_.isOpen())
        return;
#if defined(Q_OS_UNIX)
    // Straight to the device: the system takes a break on every terminal device, one without
    // modem lines (a pseudo-terminal, some adapters) too.
    if (::ioctl(port_.handle(), on ? TIOCSBRK : TIOCCBRK) != 0)
        qCDebug(lcSerial) << "break" << on << "refused:" << std::strerror(errno);
#else
    port_.setBreakEnabled(on);
    port_.clearError();
#endif
}

void QtSerialPort::purge(bool received, bool unsent)
{
    if (!port_.isOpen() || (!received && !unsent))
        return;
    // Both flags clear both directions; one flag clears only its own.
    port_.clear(received && unsent ? QSerialPort::AllDirections
            : received             ? QSerialPort::Input
                                   : QSerialPort::Output);
}

void QtSerialPort::closePort()
{
    modemPoll_.stop();
    deviceCheck_.stop();
    if (port_.isOpen()) {
        // Bytes still queued are discarded by close; their count is kept in unwrittenAtClose_.
        unwrittenAtClose_ = port_.bytesToWrite();
        port_.close();
    }
    port_.clearError();
    // Resets the pause state and the input snapshot, so the next open starts unpaused.
    port_.setReadBufferSize(0);
    inputPaused_ = false;
    inputs_ = 0;
}

std::string QtSerialPort::input()
{
    if (!port_.isOpen())
        return {};
    // Returns everything Qt holds, or an empty string when nothing has arrived.
    const QByteArray data = port_.readAll();
    return std::string(data.constData(), static_cast<std::size_t>(data.size()));
}

void QtSerialPort::output(std::string_view bytes)
{
    if (!port_.isOpen())
        throw SerialError(SerialErrorCode::PortNotOpen);
    // write only queues the bytes. Progress comes later through bytesWritten, and only a refused
    // write throws here.
    if (port_.write(bytes.data(), static_cast<qint64>(bytes.size())) < 0)
        throw SerialError(SerialErrorCode::PortNotOpen, port_.errorString().toStdString());
}

void QtSerialPort::setRTSEnable(bool on)
{
    // Stored even while closed; openDevice applies it.
    rts_ = on;
    // With hardware handshaking the driver owns RTS; without modem lines there is nothing to set.
    if (port_.isOpen() && hasModemLines_ && handshaking_ < 2) {
        port_.setRequestToSend(on);
        port_.clearError();
    }
}

void QtSerialPort::setDTREnable(bool on)
{
    dtr_ = on;
    // DTR is not part of flow control, so it is set in every handshaking mode.
    if (port_.isOpen() && hasModemLines_) {
        port_.setDataTerminalReady(on);
        port_.clearError();
    }
}

unsigned QtSerialPort::readInputs() const
{
#if defined(Q_OS_UNIX)
    int bits = 0;
    if (!hasModemLines_ || ::ioctl(port_.handle(), TIOCMGET, &bits) != 0)
        return 0;
    // Devices without modem lines read as all lines off.
    return ((bits & TIOCM_CTS) ? CtsBit : 0u) | ((bits & TIOCM_DSR) ? DsrBit : 0u)
        | ((bits & TIOCM_CAR) ? DcdBit : 0u) | ((bits & TIOCM_RNG) ? RiBit : 0u);
#else
    const auto s = port_.pinoutSignals();
    return ((s & QSerialPort::ClearToSendSignal) ? CtsBit : 0u)
        | ((s & QSerialPort::DataSetReadySignal) ? DsrBit : 0u)
        | ((s & QSerialPort::DataCarrierDetectSignal) ? DcdBit : 0u)
        | ((s & QSerialPort::RingIndicatorSignal) ? RiBit : 0u);
#endif
}

void QtSerialPort::pollModemInputs()
{
    if (!port_.isOpen())
        return;
    const unsigned now = readInputs();
    // XOR gives the lines that changed since the last poll. If CTS|DSR becomes DSR|RI, changed is
    // CTS|RI: one ComEvCTS and, because RI is now on, one ComEvRing.
    const unsigned changed = now ^ inputs_;
    inputs_ = now;
    if (changed & CtsBit)
        emit onComm(ComEvCTS);
    if (changed & DsrBit)
        emit onComm(ComEvDSR);
    if (changed & DcdBit)
        emit onComm(ComEvCD);
    if ((changed & RiBit) && (now & RiBit)) // a ring is the indicator coming on
        emit onComm(ComEvRing);
}

void QtSerialPort::onError(QSerialPort::SerialPortError error)
{
    // A vanished device shows as an endless stream of read or resource errors while the port
    // stays open. A full line buffer is reported the same way, and Qt's description may carry a
    // stale error code: the descriptor itself tells which it is.
    if (error != QSerialPort::ResourceError && error != QSerialPort::ReadError)
        return;
    if (!port_.isOpen())
        return;
    // The port stays open and the error is cleared, so a transient condition does not close the
    // session.
    if (!deviceGone()) {
        qCDebug(lcSerial) << "transient:" << port_.errorString();
        port_.clearError();
        return;
    }
    loseDevice(port_.errorString());
}

bool QtSerialPort::deviceGone() const
{
#if defined(Q_OS_UNIX)
    // With no events asked for, poll reports only the conditions that are always reported. A
    // timeout of 0 means it never blocks.
    pollfd p {port_.handle(), 0, 0}; // hang-up and errors are reported whatever is asked
    return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLERR | POLLNVAL));
#else
    return true;
#endif
}

void QtSerialPort::loseDevice(const QString &reason)
{
    qCDebug(lcSerial) << "device lost:" << reason;
    // The port is closed before the signal, so a handler sees it closed and may reopen it.
    closePort();
    emit deviceLost(reason);
}

} // namespace velmaro
