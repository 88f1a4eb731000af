// SPDX-License-Identifier: MIT
#include "app/command_line.h"

#include "bridge/com_lists.h"
#include "codecs/notations.h"
#include "settings/host_port.h"
#include "settings/setting_keys.h"
#include "settings/settings_location.h"

#include <QCommandLineParser>

#include <algorithm>
#include <array>
#include <charconv>

namespace velmaro {

namespace {

// One row describes one option for both the parser in ParseCommandLine and the help in
// OptionHelps.
struct OptionRow
{
    const char *names; // comma-separated, long names without dashes ("h,help")
    const char *value; // the value's name, or nullptr for a switch
    const char *help;
    // Every row in kOptions sets this true, so ParseCommandLine skips no row for either program.
    bool desktop; // velmaro takes it (velmarod takes every option)
};

// Every option, once: the parser and the help text both come from here.
constexpr std::array kOptions {
    OptionRow {"headless", nullptr,
        "run the bridge without a window, as the settings say; the traffic "
        "log goes to standard output, messages to standard error",
        true},
    OptionRow {"settings", "FILE",
        "the settings file (default: VL20.ini beside the program, or in "
        "~/.config/velmaro/ when it is installed; for velmarod run by root, "
        "/etc/velmaro/VL20.ini, and none at all when --device is given and that file is not "
        "there)",
        true},
    OptionRow {"device,com", "DEVICE",
        "the serial device, e.g. /dev/ttyUSB0 or a /dev/serial/by-id/ "
        "name (device=)",
        true},
    OptionRow {"baud", "RATE", "the baud rate, any rate the driver takes (baud=)", true},
    OptionRow {
        "line", "8N1", "data bits (5-8), parity (N, E, O, M, S) and stop bits (1, 1.5, 2)", true},
    OptionRow {"flow", "MODE", "flow control: none, rtscts, xonxoff or both", true},
    OptionRow {"role", "ROLE", "tcp-server, tcp-client, udp-server or udp-client", true},
    OptionRow {"listen", "[ADDR:]PORT",
        "the server roles' port, and the address to listen on "
        "(listen=; default: every IPv4 address)",
        true},
    OptionRow {"connect", "HOST:PORT",
        "the client roles' server: a host name or an IP address (the TCP client role; an "
        "IPv6 address in brackets, [::1]:4001) and its port (a client role unless --role "
        "says otherwise)",
        true},
    OptionRow {
        "mode", "MODE", "bridging (nothing logged) or debugging (every packet logged)", true},
    OptionRow {"format", "NOTATION", "the log's notation: hex, dec, oct, bin or ascii", true},
    OptionRow {"gateway", "KIND", "the Modbus gateway: off, rtu or ascii", true},
    OptionRow {"set", "KEY=VALUE", "any settings key (see the manual page); may be repeated", true},
    OptionRow {
        "no-reopen", nullptr, "end the session when the serial device vanishes (reopen=0)", true},
    OptionRow {"check-settings", "FILE",
        "print every setting of FILE in words, then each value that is wrong or falls back, "
        "with its line; exit 0 when velmarod runs with the file as it stands, else 1",
        true},
    OptionRow {"write-default-settings", "FILE",
        "write a settings file of key lines, a comment above each: the defaults in Bridging "
        "mode, with the options given alongside (--device, --listen, ...); an existing file is "
        "left alone",
        true},
    OptionRow {"h,help", nullptr, "show this text", true},
    OptionRow {"v,version", nullptr, "show the version", true},
};

// "h,help" gives {"h", "help"}, which QCommandLineOption takes as aliases of one option.
QStringList namesOf(const OptionRow &row)
{
    return QString(row.names).split(',');
}

// Splits "HOST:PORT" at its last colon; an IPv6 address goes in brackets ("[::1]:502").
bool splitHostPort(const std::string &text, std::string &host, std::string &port)
{
    // Splitting at the last colon lets a bracketed IPv6 address keep its colons: "[::1]:502" gives
    // "[::1]" and "502", and the brackets are then stripped to "::1".
    const std::size_t colon = text.rfind(':');
    if (colon == std::string::npos)
        return false;
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    return true;
}

bool isPort(const std::string &text)
{
    int n = 0;
    // The whole text must be digits within range. "80x" stops early and fails the end check, "-1"
    // parses but fails n >= 0, "" fails with invalid_argument, and "70000" fails the upper bound.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    return ec == std::errc() && end == text.data() + text.size() && n >= 0 && n <= 65535;
}

// Does a linear search by string equality and returns the index or -1. For example, "rtscts" in
// kFlowWords gives 2.
template<std::size_t N>
int positionOf(const std::array<const char *, N> &list, const std::string &entry)
{
    for (std::size_t i = 0; i < N; ++i) {
        if (entry == list[i])
            return static_cast<int>(i);
    }
    return -1;
}

} // namespace

// Neither device nor settingsFile counts here, so --device alone is allowed together with the
// window.
bool CommandLine::overridesSettings() const
{
    return baud || line || flow || role || listen || connect || mode || format || gateway
        || !sets.empty() || noReopen;
}

CommandLineResult ParseCommandLine(const std::vector<std::string> &args, Program program)
{
    CommandLineResult r;
    QCommandLineParser parser;
    // In this mode "-headless" reads as "--headless", and "-hv" is taken as one unknown long
    // option, not as -h and -v.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    for (const OptionRow &row : kOptions) {
        if (program == Program::Desktop && !row.desktop)
            continue;
        parser.addOption(row.value ? QCommandLineOption(namesOf(row), row.help, row.value)
                                   : QCommandLineOption(namesOf(row), row.help));
    }
    // parse treats the first list entry as the program name, so one is put in front; args holds
    // only the arguments.
    QStringList list {program == Program::Desktop ? "velmaro" : "velmarod"};
    for (const std::string &a : args)
        list << QString::fromStdString(a);
    // On an unknown option or a missing value, only r.error is set and r.options keeps its
    // defaults.
    if (!parser.parse(list)) {
        r.error = parser.errorText().toStdString();
        return r;
    }
    if (!parser.positionalArguments().isEmpty()) {
        r.error
            = "unexpected argument '" + parser.positionalArguments().front().toStdString() + "'";
        return r;
    }
    // Returns nullopt for an option that is not set. A repeated or empty value also gives nullopt
    // and writes r.error, and each failing call overwrites it, so the last bad option checked is
    // the one reported.
    auto value = [&](const char *name) -> std::optional<std::string> {
        if (!parser.isSet(name))
            return std::nullopt;
        const QStringList values = parser.values(name);
        // "--baud 9600 --baud 19200" reports "option --baud was given more than once", and
        // "--baud=" reports "needs a value".
        if (values.size() > 1 || values.front().isEmpty()) {
            r.error = std::string("option --") + name
                + (values.size() > 1 ? " was given more than once" : " needs a value");
            return std::nullopt;
        }
        return values.front().toStdString();
    };
    CommandLine &o = r.options;
    // velmarod always runs headless, whatever the arguments say.
    o.headless = program == Program::Service || parser.isSet("headless");
    o.help = parser.isSet("help");
    o.version = parser.isSet("version");
    o.noReopen = parser.isSet("no-reopen");
    o.settingsFile = value("settings");
    o.checkSettings = value("check-settings");
    o.writeDefaultSettings = value("write-default-settings");
    o.device = value("device");
    o.baud = value("baud");
    o.line = value("line");
    o.flow = value("flow");
    o.role = value("role");
    o.listen = value("listen");
    o.connect = value("connect");
    o.mode = value("mode");
    o.format = value("format");
    o.gateway = value("gateway");
    // Unlike value(), --set may repeat; the entries are kept in the order given.
    for (const QString &s : parser.values("set"))
        o.sets.push_back(s.toStdString());
    // Checked only when no error is pending. --write-default-settings is exempt because it takes
    // these options alongside. "velmaro --baud 9600" is refused, while "velmaro --headless --baud
    // 9600" passes.
    if (r.error.empty() && !o.headless && !o.writeDefaultSettings && o.overridesSettings())
        r.error = "the options that change settings for one run need --headless (the window keeps "
                  "its settings in the file)";
    return r;
}

