// SPDX-License-Identifier: MIT
#pragma once

// The serial receive path: the bytes the serial port delivers are gathered in ComReceiveBuffer
// and handed on as packets. A packet ends
//  - at the packet gap (TimerNoData): no byte for that long after the last one;
//  - at kMaxPacketBytes: a device that never pauses is still forwarded;
//  - with the Modbus gateway, as soon as a reply is whole; a reply that is partly there while
//    the gateway awaits one is not ended at the gap (the response time-out ends it).
//
// The assembler knows nothing of sockets, the log or the settings: the owner configures it per
// session and sends and logs the packets it is handed.

#include "bridge/serial/microsecond_timer.h"

#include <QObject>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace velmaro {

struct ModbusFraming;

class PacketAssembler : public QObject
{
    Q_OBJECT
public:
    // The size cut: no packet is longer (but see Session::stream).
    static constexpr std::size_t kMaxPacketBytes = 1024;

    // A packet for the owner to forward. logPieceBytes is 0 for a single packet; otherwise the
    // packet is that many whole cut packets sent at once, each with its own log line.
    using PacketHandler = std::function<void(const std::string &packet, std::size_t logPieceBytes)>;

    struct Session
    {
        std::int64_t gapUs = 1000; // the packet gap, microseconds (packet_gap.h)
        // The packets go out on a TCP stream, which shows no packet ends: the cut packets of one
        // read go out in one send. Datagrams are one packet each.
        bool stream = false;
        // Each packet has its own log line (Debugging mode): on a stream, only whole cut packets
        // go out together and the rest waits; without a log, all that came goes in one send.
        bool logged = false;
        // The Modbus gateway's serial framing, or none. With it every packet is a reply (one per
        // send, whatever `stream` says) and each whole reply is a packet of its own.
        const ModbusFraming *modbus = nullptr;
        // With modbus: true while a request waits for its reply. Asked after the whole replies
        // of a read were handed on (a reply taken may have ended the wait).
        std::function<bool()> replyAwaited;
    };

    explicit PacketAssembler(PacketHandler handOn, QObject *parent = nullptr);

    // A session starts: nothing gathered, the new configuration.
    void start(Session session);
    // The operating mode changed during the session.
    void setLogged(bool logged) { session_.logged = logged; }
    // The line's rate changed during the session: the next gap is the new one.
    void setGapUs(std::int64_t gapUs)
    {
        session_.gapUs = gapUs;
        TimerNoData.setInterval(gapUs);
    }
    // The session ends: what is gathered is dropped, the gap no longer runs.
    void stop();

    // Bytes read from the serial port; what makes packets now is handed on before this returns.
    // The handler may stop or flush the assembler: the rest of the read is then dropped or goes
    // with the flush, and nothing of it comes afterwards.
    void take(std::string_view bytes);
    // Everything gathered, and then lastBytes, handed on at once as one packet (when not empty):
    // the session ends or the device went away.
    void flush(std::string_view lastBytes = {});
    // Everything gathered is dropped and returned (a reply void at its time-out).
    std::string discard();

    std::int64_t gapUs() const { return TimerNoData.interval(); }
    std::size_t gathered() const { return ComReceiveBuffer.size(); }

private:
    void TimerNoData_Timer();
    // Takes the first n bytes off the buffer and hands them on as a packet.
    void handOnFront(std::size_t n, std::size_t logPieceBytes = 0);

    PacketHandler handler_;
    Session session_;
    MicrosecondTimer TimerNoData; // one-shot, the packet gap: end of a serial packet
    std::string ComReceiveBuffer;
    // Counts stops and discards: a cut whose handler stopped or discarded the session keeps
    // nothing of its read.
    std::uint64_t sessionCount_ = 0;
};

} // namespace velmaro
