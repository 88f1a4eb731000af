// SPDX-License-Identifier: MIT
// The bridge as a service: no window, no display. The traffic log goes to standard output one
// line at a time, message boxes become lines on standard error, SIGINT or SIGTERM ends the
// session the way De-activate does, and SIGHUP reads the settings file again.
#include "app/headless.h"

#include "app/settings_report.h"

#include "app/service_manager.h"
#include "app/service_status.h"
#include "app/stdout_writer.h"

#include "bridge/bridge.h"
#include "bridge/com_lists.h"
#include "bridge/serial/any_serial_port.h"
#include "bridge/serial/port_probe.h"
#include "bridge/serial/qt_serial_port.h"
#include "settings/settings_file.h"
#include "settings/settings_location.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDir>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmaro {

namespace {

int signalPipe[2] = {-1, -1};

void onSignal(int signal)
{
    const auto byte = static_cast<unsigned char>(signal);
    [[maybe_unused]] auto n = ::write(signalPipe[1], &byte, 1);
}

// The first CR or LF from `from` on. (find_first_of tests each character against the set one at a
// time; two memchr passes run at memory speed.)
std::size_t lineEnd(std::string_view text, std::size_t from)
{
    const char *begin = text.data() + from;
    const std::size_t rest = text.size() - from;
    const void *cr = std::memchr(begin, '\r', rest);
    const void *lf = std::memchr(begin, '\n', cr ? static_cast<const char *>(cr) - begin : rest);
    const void *end = lf ? lf : cr;
    return end ? static_cast<std::size_t>(static_cast<const char *>(end) - text.data())
               : std::string_view::npos;
}

// True when the descriptor is the systemd journal's stream (JOURNAL_STREAM names its device
// and inode): lines there may start with a priority ("<3>" for an error).
bool isJournalStream(int fd)
{
    const QByteArray stream = qgetenv("JOURNAL_STREAM");
    const int colon = stream.indexOf(':');
    struct stat st = {};
    if (colon < 0 || ::fstat(fd, &st) != 0)
        return false;
    bool okDev = false, okIno = false;
    const qulonglong dev = stream.left(colon).toULongLong(&okDev);
    const qulonglong ino = stream.mid(colon + 1).toULongLong(&okIno);
    return okDev && okIno && dev == static_cast<qulonglong>(st.st_dev)
        && ino == static_cast<qulonglong>(st.st_ino);
}

class HeadlessConsole : public Console
{
public:
    HeadlessConsole()
        : errorPrefix_(isJournalStream(2) ? "<3>" : "")
        , journal_(isJournalStream(1))
    {
        if (journal_)
            out_.setDroppedLinePrefix("<4>");
    }
    ~HeadlessConsole() override { QObject::disconnect(loopWatch_); }
    HeadlessConsole(const HeadlessConsole &) = delete;
    HeadlessConsole &operator=(const HeadlessConsole &) = delete;

