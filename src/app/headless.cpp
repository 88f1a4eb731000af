// SPDX-License-Identifier: MIT
// The bridge as a service: no window, no display. The traffic log goes to standard output one
// line at a time, message boxes become lines on standard error, and SIGINT or SIGTERM ends the
// session the way De-activate does.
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

#include <QCoreApplication>
#include <QDir>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmaro {

namespace {

int signalPipe[2] = {-1, -1};

void onSignal(int)
{
    const char byte = 1;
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
    // Standard output is flushed once per event-loop turn.
    void queueFlush()
    {
        if (flushQueued_)
            return;
        flushQueued_ = true;
        QTimer::singleShot(0, QCoreApplication::instance(), [this] { flush(); });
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
    bool lastWasCr_ = false;
};

} // namespace

int RunHeadless(int argc, char **argv, const CommandLine &options, Program program)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("Velmaro");
    const char *name = program == Program::Service ? "velmarod" : "velmaro";

    const std::filesystem::path settingsPath
        = SettingsFileFor(options, QCoreApplication::applicationDirPath().toStdString());
    Settings settings;
    // The service never writes its settings: a missing file is an error that says what to do.
    if (program == Program::Service && !FileExists(settingsPath)) {
        std::fprintf(stderr,
            "%s: settings file %s not found; create one with\n"
            "  %s --write-default-settings %s\n",
            name, settingsPath.c_str(), name, settingsPath.c_str());
        return 1;
    }
    const auto errors = program == Program::Service ? ReadSettings(settingsPath, settings)
                                                    : LoadSettings(settingsPath, settings);
    for (const FileError &e : errors)
        std::fprintf(stderr, "%s: settings file %s: %s\n", name, settingsPath.c_str(),
            e.description.c_str());
    if (!errors.empty())
        return 1;
    if (const std::string error = ApplyOverrides(options, settings); !error.empty()) {
        std::fprintf(stderr, "%s: %s\n", name, error.c_str());
        return 2;
    }
    if (const std::string conflict = SettingsConflict(settings); !conflict.empty()) {
        std::fprintf(stderr, "%s: %s\n", name, conflict.c_str());
        return 1;
    }

    HeadlessConsole console;
    Bridge bridge(settings, console, std::make_unique<AnySerialPort>());
    bridge.setReopenByDefault(true); // a service waits for its device (reopen=0 ends instead)
    bridge.Initialise();
    // The session the settings describe, with the boxes as start-up fills them: this PC's
    // address in the server roles.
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
    QSocketNotifier notifier(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &app, [&] {
        char byte;
        [[maybe_unused]] auto n = ::read(signalPipe[0], &byte, 1);
        if (stopping)
            return;
        stopping = true;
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
    ServiceManager serviceManager;
    // READY=1 once the session stands, then STATUS= as it goes (device away, clients, ...).
    ServiceStatus serviceStatus(bridge, settings, serviceManager);
    bridge.setView(&serviceStatus);
    QObject::connect(&bridge, &Bridge::stateChanged, &app, [&](SessionState state) {
        if (state == SessionState::Closing)
            serviceManager.stopping();
        if (state == SessionState::Idle)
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
