// SPDX-License-Identifier: MIT
// Serial replies to Modbus TCP frames, both variants, and the early frame end.
#include "bridge/framing/modbus.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string packet(reinterpret_cast<const char *>(data), size);
    const std::string tid("\x12\x34", 2);
    for (bool rtu : {true, false}) {
        const std::string frame = velmaro::ModbusFramingFor(rtu).decode(packet, tid);
        if (!frame.empty()) {
            const std::size_t length = (static_cast<unsigned char>(frame[4]) << 8)
                | static_cast<unsigned char>(frame[5]);
            if (frame.size() < 6 || frame.substr(0, 2) != tid || length != frame.size() - 6)
                std::abort();
        }
        // A reply complete by its own length is one the converter takes.
        if (rtu && (velmaro::kModbusRtu.progress(packet) == velmaro::ReplyProgress::Whole)
            && frame.empty())
            std::abort();
    }
    return 0;
}
