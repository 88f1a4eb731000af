// SPDX-License-Identifier: MIT
#include "settings/setting_keys.h"

#include "settings/host_port.h"
#include "settings/serial_lists.h"
#include "settings/settings_file.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include <arpa/inet.h>

namespace velmaro {

namespace {

// Builds a Number row whose get and set are `FieldValue`/`SetFieldValue` instantiated for the
// member pointer `Field`. `zeroText` is a word that `SetKeyValue` reads as 0 and `numberText`
// prints for 0: for log_max_lines, "unlimited" and 0 stand for each other.
template<auto Field>
constexpr SettingKey numberKey(const char *name, int fallback, int minimum, int maximum,
    const char *zeroText, const char *meaning)
{
    SettingKey k {name, SettingKey::Kind::Number};
    k.get = FieldValue<Field>;
    k.set = SetFieldValue<Field>;
    k.fallback = fallback;
    k.minimum = minimum;
    k.maximum = maximum;
    k.zeroText = zeroText;
    k.meaning = meaning;
    return k;
}

// With `valid` null, any single line of printable text passes. With `rule` null, `KeyValueRule`
// answers "one line of text". With `defaultText` null, `KeyDefaultText` gives empty text, as for
// device=.
SettingKey textKey(const char *name, std::string Settings::*field, const char *meaning,
    bool (*valid)(std::string_view) = nullptr, const char *rule = nullptr,
    const char *defaultText = nullptr)
{
    SettingKey k {name, SettingKey::Kind::Text};
    k.text = field;
    k.meaning = meaning;
    k.valid = valid;
    k.rule = rule;
    k.defaultText = defaultText;
    return k;
}

// `parse` may write several fields from one text and `format` shows them again. `ResetKey` feeds
// `defaultText` back through `parse`. Every parse function in this file writes nothing when it
// returns false.
SettingKey compositeKey(const char *name, bool (*parse)(std::string_view, Settings &),
    std::string (*format)(const Settings &), const char *defaultText, const char *rule,
    const char *meaning)
{
    SettingKey k {name, SettingKey::Kind::Composite};
    k.parse = parse;
    k.format = format;
    k.defaultText = defaultText;
    k.rule = rule;
    k.meaning = meaning;
    return k;
}

// The same row, its value kept in the eleven coded lines as well.
SettingKey coded(SettingKey k)
{
    k.coded = true;
    return k;
}

// Leading or trailing spaces, a sign other than '-', and out-of-range values all fail.
// `from_chars` reports "99999999999" as out of range instead of wrapping it.
bool wholeNumberIn(std::string_view text, int low, int high)
{
    int n = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    return !text.empty() && ec == std::errc() && end == text.data() + text.size() && n >= low
        && n <= high;
}

bool isInterval(std::string_view text)
{
    return wholeNumberIn(text, 1, 65535);
}

bool isModbusId(std::string_view text)
{
    return wholeNumberIn(text, 0, 247);
}

// Upper- or lower-case hexadecimal byte pairs separated by single spaces ("41 42 0D"), or none.
bool isHexPairs(std::string_view text)
{
    // Each step of three characters needs two hex digits and then a space, unless the pair ends
    // the text. "41 42" passes with i = 0 and i = 3; "41 4" fails at i = 3 because 5 > 4.
    for (std::size_t i = 0; i < text.size(); i += 3) {
        if (i + 2 > text.size() || !std::isxdigit(static_cast<unsigned char>(text[i]))
            || !std::isxdigit(static_cast<unsigned char>(text[i + 1]))
            || (i + 2 < text.size() && text[i + 2] != ' '))
            return false;
    }
    // A trailing space slips through the loop ("41 " ends at i = 3), so it is caught here. Empty
    // text means a packet of no bytes.
    return text.empty() || text.back() != ' ';
}

// An exact, case-sensitive match. The result is -1 when the word is not in the list.
template<std::size_t N>
int positionIn(const std::array<const char *, N> &list, std::string_view word)
{
    for (std::size_t i = 0; i < N; ++i) {
        if (word == list[i])
            return static_cast<int>(i);
    }
    return -1;
}

// The letters follow the order of `kParities` (None, Even, Odd, Mark, Space), so a letter's
// position is the stored `ParityIndex`.
constexpr std::string_view kParityLetters = "NEOMS";

// line=: data bits (5-8), parity (N, E, O, M, S) and stop bits (1, 1.5, 2), as in 8N1.
bool parseLine(std::string_view t, Settings &s)
{
    // "8N1" gives bits = 4 (the position of "8"), parity 0 and stop 0. "7E1.5" gives stop 1. The
    // parity letter is upper-cased first, so "8n1" passes.
    if (t.size() < 3)
        return false;
    const int bits = positionIn(kDataBits, t.substr(0, 1));
    const std::size_t parity
        = kParityLetters.find(static_cast<char>(std::toupper(static_cast<unsigned char>(t[1]))));
    const int stop = positionIn(kStopBits, t.substr(2));
    // bits < 1 refuses position 0, the "4" entry of `kDataBits`, which leaves 5 to 8.
    if (bits < 1 || parity == std::string_view::npos || stop < 0)
        return false;
    s.DataBitsIndex = bits;
    s.ParityIndex = static_cast<int>(parity);
    s.StopBitsIndex = stop;
    return true;
}
// Indices 4, 0, 0 give "8N1". Any index outside its list gives empty text.
std::string formatLine(const Settings &s)
{
    const std::string bits = ListEntry(kDataBits, s.DataBitsIndex);
    const std::string stop = ListEntry(kStopBits, s.StopBitsIndex);
    if (bits.empty() || stop.empty() || s.ParityIndex < 0
        || s.ParityIndex >= static_cast<int>(kParityLetters.size()))
        return {};
    return bits + kParityLetters[static_cast<std::size_t>(s.ParityIndex)] + stop;
}

// The order makes a word's position (client ? 2 : 0) + (udp ? 1 : 0). `parseRole` and `formatRole`
// both rely on it.
constexpr std::array<const char *, 4> kRoleWords
    = {"tcp-server", "udp-server", "tcp-client", "udp-client"};
bool parseRole(std::string_view t, Settings &s)
{
    const int role = positionIn(kRoleWords, t);
    if (role < 0)
        return false;
    // "udp-server" is position 1, so `IsServer` becomes true and `UseUdp` 1. "tcp-client" is
    // position 2, so both become false.
    s.IsServer = role < 2;
    s.UseUdp = role % 2;
    return true;
}
std::string formatRole(const Settings &s)
{
    return kRoleWords[static_cast<std::size_t>((s.IsServer ? 0 : 2) + (s.UseUdp ? 1 : 0))];
}

bool parseGateway(std::string_view t, Settings &s)
{
    if (t != "off" && t != "rtu" && t != "ascii")
        return false;
    // "off" leaves `ModbusRtu` as it was, so the chosen framing survives while the gateway is off.
    s.ModbusGateway = t != "off";
    if (t != "off")
        s.ModbusRtu = t == "rtu";
    return true;
}
std::string formatGateway(const Settings &s)
{
    return !s.ModbusGateway ? "off" : s.ModbusRtu ? "rtu" : "ascii";
}

// listen=: an address; or ADDRESS:PORT (an IPv6 address in brackets) or a port alone, which set
// the port as well, like --listen.
bool parseListen(std::string_view t, Settings &s)
{
    // The order of the tests matters. Empty text or a bare address sets only `Listen`. A lone
    // number such as "4001" is not an IPv4 address for `inet_pton`, so it falls to the port test
    // and clears `Listen`.
    if (t.empty() || IsIpAddress(t)) {
        s.Listen = std::string(t);
        return true;
    }
    if (IsPortNumber(t)) {
        s.Listen.clear();
        s.LocalPort = std::string(t);
        return true;
    }
    std::string host, port;
    // "[::1]:4001" splits into "::1" and "4001". The port half goes to `LocalPort`, so
    // `formatListen` shows only the address and the port reappears under port=.
    if (!SplitHostPort(t, host, port) || !IsIpAddress(host) || !IsPortNumber(port))
        return false;
    s.Listen = host;
    s.LocalPort = port;
    return true;
}
std::string formatListen(const Settings &s)
{
    return s.Listen;
}

// remote=: HOST:PORT, an IPv6 address in brackets.
bool parseRemote(std::string_view t, Settings &s)
{
    // The rule of --connect, so that the check and the run agree.
    HostPort server;
    // `ParseHostPort` lets port 0 through; the extra range check refuses "plc:0".
    if (!ParseHostPort(t, server).empty() || !wholeNumberIn(server.port, 1, 65535))
        return false;
    s.RemoteAddress = server.host;
    s.RemotePort = server.port;
    return true;
}
std::string formatRemote(const Settings &s)
{
    // The same bracket rule as `HostPortText`: an address containing ':' is put in brackets.
    const bool v6 = s.RemoteAddress.find(':') != std::string::npos;
    return (v6 ? "[" + s.RemoteAddress + "]" : s.RemoteAddress) + ":" + s.RemotePort;
}

// Each non-empty entry, after spaces are trimmed, must be an address or ADDRESS/PREFIX. Empty text
// or ",," yields no entries and passes.
bool isAllowList(std::string_view text)
{
    for (const std::string &entry : ListEntries(text)) {
        if (!IsAddressRange(entry))
            return false;
    }
    return true;
}

// A braced list shorter than five leaves the remaining slots null, and `choiceCount` stops at the
// first null. The stored value is the position of the word, and `fallback` is a position too.
template<auto Field>
constexpr SettingKey choiceKey(
    const char *name, int fallback, std::array<const char *, 5> choices, const char *meaning)
{
    SettingKey k {name, SettingKey::Kind::Choice};
    k.get = FieldValue<Field>;
    k.set = SetFieldValue<Field>;
    k.fallback = fallback;
    k.choices = choices;
    k.meaning = meaning;
    return k;
}

// The row order is the order `SettingKeys` hands out and the order `FindSettingKey` and
// `NearestSettingKey` search. A Choice fallback is a position: reopen= falls back to 2, which is
// "auto".
const std::array kKeys {
    textKey("device", &Settings::Device,
        "the serial device by path (/dev/ttyUSB0, a stable /dev/serial/by-id/ name, a "
        "pseudo-terminal, rfc2217://HOST:PORT); empty: the COM list position of the first coded "
        "line"),
    numberKey<&Settings::Baud>("baud", 0, 0, 12000000, nullptr,
        "the baud rate, any rate the driver accepts (9600, 115200, 460800, 921600, 3000000...); "
        "0: the baud list position of the first coded line (9600 without one)"),
    coded(compositeKey("line", parseLine, formatLine, "8N1",
        "data bits (5-8), parity (N, E, O, M, S) and stop bits (1, 1.5, 2), e.g. 8N1 or 7E2",
        "the serial line's data bits, parity (none, even, odd, mark, space) and stop bits")),
    coded(choiceKey<&Settings::FlowControlIndex>("flow", 0, {"none", "xonxoff", "rtscts", "both"},
        "the serial line's flow control: none, xonxoff (software), rtscts (hardware) or both")),
    coded(compositeKey("role", parseRole, formatRole, "tcp-server",
        "tcp-server, tcp-client, udp-server or udp-client",
        "the network side: a TCP server for any number of clients, a TCP client of remote=, a "
        "UDP server (answering the last sender), or a UDP client sending to remote=")),
    coded(textKey(
        "port", &Settings::LocalPort,
        "the port the server roles listen on (UDP server: the port it is bound to); 0: one the "
        "system picks",
        [](std::string_view t) { return IsPortNumber(t); }, "a port number from 0 to 65535",
        "5001")),
    compositeKey("listen", parseListen, formatListen, "",
        "an IPv4 or IPv6 address of this machine, :: or nothing; or ADDRESS:PORT ([::1]:4001), "
        "which sets port= as well",
        "the address the TCP and UDP server roles listen on: one address of this machine "
        "(127.0.0.1, 192.168.1.10, ::1), or :: for every IPv4 and IPv6 address; empty: every "
        "IPv4 address"),
    coded(compositeKey("remote", parseRemote, formatRemote, "192.168.1.111:5001",
        "HOST:PORT, an IPv6 address in brackets ([fd00::5]:4001)",
        "the server the client roles connect or send to")),
    coded(choiceKey<&Settings::IsBridging>("mode", 0, {"debugging", "bridging"},
        "debugging logs every packet (in the notation of format=); bridging logs only the "
        "session's events and carries data at full speed")),
    coded(choiceKey<&Settings::DataFormat>("format", 0, {"hex", "dec", "oct", "bin", "ascii"},
        "the notation of the traffic log and of the packet sender: hexadecimal, decimal, octal, "
        "binary or ASCII")),
    coded(compositeKey("gateway", parseGateway, formatGateway, "off", "off, rtu or ascii",
        "the Modbus gateway: Modbus TCP masters on the network side, a Modbus RTU or Modbus ASCII "
        "line on the serial side; off: the bytes go through as they are")),
    choiceKey<&Settings::LogFormat>("log_format", 0, {"elapsed", "wallclock"},
        "the time of a log line: elapsed, the time since activation; wallclock, the date "
        "and time (ISO 8601, milliseconds)"),
    numberKey<&Settings::LogMaxLines>("log_max_lines", 100000, 0, 100000000, "unlimited",
        "the window's log shows at most this many lines: older lines wait in a file on "
        "disk, a line at the top counts them, and Save Log writes them all; 0: unlimited"),
    choiceKey<&Settings::Reopen>("reopen", 2, {"0", "1", "auto"},
        "when the serial device vanishes: 1 keeps the network side up and reopens the "
        "device when it returns; 0 ends the session; auto: 1 in the service programs, 0 in "
        "the window"),
    textKey("allow", &Settings::Allow,
        "the peers the server roles serve: a comma list of addresses and ranges (10.0.0.0/8, "
        "192.168.1.5, fd00::/8); a TCP client from elsewhere is closed at once and a datagram "
        "from elsewhere is dropped, so neither reaches the serial line or its modem lines; "
        "empty: every peer",
        isAllowList, "a comma list of IPv4 or IPv6 addresses and ADDRESS/PREFIX ranges"),
    numberKey<&Settings::MaxClients>("max_clients", 0, 0, 100000, nullptr,
        "the TCP server's clients at most, counting TLS handshakes under way; one beyond is "
        "closed at once, before any TLS byte; 0: no limit"),
    numberKey<&Settings::ClientMemoryMib>("client_memory_mib", 64, 1, 1048576, nullptr,
        "the TCP server's output queues for all clients together, in MiB: past it, the client "
        "with the longest queue is dropped first (each client's own bound is 1 MiB)"),
    numberKey<&Settings::SlowClientWaitS>("slow_client_wait_s", 10, 0, 86400, nullptr,
        "a client whose queue passed its 1 MiB bound first holds the serial input back, where "
        "the line can be paused (flow control, a pseudo-terminal, a USB CDC-ACM device, "
        "rfc2217://); one that stays over it this many seconds is dropped; 0: dropped at once"),
    numberKey<&Settings::IdleTimeoutS>("idle_timeout_s", 0, 0, 864000, nullptr,
        "closes a TCP server's client that has sent nothing for this many seconds; "
        "0: never"),
    textKey("tls_cert", &Settings::TlsCert,
        "a PEM certificate (chain) file: with tls_key= the TCP server speaks TLS (1.2 or later); "
        "in the TCP client role with tls=1, the certificate shown to a server that asks for one"),
    textKey("tls_key", &Settings::TlsKey, "the PEM private key file of tls_cert= (not encrypted)"),
    numberKey<&Settings::TlsHandshakeTimeoutMs>("tls_handshake_timeout_ms", 3000, 100, 600000,
        nullptr,
        "the TCP server with TLS closes a client whose handshake has not finished in this "
        "many milliseconds"),
    textKey("tls_ca", &Settings::TlsCa,
        "a PEM file of CA certificates: the TCP server then accepts only clients with a "
        "certificate they signed; the TCP client role checks the server against them (without "
        "it, against the system's)"),
    choiceKey<&Settings::Rfc2217>("rfc2217", 0, {"0", "1"},
        "1: the TCP server speaks RFC 2217 (Telnet Com Port Control): its clients set the "
        "serial line's baud rate, data bits, parity, stop bits, flow control, DTR, RTS and "
        "break and hear the modem lines change; a data byte 255 is doubled on the wire. "
        "Refused with the Modbus gateway (a Modbus TCP master does not speak Telnet)"),
    choiceKey<&Settings::Tls>(
        "tls", 0, {"0", "1"}, "1: the TCP client role speaks TLS (1.2 or later)"),
    numberKey<&Settings::ModbusTimeoutMs>("modbus_timeout_ms", 1000, 10, 60000, nullptr,
        "Modbus gateway: how long a request waits for the device's reply, counted from the "
        "moment its last character has left the wire and started again while reply characters "
        "arrive, before the master is answered with exception 0B (gateway target device failed "
        "to respond)"),
    numberKey<&Settings::ModbusTurnaroundMs>("modbus_turnaround_ms", 100, 0, 10000, nullptr,
        "Modbus gateway: the pause after a broadcast (unit 0), which no device answers, "
        "before the next request goes on the line; after a time-out the line must be quiet "
        "for the packet gap plus this long before the next request"),
    numberKey<&Settings::PacketGapMs>("packet_gap_ms", 0, 0, 10000, "auto",
        "the silence that ends a serial packet; auto: 3.5 characters at the baud rate, plus "
        "a native UART's receive trigger level and 4 characters, the latency timer (+2 ms) of "
        "an FTDI adapter or 18 ms for other USB adapters"),
    coded(choiceKey<&Settings::AutoReconnect>("reconnect", 1, {"0", "1"},
        "1: the TCP client role connects again every reconnect_interval= seconds when the "
        "server is away or closes the connection; 0: the session ends")),
    coded(textKey("reconnect_interval", &Settings::ReconnectInterval,
        "seconds between the TCP client role's attempts to reconnect", isInterval,
        "a whole number from 1 to 65535", "30")),
    coded(choiceKey<&Settings::KeepaliveEnabled>("keepalive", 0, {"0", "1"},
        "1: the client roles send keepalive_packet= every keepalive_interval= seconds")),
    coded(textKey("keepalive_interval", &Settings::KeepaliveInterval,
        "seconds between keepalive packets", isInterval, "a whole number from 1 to 65535", "600")),
    coded(textKey("keepalive_packet", &Settings::KeepalivePacket,
        "the keepalive packet's bytes as hexadecimal pairs (41 42 0D is A, B and CR)", isHexPairs,
        "hexadecimal byte pairs separated by single spaces", kDefaultKeepalivePacket)),
    coded(choiceKey<&Settings::KeepaliveOnConnect>("keepalive_on_connect", 0, {"0", "1"},
        "1: the keepalive packet is sent once as soon as a client role's connection stands")),
    coded(choiceKey<&Settings::Direction>("direction", 0, {"both", "to-serial", "to-network"},
        "which way data goes: both; to-serial, from the network to the serial port only; "
        "to-network, from the serial port to the network only")),
    coded(choiceKey<&Settings::DetectCts>("detect_cts", 1, {"0", "1"},
        "1: changes of CTS are told to the peer (Velmaro's line-state messages)")),
    coded(choiceKey<&Settings::DetectDsr>(
        "detect_dsr", 1, {"0", "1"}, "1: changes of DSR are told to the peer")),
    coded(choiceKey<&Settings::DetectDcd>(
        "detect_dcd", 0, {"0", "1"}, "1: changes of DCD are told to the peer")),
    coded(choiceKey<&Settings::DetectRi>(
        "detect_ri", 0, {"0", "1"}, "1: the ring signal is told to the peer")),
    coded(textKey("modbus_slave_id", &Settings::ModbusSlaveId,
        "the Modbus RTU slave id (0: the unit id of each request is used)", isModbusId,
        "a whole number from 0 to 247", "0")),
    coded(numberKey<&Settings::ModbusUnitId>("modbus_unit_id", 0, 0, 247, nullptr,
        "the Modbus TCP unit id (0: the same as the slave id)")),
    coded(choiceKey<&Settings::SendTarget>("send_target", 0, {"network", "com"},
        "where the window's packet sender sends: the network peers or the serial port")),
    coded(choiceKey<&Settings::ClearLogOnOpen>(
        "clear_log_on_open", 0, {"0", "1"}, "1: the window's log is emptied when a session opens")),
    coded(choiceKey<&Settings::SaveOnExit>(
        "save_on_exit", 1, {"0", "1"}, "1: the window writes this file when it closes")),
    coded(choiceKey<&Settings::AutoStart>("auto_start", 0, {"0", "1"},
        "1: the window activates the session as it starts, and goes to the notification area")),
};

int choiceCount(const SettingKey &key)
{
    int n = 0;
    // Counts up to the first null slot, or up to all five slots.
    while (n < static_cast<int>(key.choices.size()) && key.choices[static_cast<std::size_t>(n)])
        ++n;
    return n;
}

} // namespace

std::span<const SettingKey> SettingKeys()
{
    // A view of the static table, valid for the whole run.
    return kKeys;
}

const SettingKey *FindSettingKey(std::string_view name)
{
    // An exact, case-sensitive name; an unknown name gives nullptr.
    for (const SettingKey &key : kKeys) {
        if (name == key.name)
            return &key;
    }
    return nullptr;
}

// Returns nullopt after storing the value, or the rule text from `KeyValueRule` on refusal. A
// refused value leaves `s` unchanged for Text, Choice and Number rows.
std::optional<std::string> SetKeyValue(const SettingKey &key, std::string_view value, Settings &s)
{
    switch (key.kind) {
    case SettingKey::Kind::Text:
        // One line of printable text: a control character could only come from a damaged file.
        for (const char c : value) {
            // Refuses bytes below 0x20 and DEL. Bytes of 0x80 and above pass, so UTF-8 text is
            // kept.
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
                return KeyValueRule(key);
        }
        if (key.valid && !key.valid(value))
            return KeyValueRule(key);
        s.*key.text = std::string(value);
        return std::nullopt;
    case SettingKey::Kind::Composite:
        for (const char c : value) {
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
                return KeyValueRule(key);
        }
        if (!key.parse(value, s))
            return KeyValueRule(key);
        return std::nullopt;
    case SettingKey::Kind::Choice:
        // The words are case-sensitive: "Both" is refused for flow=.
        for (int i = 0; i < choiceCount(key); ++i) {
            if (value == key.choices[static_cast<std::size_t>(i)]) {
                key.set(s, i);
                return std::nullopt;
            }
        }
        return KeyValueRule(key);
    case SettingKey::Kind::Number:
        break;
    }
    // The word is tested before the number, so "auto" for packet_gap_ms and "unlimited" for
    // log_max_lines both store 0. A plain "0" is also accepted, because their minimum is 0.
    if (key.zeroText && value == key.zeroText) {
        key.set(s, 0);
        return std::nullopt;
    }
    int n = 0;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
    // The whole text must be the number: "1e3" and "9600 " are refused, and so is a baud above
    // 12000000.
    if (ec != std::errc() || end != value.data() + value.size() || n < key.minimum
        || n > key.maximum)
        return KeyValueRule(key);
    key.set(s, n);
    return std::nullopt;
}

namespace {

std::string numberText(const SettingKey &key, int value)
{
    switch (key.kind) {
    case SettingKey::Kind::Choice:
        // A position outside the choices gives empty text.
        return value >= 0 && value < choiceCount(key) ? key.choices[static_cast<std::size_t>(value)]
                                                      : "";
    case SettingKey::Kind::Number:
        // 0 on a row with `zeroText` prints the word, so packet_gap_ms's 0 reads back as "auto".
        return value == 0 && key.zeroText ? std::string(key.zeroText) : std::to_string(value);
    case SettingKey::Kind::Text:
    case SettingKey::Kind::Composite:
        break;
    }
    return "";
}

// The shortest number of one-character edits from a to b.
std::size_t editDistance(std::string_view a, std::string_view b)
{
    // Keeps only one row of the Levenshtein table; `diagonal` holds the previous row's entry at j
    // - 1. "bauds" is 1 from "baud". "flwo" is 2 from "flow", since a swap counts as two
    // substitutions.
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = above;
        }
    }
    return row[b.size()];
}

} // namespace

