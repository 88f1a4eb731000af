// SPDX-License-Identifier: MIT
// Modbus TCP requests to serial frames: any block converts without a crash, and an RTU frame
// always carries a CRC that checks.
#include "bridge/framing/modbus.h"
#include "codecs/checksums.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string block(reinterpret_cast<const char *>(data), size);
    if (!velmaro::IsModbusTcpRequest(block))
        return 0;
    const std::string tid = block.substr(0, 2);
    const std::string rtu = velmaro::kModbusRtu.encode(block);
    if (rtu.size() < 2 || velmaro::Crc16Modbus(rtu) != 0)
        std::abort();
    const std::string ascii = velmaro::kModbusAscii.encode(block);
    if (ascii.front() != ':' || ascii.substr(ascii.size() - 2) != "\r\n")
        std::abort();
    // A reply built from the frame's body converts back with the same transaction identifier.
    const std::string reply = velmaro::kModbusRtu.decode(rtu, tid);
    if (rtu.size() >= 5 && reply.substr(0, 2) != tid)
        std::abort();
    return 0;
}