    void AppendLog(std::string_view text) override { append(LogPriority::Info, text); }
    // Under systemd each line starts with its priority ("<4>" a warning, "<6>" traffic), so that
    // journalctl -p warning shows the events that need a look.
    void AppendEvent(LogPriority priority, std::string_view text) override
    {
        append(priority, text);
    }
    void append(LogPriority priority, std::string_view text)
    {
        // One line each, as the log window would break them: CR LF, a lone CR and a lone LF each
        // end a line. Whole lines are written once per event-loop turn, in one piece.
        std::size_t i = 0;
        if (lastWasCr_ && !text.empty() && text.front() == '\n')
            i = 1;
        while (i < text.size()) {
            if (journal_ && pending_.size() == complete_) { // a line starts
                const char prefix[]
                    = {'<', static_cast<char>('0' + static_cast<int>(priority)), '>'};
                pending_.append(prefix, sizeof prefix);
            }
            const std::size_t end = lineEnd(text, i);
            if (end == std::string_view::npos) {
                pending_.append(text.substr(i));
                break;
            }
            pending_.append(text.substr(i, end - i));
            pending_ += '\n';
            complete_ = pending_.size();
            i = end + (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1);
        }
        lastWasCr_ = !text.empty() && text.back() == '\r';
        if (complete_ > 0)
            queueFlush();
    }
    // A data line is one whole line: rendered straight into what waits for standard output.
    void AppendDataLine(std::string_view stamp, std::string_view tag, std::string_view bytes,
        DataNotation notation) override
    {
        if (journal_ && pending_.size() == complete_)
            pending_ += "<6>"; // traffic: info
        pending_ += stamp;
        pending_ += tag;
        RenderDataInto(pending_, bytes, notation);
        pending_ += '\n';
        complete_ = pending_.size();
        lastWasCr_ = false;
        queueFlush();
    }
    // Standard output is flushed once per event-loop turn: when the loop is about to wait. That
    // costs no wake-up of its own, where a posted call would cost two system calls a turn.
    void queueFlush()
    {
        if (flushQueued_)
            return;
        flushQueued_ = true;
        if (!watchingLoop_) {
            if (auto *loop = QAbstractEventDispatcher::instance()) {
                loopWatch_ = QObject::connect(
                    loop, &QAbstractEventDispatcher::aboutToBlock, loop, [this] { flush(); });
                watchingLoop_ = true;
                return;
            }
            QTimer::singleShot(0, QCoreApplication::instance(), [this] { flush(); });
        }
    }
    // Writes the whole lines gathered so far.
    void flush()
    {
        flushQueued_ = false;
        if (complete_ > 0) {
            out_.write(std::string_view(pending_).substr(0, complete_));
            pending_.erase(0, complete_);
            complete_ = 0;
        }
    }
    // At the end: the last lines, and a while for a slow reader to take them.
    void finish()
    {
        flush();
        out_.finish(1000);
    }
    void ShowMessage(const Notice &notice) override
    {
        std::string text; // one line: the line breaks of the text become spaces
        for (char c : notice.text) {
            if (c == '\n' && !text.empty() && text.back() == ' ')
                continue;
            text += (c == '\r' || c == '\n') ? ' ' : c;
        }
        const bool error
            = notice.icon == Notice::Icon::Critical || notice.icon == Notice::Icon::Exclamation;
        std::fprintf(stderr, "%s%s: %s\n", error ? errorPrefix_.c_str() : "",
            notice.title.empty() ? "Velmaro" : notice.title.c_str(), text.c_str());
        std::fflush(stderr);
    }

private:
    const std::string errorPrefix_; // the journal's error priority, under systemd
    const bool journal_; // standard output is the journal: each line carries its priority
    StdoutWriter out_;
    std::string pending_; // lines not yet written, the last one perhaps unfinished
    std::size_t complete_ = 0; // how much of pending_ is whole lines
    bool flushQueued_ = false;
    bool watchingLoop_ = false;
    QMetaObject::Connection loopWatch_;
    bool lastWasCr_ = false;
};

} // namespace

namespace {

// The session the settings describe, with the boxes as start-up fills them: this PC's address
// in the server roles.
SessionRequest requestFor(const Settings &settings, Bridge &bridge)
{
    SessionRequest request;
    request.com.port = settings.Device;
    if (settings.Device.empty()) {
        const auto ports = bridge.ProbeComPorts(DeviceNames(SystemSerialDevices()));
        const int index = settings.ComPortIndex;
        if (index >= 0 && index < static_cast<int>(ports.size()))
            request.com.port = ports[static_cast<std::size_t>(index)];
    }
    const int flow = settings.FlowControlIndex;
    request.com.baud = settings.Baud > 0 ? std::to_string(settings.Baud)
                                         : ListEntry(kBaudRates, settings.BaudRateIndex);
    request.com.parity = ListEntry(kParities, settings.ParityIndex);
    request.com.dataBits = ListEntry(kDataBits, settings.DataBitsIndex);
    request.com.stopBits = ListEntry(kStopBits, settings.StopBitsIndex);
    request.com.flow = ListEntry(kFlowControls, flow);
    request.com.flowIndex = flow >= 0 && flow < static_cast<int>(kFlowControls.size()) ? flow : -1;
    request.role = networkMode(settings);
    request.address = settings.IsServer ? bridge.LocalAddress() : settings.RemoteAddress;
    request.port = settings.IsServer ? settings.LocalPort : settings.RemotePort;
    request.hostNames = true; // remote= and --connect take host names and IPv6 addresses
    return request;
}

// What a change of settings needs: a new session (another device, role, port or address, or
// what the session sets up once as it starts), or nothing beyond taking the new values.
std::vector<std::string> changesNeedingANewSession(
    const Settings &a, const SessionRequest &ra, const Settings &b, const SessionRequest &rb)
{
    std::vector<std::string> what;
    auto differs = [&](bool changed, const char *name) {
        if (changed)
            what.push_back(name);
    };
    differs(ra.com.port != rb.com.port, "device");
    differs(ra.role != rb.role, "role");
    differs(ra.port != rb.port, ra.isServer() ? "port" : "remote port");
    differs(!ra.isServer() && ra.address != rb.address, "remote address");
    differs(a.Listen != b.Listen, "listen");
    differs(a.ModbusGateway != b.ModbusGateway || (a.ModbusGateway && a.ModbusRtu != b.ModbusRtu),
        "gateway");
    // The gateway times its requests by the line, as the session set it up.
    differs(a.ModbusGateway
            && (ra.com.lineSettings() != rb.com.lineSettings()
                || a.ModbusTimeoutMs != b.ModbusTimeoutMs
                || a.ModbusTurnaroundMs != b.ModbusTurnaroundMs),
        "the gateway's line or timing");
    differs(a.PacketGapMs != b.PacketGapMs, "packet_gap_ms");
    differs(a.Rfc2217 != b.Rfc2217, "rfc2217");
    // A server starts or stops speaking TLS; a client role's TLS is its connection's.
    differs(a.TlsCert.empty() != b.TlsCert.empty(), "TLS on or off");
    differs(!ra.isServer()
            && (a.Tls != b.Tls || a.TlsCert != b.TlsCert || a.TlsKey != b.TlsKey
                || a.TlsCa != b.TlsCa),
        "the client's TLS");
    differs(!ra.isServer()
            && (a.KeepaliveEnabled != b.KeepaliveEnabled
                || a.KeepaliveInterval != b.KeepaliveInterval || a.AutoReconnect != b.AutoReconnect
                || a.ReconnectInterval != b.ReconnectInterval),
        "keepalive or reconnect");
    return what;
}

std::string joined(const std::vector<std::string> &parts, const char *between)
{
    std::string text;
    for (const std::string &p : parts)
        text += (text.empty() ? "" : between) + p;
    return text;
}

} // namespace