// Scans the raw arguments without the parser. Only exact names count, so "--head" or "-hv" do not
// match.
bool WantsNoWindow(const std::vector<std::string> &args)
{
    for (std::string a : args) {
        // Any "=value" is cut off, so "--check-settings=/tmp/a.ini" matches "--check-settings".
        if (const std::size_t eq = a.find('='); eq != std::string::npos)
            a.resize(eq);
        for (const char *name : {"--headless", "--help", "-h", "--version", "-v",
                 "--check-settings", "--write-default-settings"}) {
            if (a == name)
                return true;
        }
    }
    return false;
}

// The overrides are applied in a fixed order and the first error message is returned, with s
// possibly already changed by the earlier steps. An empty string means success.
std::string ApplyOverrides(const CommandLine &o, Settings &s)
{
    if (o.device)
        s.Device = *o.device;
    if (o.baud) {
        const SettingKey *key = FindSettingKey("baud");
        // As in the --set loop below, SetKeyValue yields a reason when it refuses a value. A rate
        // it accepts as 0 is refused here as well.
        if (SetKeyValue(*key, *o.baud, s) || s.Baud == 0)
            return "--baud takes a rate from 1 to " + std::to_string(key->maximum) + ", not '"
                + *o.baud + "'";
    }
    if (o.line) {
        // Data bits, parity, stop bits: "8N1", "7E2", "8N1.5".
        const std::string &t = *o.line;
        // The first character is looked up in kDataBits. No match and a match at index 0 are both
        // refused.
        const int bits = t.empty() ? -1 : positionOf(kDataBits, t.substr(0, 1));
        const char parityLetter = t.size() > 1
            ? static_cast<char>(std::toupper(static_cast<unsigned char>(t[1])))
            : '\0';
        // The letter's position in "NEOMS" becomes ParityIndex: "7e2" is uppercased to E, which
        // gives 1.
        const std::size_t parity = std::string_view("NEOMS").find(parityLetter);
        // Everything after the first two characters is the stop-bits text: "8N1.5" gives "1.5".
        const int stop = t.size() > 2 ? positionOf(kStopBits, t.substr(2)) : -1;
        if (bits < 1 || parityLetter == '\0' || parity == std::string_view::npos || stop < 0)
            return "--line takes data bits (5-8), parity (N, E, O, M, S) and stop bits (1, 1.5, "
                   "2), "
                   "e.g. 8N1; not '"
                + t + "'";
        s.DataBitsIndex = bits;
        s.ParityIndex = static_cast<int>(parity);
        s.StopBitsIndex = stop;
    }
    if (o.flow) {
        // The index into this list becomes FlowControlIndex, so "xonxoff" gives 1 and "rtscts"
        // gives 2.
        static constexpr std::array<const char *, 4> kFlowWords
            = {"none", "xonxoff", "rtscts", "both"};
        const int flow = positionOf(kFlowWords, *o.flow);
        if (flow < 0)
            return "--flow takes none, rtscts, xonxoff or both; not '" + *o.flow + "'";
        s.FlowControlIndex = flow;
    }
    if (o.connect) {
        HostPort server;
        if (const std::string why = ParseHostPort(*o.connect, server); !why.empty())
            return "--connect takes HOST:PORT (a host name, an IPv4 address, or an IPv6 address in "
                   "brackets), e.g. 192.168.1.20:4001 or [::1]:4001; not '"
                + *o.connect + "': " + why;
        s.RemoteAddress = server.host;
        s.RemotePort = server.port;
        // --connect alone implies a client role; an explicit --role, applied next, decides
        // instead.
        if (!o.role)
            s.IsServer = false;
    }
    if (o.role) {
        static constexpr std::array<const char *, 4> kRoles
            = {"tcp-server", "udp-server", "tcp-client", "udp-client"};
        const int role = positionOf(kRoles, *o.role);
        if (role < 0)
            return "--role takes tcp-server, tcp-client, udp-server or udp-client; not '" + *o.role
                + "'";
        s.IsServer = role < 2;
        s.UseUdp = role % 2;
    }
    if (o.listen) {
        std::string host, port = *o.listen;
        // "4001" has no colon and is used whole as the port. With a colon, the host must be a
        // non-empty IP address, so "localhost:4001" and ":4001" are refused.
        if (o.listen->find(':') != std::string::npos && !splitHostPort(*o.listen, host, port))
            port.clear();
        if (!isPort(port)
            || (o.listen->find(':') != std::string::npos && (host.empty() || !IsIpAddress(host))))
            return "--listen takes [ADDR:]PORT, e.g. 4001 or 127.0.0.1:4001; not '" + *o.listen
                + "'";
        s.LocalPort = port;
        // With only a port given, Listen keeps the file's address.
        if (!host.empty())
            s.Listen = host;
    }
    if (o.mode) {
        if (*o.mode != "bridging" && *o.mode != "debugging")
            return "--mode takes bridging or debugging; not '" + *o.mode + "'";
        s.IsBridging = *o.mode == "bridging";
    }
    if (o.format) {
        static constexpr std::array<const char *, 5> kFormats
            = {"hex", "dec", "oct", "bin", "ascii"};
        const int format = positionOf(kFormats, *o.format);
        if (format < 0)
            return "--format takes hex, dec, oct, bin or ascii; not '" + *o.format + "'";
        s.DataFormat = static_cast<DataNotation>(format); // the words are in its order
    }
    if (o.gateway) {
        if (*o.gateway != "off" && *o.gateway != "rtu" && *o.gateway != "ascii")
            return "--gateway takes off, rtu or ascii; not '" + *o.gateway + "'";
        // "ascii" turns the gateway on with ModbusRtu false. "off" leaves ModbusRtu as it was.
        s.ModbusGateway = *o.gateway != "off";
        if (*o.gateway != "off")
            s.ModbusRtu = *o.gateway == "rtu";
    }
    // --set entries come after the dedicated options, so "--set baud=19200" given with "--baud
    // 9600" leaves 19200.
    for (const std::string &set : o.sets) {
        const std::size_t eq = set.find('=');
        // Text without '=' gets no key and the same message as an unknown key.
        const SettingKey *key
            = eq == std::string::npos ? nullptr : FindSettingKey(set.substr(0, eq));
        if (!key)
            return "--set takes KEY=VALUE with a key of the manual page; not '" + set + "'";
        if (const auto rule = SetKeyValue(*key, set.substr(eq + 1), s))
            return "--set " + set + ": " + key->name + " takes " + *rule;
    }
    // This is applied last, so it wins over any reopen value given through --set.
    if (o.noReopen)
        s.Reopen = ReopenRule::Never;
    return {};
}

