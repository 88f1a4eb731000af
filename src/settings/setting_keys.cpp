// SPDX-License-Identifier: MIT
#include "settings/setting_keys.h"

#include <charconv>

#include <arpa/inet.h>

namespace velmaro {

namespace {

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

SettingKey textKey(const char *name, std::string Settings::*field, const char *meaning,
    bool (*valid)(std::string_view) = nullptr, const char *rule = nullptr)
{
    SettingKey k {name, SettingKey::Kind::Text};
    k.text = field;
    k.meaning = meaning;
    k.valid = valid;
    k.rule = rule;
    return k;
}

bool isListenAddress(std::string_view text)
{
    return text.empty() || IsIpAddress(text);
}

bool isAllowList(std::string_view text)
{
    for (const std::string &entry : ListEntries(text)) {
        if (!IsAddressRange(entry))
            return false;
    }
    return true;
}

template<auto Field>
constexpr SettingKey choiceKey(
    const char *name, int fallback, std::array<const char *, 4> choices, const char *meaning)
{
    SettingKey k {name, SettingKey::Kind::Choice};
    k.get = FieldValue<Field>;
    k.set = SetFieldValue<Field>;
    k.fallback = fallback;
    k.choices = choices;
    k.meaning = meaning;
    return k;
}

const std::array kKeys {
    textKey("device", &Settings::Device,
        "the serial device by path (/dev/ttyUSB0, a stable /dev/serial/by-id/ name, a "
        "pseudo-terminal); empty: the COM list position of the first line"),
    numberKey<&Settings::Baud>("baud", 0, 0, 12000000, nullptr,
        "the baud rate, any rate the driver accepts (230400, 460800, 921600, 3000000...); "
        "0: the baud list position of the first line"),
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
    textKey("listen", &Settings::Listen,
        "the address the TCP and UDP server roles listen on: one address of this machine "
        "(127.0.0.1, 192.168.1.10, ::1), or :: for every IPv4 and IPv6 address; empty: every "
        "IPv4 address",
        isListenAddress, "an IPv4 or IPv6 address of this machine, :: or nothing"),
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
};

int choiceCount(const SettingKey &key)
{
    int n = 0;
    while (n < static_cast<int>(key.choices.size()) && key.choices[static_cast<std::size_t>(n)])
        ++n;
    return n;
}

} // namespace

std::span<const SettingKey> SettingKeys()
{
    return kKeys;
}

const SettingKey *FindSettingKey(std::string_view name)
{
    for (const SettingKey &key : kKeys) {
        if (name == key.name)
            return &key;
    }
    return nullptr;
}

std::optional<std::string> SetKeyValue(const SettingKey &key, std::string_view value, Settings &s)
{
    switch (key.kind) {
    case SettingKey::Kind::Text:
        // One line of printable text: a control character could only come from a damaged file.
        for (const char c : value) {
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
                return KeyValueRule(key);
        }
        if (key.valid && !key.valid(value))
            return KeyValueRule(key);
        s.*key.text = std::string(value);
        return std::nullopt;
    case SettingKey::Kind::Choice:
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
    if (key.zeroText && value == key.zeroText) {
        key.set(s, 0);
        return std::nullopt;
    }
    int n = 0;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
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
        return value >= 0 && value < choiceCount(key) ? key.choices[static_cast<std::size_t>(value)]
                                                      : "";
    case SettingKey::Kind::Number:
        return value == 0 && key.zeroText ? std::string(key.zeroText) : std::to_string(value);
    case SettingKey::Kind::Text:
        break;
    }
    return "";
}

} // namespace

std::string KeyValueText(const SettingKey &key, const Settings &s)
{
    return key.kind == SettingKey::Kind::Text ? s.*key.text : numberText(key, key.get(s));
}

std::string KeyDefaultText(const SettingKey &key)
{
    return key.kind == SettingKey::Kind::Text ? std::string() : numberText(key, key.fallback);
}

std::string KeyValueRule(const SettingKey &key)
{
    switch (key.kind) {
    case SettingKey::Kind::Text:
        return key.rule ? key.rule : "one line of text";
    case SettingKey::Kind::Choice: {
        std::string words;
        const int n = choiceCount(key);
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
    return (key.zeroText ? std::string(key.zeroText) + " or " : std::string())
        + "a whole number from " + std::to_string(key.minimum) + " to "
        + std::to_string(key.maximum);
}

bool KeyIsDefault(const SettingKey &key, const Settings &s)
{
    return key.kind == SettingKey::Kind::Text ? (s.*key.text).empty() : key.get(s) == key.fallback;
}

void ResetKey(const SettingKey &key, Settings &s)
{
    if (key.kind == SettingKey::Kind::Text)
        (s.*key.text).clear();
    else
        key.set(s, key.fallback);
}

bool IsIpAddress(std::string_view text)
{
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
    while (start <= value.size()) {
        std::size_t comma = value.find(',', start);
        if (comma == std::string_view::npos)
            comma = value.size();
        std::string_view entry = value.substr(start, comma - start);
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
