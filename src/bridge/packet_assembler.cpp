// SPDX-License-Identifier: MIT
#include "bridge/packet_assembler.h"

#include "bridge/framing/modbus.h"

#include <utility>

namespace velmaro {

PacketAssembler::PacketAssembler(PacketHandler handOn, QObject *parent)
    : QObject(parent)
    , handler_(std::move(handOn))
{
    connect(&TimerNoData, &MicrosecondTimer::timeout, this, &PacketAssembler::TimerNoData_Timer);
}

void PacketAssembler::start(Session session)
{
    stop();
    session_ = std::move(session);
    TimerNoData.setInterval(session_.gapUs);
}

void PacketAssembler::stop()
{
    ++sessionCount_;
    TimerNoData.stop();
    ComReceiveBuffer.clear();
}

std::string PacketAssembler::discard()
{
    ++sessionCount_;
    TimerNoData.stop();
    return std::exchange(ComReceiveBuffer, std::string());
}

void PacketAssembler::flush(std::string_view lastBytes)
{
    TimerNoData.stop();
    std::string packet = std::exchange(ComReceiveBuffer, std::string());
    packet += lastBytes;
    if (!packet.empty())
        handler_(packet, 0);
}

void PacketAssembler::TimerNoData_Timer()
{
    TimerNoData.stop();
    const std::string packet = std::exchange(ComReceiveBuffer, std::string());
    if (!packet.empty())
        handler_(packet, 0);
}

void PacketAssembler::handOnFront(std::size_t n, std::size_t logPieceBytes)
{
    std::string packet = ComReceiveBuffer.substr(0, n);
    ComReceiveBuffer.erase(0, n);
    handler_(packet, logPieceBytes);
}

void PacketAssembler::take(std::string_view bytes)
{
    // Each packet leaves the buffer before it is handed on, and what is left is read again after
    // each: the handler may end the session (stop: the rest is dropped) or the device may be gone
    // (flush: the rest goes at once), and nothing of this read may follow either.
    ComReceiveBuffer += bytes;
    if (ComReceiveBuffer.empty())
        return;
    if (ComReceiveBuffer.size() >= kMaxPacketBytes) {
        TimerNoData.stop();
        const bool stream = session_.stream && !session_.modbus;
        if (stream && !session_.logged) {
            handOnFront(ComReceiveBuffer.size());
            return;
        }
        // The cut is made from what was gathered, taken out of the buffer: while the pieces go
        // out, the rest is nobody's (a send that ends the session finds nothing left to send),
        // and it comes back only when the session neither stopped nor discarded it meanwhile.
        const std::string gathered = std::exchange(ComReceiveBuffer, std::string());
        const std::uint64_t session = sessionCount_;
        const std::size_t whole = gathered.size() / kMaxPacketBytes * kMaxPacketBytes;
        if (stream) {
            handler_(gathered.substr(0, whole), kMaxPacketBytes);
        } else {
            for (std::size_t at = 0; at < whole && session == sessionCount_; at += kMaxPacketBytes)
                handler_(gathered.substr(at, kMaxPacketBytes), 0);
        }
        if (session != sessionCount_)
            return;
        ComReceiveBuffer.insert(0, gathered, whole);
        if (ComReceiveBuffer.empty())
            return;
    }
    if (const ModbusFraming *modbus = session_.modbus) {
        // Whole replies first, each a packet of its own, also when a late one and the next came
        // in one read.
        while (const std::size_t whole = modbus->leadingReply(ComReceiveBuffer)) {
            TimerNoData.stop();
            handOnFront(whole);
        }
        if (ComReceiveBuffer.empty())
            return;
        switch (modbus->progress(ComReceiveBuffer)) {
        case ReplyProgress::Whole: // taken above
            return;
        case ReplyProgress::Partial:
            if (session_.replyAwaited && session_.replyAwaited()) {
                TimerNoData.stop();
                return;
            }
            break;
        case ReplyProgress::Unknown:
            break;
        }
    }
    TimerNoData.start(); // restarts: the gap counts from the last byte
}

} // namespace velmaro
