// SPDX-License-Identifier: MIT
// CRC-16/MODBUS: the table-driven routine the gateway uses against the bitwise register update,
// on frame-sized and large inputs.
#include "codecs/checksums.h"

#include <benchmark/benchmark.h>

#include <random>

namespace {

std::string randomBytes(std::size_t n)
{
    // The fixed seed gives each benchmark the same bytes for a given size. Each byte is the low 8
    // bits of one draw.
    std::mt19937 rng(7);
    std::string s(n, '\0');
    for (auto &c : s)
        c = static_cast<char>(rng());
    return s;
}

void TableCrc(benchmark::State &state)
{
    const std::string data = randomBytes(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(velmaro::Crc16Modbus(data));
    // Reporting bytes turns the timings into a throughput figure per size.
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BitwiseCrc(benchmark::State &state)
{
    const std::string data = randomBytes(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        // 0xFFFF is the CRC-16/MODBUS starting value. The register is updated one byte at a time,
        // with no table.
        std::uint16_t crc = 0xFFFF;
        for (unsigned char b : data)
            velmaro::UpdateCRC(crc, b);
        benchmark::DoNotOptimize(crc);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void CalcCrcText(benchmark::State &state)
{
    const std::string data = randomBytes(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(velmaro::CalcCRC(data));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

} // namespace

BENCHMARK(TableCrc)->Arg(8)->Arg(256)->Arg(65536);
BENCHMARK(BitwiseCrc)->Arg(8)->Arg(256)->Arg(65536);
// The last routine is measured only at frame sizes, with no 65536-byte case.
BENCHMARK(CalcCrcText)->Arg(8)->Arg(256);