// This text is what `KeyIsDefault` and `SameKeyValues` compare, so two settings count as equal
// exactly when they print alike.
std::string KeyValueText(const SettingKey &key, const Settings &s)
{
    switch (key.kind) {
    case SettingKey::Kind::Text:
        return s.*key.text;
    case SettingKey::Kind::Composite:
        return key.format(s);
    case SettingKey::Kind::Number:
    case SettingKey::Kind::Choice:
        break;
    }
    return numberText(key, key.get(s));
}

// Number and Choice rows go through `numberText`: fallback 100000 gives "100000", packet_gap_ms's
// 0 gives "auto", reopen's 2 gives "auto".
std::string KeyDefaultText(const SettingKey &key)
{
    switch (key.kind) {
    case SettingKey::Kind::Text:
    case SettingKey::Kind::Composite:
        return key.defaultText ? key.defaultText : "";
    case SettingKey::Kind::Number:
    case SettingKey::Kind::Choice:
        break;
    }
    return numberText(key, key.fallback);
}

const SettingKey *NearestSettingKey(std::string_view name)
{
    // Only the input is lower-cased; every name in the table is already lower case. "BAUD" is
    // therefore 0 edits from baud=.
    std::string lower(name);
    for (char &c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const SettingKey *nearest = nullptr;
    // The strict < keeps the earliest of several equally close rows. "remot" comes out as remote=
    // at distance 1.
    std::size_t best = 3; // further than two edits is a different word
    for (const SettingKey &key : kKeys) {
        const std::size_t d = editDistance(lower, key.name);
        if (d < best) {
            best = d;
            nearest = &key;
        }
    }
    return nearest;
}

std::string KeyValueRule(const SettingKey &key)
{
    switch (key.kind) {
    case SettingKey::Kind::Text:
    case SettingKey::Kind::Composite:
        return key.rule ? key.rule : "one line of text";
    case SettingKey::Kind::Choice: {
        std::string words;
        const int n = choiceCount(key);
        // Three choices read "none, xonxoff or both"; two read "0 or 1".
        for (int i = 0; i < n; ++i)
            words += std::string(i == 0   ? ""
                             : i + 1 == n ? " or "
                                          : ", ")
                + key.choices[static_cast<std::size_t>(i)];
        return words;
    }
    case SettingKey::Kind::Number:
        break;
    }
    // For log_max_lines this gives "unlimited or a whole number from 0 to 100000000".
    return (key.zeroText ? std::string(key.zeroText) + " or " : std::string())
        + "a whole number from " + std::to_string(key.minimum) + " to "
        + std::to_string(key.maximum);
}

bool KeyIsDefault(const SettingKey &key, const Settings &s)
{
    // Composite rows are compared by their formatted text. listen= is default when `Listen` is
    // empty, whatever `LocalPort` holds.
    return KeyValueText(key, s) == KeyDefaultText(key);
}

void ResetKey(const SettingKey &key, Settings &s)
{
    switch (key.kind) {
    case SettingKey::Kind::Text:
        s.*key.text = KeyDefaultText(key);
        break;
    case SettingKey::Kind::Composite:
        // Re-parses the default text and ignores the result. For listen= the default "" clears
        // only `Listen`; the port is reset by its own row.
        key.parse(KeyDefaultText(key), s);
        break;
    case SettingKey::Kind::Number:
    case SettingKey::Kind::Choice:
        key.set(s, key.fallback);
        break;
    }
}

bool SameKeyValues(const Settings &a, const Settings &b)
{
    // Only what the rows print is compared: `ModbusRtu` makes no difference while gateway= is
    // "off", because `formatGateway` then prints "off" either way.
    return std::all_of(kKeys.begin(), kKeys.end(),
        [&](const SettingKey &key) { return KeyValueText(key, a) == KeyValueText(key, b); });
}

bool IsPortNumber(std::string_view text)
{
    // 0 is included, meaning a port the system picks.
    return wholeNumberIn(text, 0, 65535);
}

bool SplitHostPort(std::string_view text, std::string &host, std::string &port)
{
    // Splits at the last colon. "[::1]:4001" gives "::1" and "4001", while "::1:4001" is refused.
    // The parts are not checked: "host:" gives an empty port, and callers test both.
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos)
        return false;
    std::string_view h = text.substr(0, colon);
    if (h.size() >= 2 && h.front() == '[' && h.back() == ']')
        h = h.substr(1, h.size() - 2);
    else if (h.find(':') != std::string_view::npos)
        return false; // an IPv6 address without its brackets: where would its port begin?
    host = std::string(h);
    port = std::string(text.substr(colon + 1));
    return true;
}

