// SPDX-License-Identifier: MIT
// The Telnet reader of the RFC 2217 server, on any byte stream: no crash, bounded
// subnegotiations, and data that was escaped comes back whole however the stream is cut.
#include "bridge/framing/telnet.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

using namespace velmaro::telnet;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string bytes(reinterpret_cast<const char *>(data), size);

    // Any stream, fed in pieces whose sizes the input's first byte sets.
    const std::size_t piece = size ? 1 + static_cast<unsigned char>(bytes[0]) % 7 : 1;
    Reader reader;
    std::string out;
    std::vector<Event> events;
    for (std::size_t at = 0; at < bytes.size(); at += piece)
        reader.feed(std::string_view(bytes).substr(at, piece), out, events);
    if (out.size() > bytes.size())
        std::abort();
    for (const Event &e : events) {
        if (const auto *sub = std::get_if<Subnegotiation>(&e);
            sub && sub->payload.size() > Reader::kMaxSubnegotiation)
            std::abort();
    }

    // The same bytes as data: escaped, read back byte by byte, unchanged and without events.
    Reader again;
    std::string back;
    std::vector<Event> none;
    for (const char c : Escape(bytes))
        again.feed(std::string_view(&c, 1), back, none);
    if (back != bytes || !none.empty())
        std::abort();
    return 0;
}