int RunHeadless(int argc, char **argv, const CommandLine &options, Program program)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("Velmaro");
    const bool service = program == Program::Service;
    const char *name = service ? "velmarod" : "velmaro";
    const std::filesystem::path programDir = QCoreApplication::applicationDirPath().toStdString();

    // The service reads its settings and never writes them; a file it cannot run with as it
    // stands is refused with its own status, so that a service manager does not start it again
    // and again. Without a file, a command line that names the device is enough.
    const std::filesystem::path settingsPath = options.settingsFile
        ? std::filesystem::path(*options.settingsFile)
        : service ? ServiceSettingsPath(programDir)
                  : SettingsFileFor(options, programDir);
    std::optional<std::filesystem::path> settingsFile = settingsPath;
    // Reads the settings file (or takes the defaults) and applies the options: the settings of
    // the run, or the reasons there are none, and the exit status that goes with them.
    auto readSettings = [&](Settings &into, std::vector<std::string> &why, bool again) -> int {
        if (service) {
            const SettingsVerdict v = ReadSettingsStrictly(*settingsFile, into);
            if (v.missing && !options.settingsFile && options.device && !again) {
                into = ServiceDefaults();
                settingsFile.reset();
            } else if (v.missing) {
                why.push_back("settings file " + settingsFile->string()
                    + " not found; create one with\n  velmarod --write-default-settings "
                    + settingsFile->string()
                    + (options.settingsFile ? ""
                                            : "\nor name the device: velmarod --device DEVICE"));
                return kExitBadSettings;
            } else if (!v.good()) {
                for (const std::string &f : v.fallbacks)
                    why.push_back("settings file " + settingsFile->string() + ": " + f);
                for (const std::string &e : v.errors)
                    why.push_back("settings file " + settingsFile->string() + ": " + e);
                why.push_back("check it with: velmarod --check-settings " + settingsFile->string());
                return kExitBadSettings;
            }
        } else {
            const auto errors = LoadSettings(*settingsFile, into);
            for (const FileError &e : errors)
                why.push_back("settings file " + settingsFile->string() + ": " + e.description);
            if (!errors.empty())
                return 1;
        }
        if (const std::string error = ApplyOverrides(options, into); !error.empty()) {
            why.push_back(error);
            return 2;
        }
        if (service)
            ResolveKeyFiles(
                into, settingsFile ? settingsFile->parent_path() : std::filesystem::path());
        const std::vector<std::string> problems
            = service ? RunChecks(into) : std::vector<std::string> {SettingsConflict(into)};
        for (const std::string &p : problems) {
            if (!p.empty())
                why.push_back(p);
        }
        return why.empty() ? 0 : service ? kExitBadSettings : 1;
    };

    Settings settings;
    {
        std::vector<std::string> why;
        if (const int status = readSettings(settings, why, false); status != 0) {
            for (const std::string &w : why)
                std::fprintf(stderr, "%s: %s\n", name, w.c_str());
            return status;
        }
    }

    HeadlessConsole console;
    Bridge bridge(settings, console, std::make_unique<AnySerialPort>());
    bridge.setReopenByDefault(true); // a service waits for its device (reopen=0 ends instead)
    bridge.Initialise();
    SessionRequest request = requestFor(settings, bridge);

    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0)
        return 1;
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaction(signal, &action, nullptr);

    bool stopping = false;
    bool failed = false;
    // A reload that needs a new session: the settings it starts with, once the old one is closed.
    std::optional<Settings> restartWith;
    ServiceManager serviceManager;
    // READY=1 once the session stands, then STATUS= as it goes (device away, clients, ...).
    ServiceStatus serviceStatus(bridge, settings, serviceManager);
    bridge.setView(&serviceStatus);
    auto stop = [&] {
        if (stopping)
            return;
        stopping = true;
        restartWith.reset();
        switch (bridge.State()) {
        case SessionState::Active:
            bridge.ActivateOrDeactivate(request); // the footer comes once the network is closed
            break;
        case SessionState::Closing:
            break; // already on its way
        case SessionState::Connecting:
        case SessionState::Idle:
            bridge.Shutdown();
            app.exit(0);
            break;
        }
    };
    // SIGHUP: the settings file is read again, and what changed is applied. A file that does not
    // check keeps the running settings.
    auto reload = [&] {
        if (stopping || restartWith)
            return;
        const std::string file = settingsFile ? settingsFile->string() : std::string();
        auto tell = [&](const std::string &text) {
            console.AppendLog(std::string(name) + ": " + text + "\r\n");
        };
        if (!settingsFile) {
            tell("SIGHUP: no settings file to read again (the command line names everything); "
                 "nothing changed");
            return;
        }
        if (bridge.State() != SessionState::Active) {
            tell("SIGHUP: the session is not standing yet; nothing changed");
            return;
        }
        serviceManager.reloading();
        Settings next;
        std::vector<std::string> why;
        if (readSettings(next, why, true) != 0) {
            console.ShowMessage(Notice {Notice::Icon::Exclamation, "Settings",
                "settings file " + file
                    + " not taken, the running settings stay: " + joined(why, "; ")});
            serviceManager.reloaded(serviceStatus.text());
            return;
        }
        const SessionRequest nextRequest = requestFor(next, bridge);
        const std::vector<std::string> restart
            = changesNeedingANewSession(settings, request, next, nextRequest);
        if (!restart.empty()) {
            tell("settings file " + file + " read again: " + joined(restart, ", ")
                + " changed; the session starts again");
            restartWith = next;
            bridge.ActivateOrDeactivate(request); // the new one starts once this one is closed
            return;
        }
        const bool modeChanged = next.IsBridging != settings.IsBridging;
        settings = next;
        if (modeChanged)
            bridge.SetOperatingMode(settings.IsBridging);
        const std::string error = bridge.ChangeSettings(nextRequest.com);
        request.com = nextRequest.com;
        request.com.port = bridge.Request().com.port;
        if (!error.empty())
            console.ShowMessage(Notice {Notice::Icon::Exclamation, "Settings",
                "settings file " + file + " read again; not taken: " + error});
        tell("settings file " + file + " read again; the session goes on with it");
        serviceManager.reloaded(serviceStatus.text());
    };
    QSocketNotifier notifier(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &app, [&] {
        unsigned char signal = 0;
        if (::read(signalPipe[0], &signal, 1) != 1)
            return;
        if (signal == SIGHUP)
            reload();
        else
            stop();
    });
    // A session that ended by itself says why; a service manager reads it in the status: 4 when
    // the server of the TCP client role took nothing in, 3 for the other ends.
    int endedStatus = 3;
    QObject::connect(&bridge, &Bridge::sessionEndedByItself, &app,
        [&](SessionEnd why) { endedStatus = why == SessionEnd::ServerNotReading ? 4 : 3; });
    // The exit status is settled once the engine has said all it has to say about the end.
    auto leave = [&] {
        QTimer::singleShot(0, &app, [&] { app.exit(failed ? 1 : stopping ? 0 : endedStatus); });
    };
    QObject::connect(&bridge, &Bridge::activationFailed, &app, [&] {
        failed = true;
        leave();
    });
    QObject::connect(&bridge, &Bridge::stateChanged, &app, [&](SessionState state) {
        if (state == SessionState::Closing && !restartWith)
            serviceManager.stopping();
        if (state != SessionState::Idle)
            return;
        if (restartWith && !stopping) {
            // The session closed for new settings: the next one starts on the next turn.
            QTimer::singleShot(0, &app, [&] {
                if (!restartWith)
                    return;
                settings = *restartWith;
                restartWith.reset();
                request = requestFor(settings, bridge);
                bridge.ActivateOrDeactivate(request);
                if (!failed && bridge.State() == SessionState::Idle) {
                    failed = true;
                    leave();
                }
            });
            return;
        }
        leave();
    });

    bridge.ActivateOrDeactivate(request);
    if (failed || bridge.State() == SessionState::Idle) {
        console.finish();
        return 1;
    }
    const int status = app.exec();
    console.finish();
    return status;
}

} // namespace velmaro