bool IsIpAddress(std::string_view text)
{
    // `inet_pton` needs a NUL-terminated string, hence the copy. 16 bytes hold either family's
    // result.
    const std::string address(text);
    unsigned char bytes[16];
    return inet_pton(AF_INET, address.c_str(), bytes) == 1
        || inet_pton(AF_INET6, address.c_str(), bytes) == 1;
}

bool IsAddressRange(std::string_view text)
{
    const std::size_t slash = text.find('/');
    if (slash == std::string_view::npos)
        return IsIpAddress(text);
    const std::string_view address = text.substr(0, slash);
    const std::string_view prefix = text.substr(slash + 1);
    if (!IsIpAddress(address))
        return false;
    int bits = -1;
    const auto [end, ec] = std::from_chars(prefix.data(), prefix.data() + prefix.size(), bits);
    const int most = address.find(':') == std::string_view::npos ? 32 : 128;
    return ec == std::errc() && end == prefix.data() + prefix.size() && bits >= 0 && bits <= most;
}

std::vector<std::string> ListEntries(std::string_view value)
{
    std::vector<std::string> entries;
    std::size_t start = 0;
    // The <= lets the part after a final comma be seen once. `start` then becomes size + 1 and the
    // loop ends, so empty text returns no entries.
    while (start <= value.size()) {
        std::size_t comma = value.find(',', start);
        if (comma == std::string_view::npos)
            comma = value.size();
        std::string_view entry = value.substr(start, comma - start);
        // Only spaces are trimmed; tabs stay part of an entry. Empty entries are dropped.
        while (!entry.empty() && entry.front() == ' ')
            entry.remove_prefix(1);
        while (!entry.empty() && entry.back() == ' ')
            entry.remove_suffix(1);
        if (!entry.empty())
            entries.emplace_back(entry);
        start = comma + 1;
    }
    return entries;
}

} // namespace velmaro