const char *UsageLine(Program program)
{
    return program == Program::Desktop
        ? "usage: velmaro [--headless] [--settings FILE] [--device DEVICE] [OPTION...]"
        : "usage: velmarod [--settings FILE] [--device DEVICE] [OPTION...]";
}

std::vector<OptionHelp> OptionHelps(Program program)
{
    std::vector<OptionHelp> helps;
    for (const OptionRow &row : kOptions) {
        // velmarod's help leaves out --headless, though its parser still accepts the option.
        if (program == Program::Service && std::string_view(row.names) == "headless")
            continue;
        OptionHelp h;
        for (const QString &n : namesOf(row))
            h.names.push_back(std::string(n.size() == 1 ? "-" : "--") + n.toStdString());
        h.value = row.value ? row.value : "";
        h.help = row.help;
        helps.push_back(std::move(h));
    }
    return helps;
}

std::string HelpText(Program program)
{
    std::string text = std::string(UsageLine(program)) + "\n\n";
    text += program == Program::Desktop
        ? "Velmaro joins a serial port to a TCP/IP network: serial device server, Modbus gateway,\n"
          "packet sender and traffic analyser. Without options it opens its window; the options\n"
          "from --baud to --no-reopen need --headless, and change the settings for this run "
          "only.\n\n"
        : "velmarod runs a Velmaro bridge as a service: no window, the traffic log on standard\n"
          "output. It never writes its settings file; the options from --baud to --no-reopen "
          "change\n"
          "the settings for this run only.\n\n";
    for (const OptionHelp &option : OptionHelps(program)) {
        std::string names;
        for (const std::string &n : option.names)
            names += (names.empty() ? "" : ", ") + n;
        if (!option.value.empty())
            names += " " + option.value;
        // Each option prints its names and value name on one line, then its help on the next,
        // indented six spaces and not wrapped.
        text += "  " + names + "\n      " + option.help + "\n";
    }
    text += "\nExit status: 0 ended by a signal (or done), 1 the session could not start (velmaro\n"
            "--headless: or the settings are bad), 2 bad options, 3 the session ended by itself\n"
            "(server closed, device vanished with reopening off), 4 the TCP client role's server\n"
            "took nothing in (1 MiB queued), 78 velmarod's settings file is missing or does not\n"
            "check (--check-settings tells why).\n"
            "SIGINT or SIGTERM ends the session; SIGHUP reads the settings file again.\n";
    return text;
}

// An explicit --settings wins; otherwise ResolveSettingsPath picks the file from the program's
// folder.
std::filesystem::path SettingsFileFor(
    const CommandLine &options, const std::filesystem::path &programDir)
{
    if (options.settingsFile)
        return *options.settingsFile;
    return ResolveSettingsPath(programDir);
}

} // namespace velmaro
