#include "settings/setting_keys.h"

#include <charconv>

namespace velmaro {

namespace {

constexpr SettingKey numberKey(const char *name, int Settings::*field, int fallback, int minimum,
                               int maximum, const char *zeroText, const char *meaning)
{
    SettingKey k{name, SettingKey::Kind::Number};
    k.number = field;
    k.fallback = fallback;
    k.minimum = minimum;
    k.maximum = maximum;
    k.zeroText = zeroText;
    k.meaning = meaning;
    return k;
}

SettingKey textKey(const char *name, std::string Settings::*field, const char *meaning)
{
    SettingKey k{name, SettingKey::Kind::Text};
    k.text = field;
    k.meaning = meaning;
    return k;
}

constexpr SettingKey choiceKey(const char *name, int Settings::*field, int fallback,
                               std::array<const char *, 4> choices, const char *meaning)
{
    SettingKey k{name, SettingKey::Kind::Choice};
    k.number = field;
    k.fallback = fallback;
    k.choices = choices;
    k.meaning = meaning;
    return k;
}

const std::array kKeys{
    textKey("device", &Settings::Device,
            "the serial device by path (/dev/ttyUSB0, a stable /dev/serial/by-id/ name, a "
            "pseudo-terminal); empty: the COM list position of the first line"),
    numberKey("baud", &Settings::Baud, 0, 0, 12000000, nullptr,
              "the baud rate, any rate the driver accepts (230400, 460800, 921600, 3000000...); "
              "0: the baud list position of the first line"),
    choiceKey("log_format", &Settings::LogFormat, 0, {"elapsed", "wallclock"},
              "the time of a log line: elapsed, the time since activation; wallclock, the date "
              "and time (ISO 8601, milliseconds)"),
    choiceKey("reopen", &Settings::Reopen, 2, {"0", "1", "auto"},
              "when the serial device vanishes: 1 keeps the network side up and reopens the "
              "device when it returns; 0 ends the session; auto: 1 in the service programs, 0 in "
              "the window"),
    textKey("listen", &Settings::Listen,
            "the address the TCP and UDP server roles listen on: one address of this machine "
            "(127.0.0.1, 192.168.1.10, ::1), or :: for every IPv4 and IPv6 address; empty: every "
            "IPv4 address"),
    numberKey("modbus_timeout_ms", &Settings::ModbusTimeoutMs, 1000, 10, 60000, nullptr,
              "Modbus gateway: how long a request waits for the device's reply before the master "
              "is answered with exception 0B (gateway target device failed to respond)"),
    numberKey("modbus_turnaround_ms", &Settings::ModbusTurnaroundMs, 100, 0, 10000, nullptr,
              "Modbus gateway: the pause after a broadcast (unit 0), which no device answers, "
              "before the next request goes on the line"),
    numberKey("packet_gap_ms", &Settings::PacketGapMs, 0, 0, 10000, "auto",
              "the silence that ends a serial packet; auto: 3.5 characters at the baud rate, plus "
              "the latency timer (+2 ms) of an FTDI adapter or 18 ms for other USB adapters"),
};

int choiceCount(const SettingKey &key)
{
    int n = 0;
    while (n < static_cast<int>(key.choices.size()) && key.choices[static_cast<std::size_t>(n)])
        ++n;
    return n;
}

} // namespace

std::span<const SettingKey> SettingKeys() { return kKeys; }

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
        s.*key.text = std::string(value);
        return std::nullopt;
    case SettingKey::Kind::Choice:
        for (int i = 0; i < choiceCount(key); ++i) {
            if (value == key.choices[static_cast<std::size_t>(i)]) {
                s.*key.number = i;
                return std::nullopt;
            }
        }
        return KeyValueRule(key);
    case SettingKey::Kind::Number:
        break;
    }
    if (key.zeroText && value == key.zeroText) {
        s.*key.number = 0;
        return std::nullopt;
    }
    int n = 0;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
    if (ec != std::errc() || end != value.data() + value.size() || n < key.minimum || n > key.maximum)
        return KeyValueRule(key);
    s.*key.number = n;
    return std::nullopt;
}

namespace {

std::string numberText(const SettingKey &key, int value)
{
    switch (key.kind) {
    case SettingKey::Kind::Choice:
        return value >= 0 && value < choiceCount(key) ? key.choices[static_cast<std::size_t>(value)] : "";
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
    return key.kind == SettingKey::Kind::Text ? s.*key.text : numberText(key, s.*key.number);
}

std::string KeyDefaultText(const SettingKey &key)
{
    return key.kind == SettingKey::Kind::Text ? std::string() : numberText(key, key.fallback);
}

std::string KeyValueRule(const SettingKey &key)
{
    switch (key.kind) {
    case SettingKey::Kind::Text:
        return "one line of text";
    case SettingKey::Kind::Choice: {
        std::string words;
        const int n = choiceCount(key);
        for (int i = 0; i < n; ++i)
            words += std::string(i == 0 ? "" : i + 1 == n ? " or " : ", ") + key.choices[static_cast<std::size_t>(i)];
        return words;
    }
    case SettingKey::Kind::Number:
        break;
    }
    return (key.zeroText ? std::string(key.zeroText) + " or " : std::string()) + "a whole number from "
        + std::to_string(key.minimum) + " to " + std::to_string(key.maximum);
}

bool KeyIsDefault(const SettingKey &key, const Settings &s)
{
    return key.kind == SettingKey::Kind::Text ? (s.*key.text).empty() : s.*key.number == key.fallback;
}

void ResetKey(const SettingKey &key, Settings &s)
{
    if (key.kind == SettingKey::Kind::Text)
        (s.*key.text).clear();
    else
        s.*key.number = key.fallback;
}

} // namespace velmaro
