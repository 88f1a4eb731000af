// SPDX-License-Identifier: MIT
#include "app/settings_report.h"

#include "bridge/com_lists.h"
#include "settings/setting_keys.h"
#include "settings/settings_file.h"

#include <cstdio>
#include <cstdlib>

namespace velmaro {

namespace {

const char *yesNo(bool flag)
{
    return flag ? "yes" : "no";
}

std::string orNone(const std::string &text)
{
    return text.empty() ? "(none)" : text;
}

} // namespace

std::string DescribeSettings(const Settings &s)
{
    std::string out;
    auto line = [&out](const std::string &text) { out += text + "\n"; };

    const char *roles[] = {"TCP server", "UDP server", "TCP client", "UDP client"};
    // The array is indexed by the NetworkMode value, so its four names must follow that enum's
    // order.
    const std::string role = roles[static_cast<int>(networkMode(s))];
    if (s.IsServer)
        line("role: " + role + ", port " + orNone(s.LocalPort) + ", listening on "
            + (s.Listen.empty() ? std::string("every IPv4 address") : s.Listen));
    else
        line("role: " + role + " to " + orNone(s.RemoteAddress) + " port " + orNone(s.RemotePort));
    line("device: "
        + (s.Device.empty()
                ? "COM list position " + std::to_string(s.ComPortIndex) + " (no device= line)"
                : s.Device));
    // An explicit Baud above 0 wins over the list position. If the list has no entry at that
    // position, the result is empty and is shown as "(none)".
    const std::string baud
        = s.Baud > 0 ? std::to_string(s.Baud) : ListEntry(kBaudRates, s.BaudRateIndex);
    const std::string parity = ListEntry(kParities, s.ParityIndex);
    line("line: " + orNone(baud) + " baud, " + orNone(ListEntry(kDataBits, s.DataBitsIndex))
        + " data bits, " + (parity.empty() ? std::string("(none)") : parity) + " parity, "
        + orNone(ListEntry(kStopBits, s.StopBitsIndex)) + " stop bits, flow control "
        + orNone(ListEntry(kFlowControls, s.FlowControlIndex)));
    const char *formats[] = {"hex", "decimal", "octal", "binary", "ASCII"};
    // A DataFormat outside 0..4 is shown as "hex", the same as 0.
    line(std::string("mode: ") + ModeName(s.IsBridging) + "; log notation: "
        + (s.DataFormat >= 0 && s.DataFormat <= 4 ? formats[s.DataFormat] : "hex")
        + "; send target: " + (s.SendTarget == SendTarget::ComPort ? "COM port" : "TCP/IP"));
    line(std::string("keepalive: ") + yesNo(s.KeepaliveEnabled) + ", every "
        + orNone(s.KeepaliveInterval) + " s, also on connect: " + yesNo(s.KeepaliveOnConnect)
        + ", packet " + orNone(s.KeepalivePacket));
    line(std::string("auto-reconnect: ") + yesNo(s.AutoReconnect) + ", every "
        + orNone(s.ReconnectInterval) + " s");
    line(std::string("Modbus gateway: ")
        + (s.ModbusGateway ? (s.ModbusRtu ? "RTU" : "ASCII") : "off") + "; slave id "
        + orNone(s.ModbusSlaveId) + "; unit id " + std::to_string(s.ModbusUnitId));
    // The array is indexed by the Direction value; it has three entries, one per direction.
    const char *directions[] = {"both ways", "nothing to the network", "nothing to the COM port"};
    line(std::string("options: clear log on open ") + yesNo(s.ClearLogOnOpen) + "; announce CTS "
        + yesNo(s.DetectCts) + ", DSR " + yesNo(s.DetectDsr) + ", DCD " + yesNo(s.DetectDcd)
        + ", RI " + yesNo(s.DetectRi) + "; direction: " + directions[static_cast<int>(s.Direction)]
        + "; save on exit " + yesNo(s.SaveOnExit) + "; activate at start " + yesNo(s.AutoStart));
    // After the summary comes every key line as the file would carry it. Keys whose value equals
    // the default are marked "(default)".
    for (const SettingKey &key : SettingKeys()) {
        const std::string value = KeyValueText(key, s);
        line(std::string(key.name) + "=" + value + (KeyIsDefault(key, s) ? "  (default)" : ""));
    }
    return out;
}

std::string SettingsConflict(const Settings &s)
{
    // Only this pair is checked. The empty return means no conflict, which RunChecks relies on.
    if (s.Rfc2217 && s.ModbusGateway)
        return "rfc2217=1 cannot run with the Modbus gateway: a Modbus TCP master does not speak "
               "Telnet (set rfc2217=0, or turn the gateway off)";
    return {};
}

Settings ServiceDefaults()
{
    Settings s;
    ParseSettingsText({}, s); // a file without coded lines: the default file's values
    s.IsBridging = true;
    // The rate is derived from the list entry at the default position. If that entry is not a
    // number, atoi gives 0, and DescribeSettings then shows the list entry instead.
    s.Baud = std::atoi(ListEntry(kBaudRates, s.BaudRateIndex).c_str());
    return s;
}

void ResolveKeyFiles(Settings &s, const std::filesystem::path &settingsDir)
{
    // An unset or empty CREDENTIALS_DIRECTORY falls back to the settings file's folder. If both
    // are empty, nothing is rewritten.
    const char *credentials = std::getenv("CREDENTIALS_DIRECTORY");
    const std::filesystem::path base
        = credentials && *credentials ? std::filesystem::path(credentials) : settingsDir;
    if (base.empty())
        return;
    // Each of the three string fields is rewritten in place through a pointer to member. Empty and
    // absolute paths stay untouched. For example, tls_key=server.key read from
    // /etc/velmaro/velmarod.conf becomes /etc/velmaro/server.key.
    for (std::string Settings::*file : {&Settings::TlsCert, &Settings::TlsKey, &Settings::TlsCa}) {
        if (!(s.*file).empty() && std::filesystem::path(s.*file).is_relative())
            s.*file = (base / (s.*file)).string();
    }
}

std::vector<std::string> RunChecks(const Settings &s)
{
    std::vector<std::string> problems;
    if (const std::string conflict = SettingsConflict(s); !conflict.empty())
        problems.push_back(conflict);
    // The entries hold references into s, so each check reads the already resolved paths.
    const struct
    {
        const char *key;
        const std::string &file;
    } files[] = {{"tls_cert", s.TlsCert}, {"tls_key", s.TlsKey}, {"tls_ca", s.TlsCa}};
    for (const auto &f : files) {
        std::string bytes;
        if (f.file.empty())
            continue;
        // The bytes read are thrown away. Only whether the file could be read, within the size
        // bound, counts as a problem.
        if (const auto error = ReadSmallFile(f.file, kMaxSettingsFileBytes, bytes))
            problems.push_back(std::string(f.key) + "=: " + error->description);
    }
    // Exactly one of the two being set is a problem, and only for a TCP server. UDP and client
    // roles are not checked here.
    if (s.IsServer && !s.UseUdp && s.TlsCert.empty() != s.TlsKey.empty())
        problems.push_back(
            "tls_cert= and tls_key= go together: the TCP server speaks TLS with both");
    return problems;
}

SettingsVerdict ReadServiceSettings(const std::filesystem::path &path, Settings &s)
{
    SettingsVerdict v = ReadSettingsStrictly(path, s);
    // Paths are resolved even when reading failed. The run checks are added only to a good
    // verdict, so a badly read file does not also collect errors from half-read values.
    ResolveKeyFiles(s, path.parent_path());
    if (v.good())
        for (std::string &p : RunChecks(s))
            v.errors.push_back(std::move(p));
    return v;
}

int CheckSettingsFile(const std::filesystem::path &path)
{
    Settings s;
    const SettingsVerdict v = ReadServiceSettings(path, s);
    std::printf("settings file: %s\n", path.c_str());
    std::error_code ec;
    // A missing or non-regular path gets no description, only its errors, and always exits with 1.
    if (!std::filesystem::is_regular_file(path, ec)) {
        for (const std::string &e : v.errors)
            std::printf("error: %s\n", e.c_str());
        std::printf("not read\n");
        return 1;
    }
    std::fputs(DescribeSettings(s).c_str(), stdout);
    for (const std::string &f : v.fallbacks)
        std::printf("fell back: %s\n", f.c_str());
    for (const std::string &e : v.errors)
        std::printf("error: %s\n", e.c_str());
    // Fallbacks and errors count alike. For example, one fallback and two errors print "3 values
    // not taken as written" and exit with 1.
    const std::size_t problems = v.fallbacks.size() + v.errors.size();
    if (problems == 0)
        std::printf("good: every value is taken as it stands\n");
    else
        std::printf("%zu value%s not taken as written\n", problems, problems == 1 ? "" : "s");
    std::fflush(stdout);
    return problems == 0 ? 0 : 1;
}

int WriteDefaultSettings(const std::filesystem::path &path, const CommandLine &options)
{
    std::error_code ec;
    // symlink_status does not follow links, so even a dangling symlink counts as existing and is
    // never written through.
    if (std::filesystem::exists(std::filesystem::symlink_status(path, ec))) {
        std::fprintf(stderr, "velmarod: %s exists already; it is left as it is\n", path.c_str());
        return 1;
    }
    Settings s = ServiceDefaults();
    // Overrides that do not fit exit with 2, before anything is written. A file that exists
    // already, or a failed write, exits with 1.
    if (const std::string error = ApplyOverrides(options, s); !error.empty()) {
        std::fprintf(stderr, "velmarod: %s\n", error.c_str());
        return 2;
    }
    if (const auto error = WriteFileAtomically(path, KeyFileText(s))) {
        std::fprintf(stderr, "velmarod: %s\n", error->description.c_str());
        return 1;
    }
    std::printf("%s written; edit it, then check it with\n"
                "velmarod --check-settings %s\n",
        path.c_str(), path.c_str());
    return 0;
}

} // namespace velmaro
