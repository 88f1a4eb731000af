#include "settings/setting_keys.h"

#include <array>

namespace velmaro {

namespace {

constexpr std::array kKeys{
    SettingKey{"modbus_timeout_ms", &Settings::ModbusTimeoutMs, 1000, 10, 60000, nullptr,
               "Modbus gateway: how long a request waits for the device's reply before the "
               "master is answered with exception 0B (gateway target device failed to respond)"},
    SettingKey{"modbus_turnaround_ms", &Settings::ModbusTurnaroundMs, 100, 0, 10000, nullptr,
               "Modbus gateway: the pause after a broadcast (unit 0), which no device answers, "
               "before the next request goes on the line"},
    SettingKey{"packet_gap_ms", &Settings::PacketGapMs, 0, 0, 10000, "auto",
               "the silence that ends a serial packet; auto: 3.5 characters at the baud rate, "
               "plus the latency timer (+2 ms) of an FTDI adapter or 18 ms for other USB "
               "adapters"},
};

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

} // namespace velmaro
