// SPDX-License-Identifier: MIT
#pragma once

// The Modbus gateway's transactions. Several masters share one serial bus: each master's
// requests are taken off its stream, checked, queued, and put on the line one at a time, the
// masters taking turns; a reply counts only when it answers the request in flight, and goes to
// the master that asked, with its transaction identifier. A device that stays silent is answered
// for with exception 0x0B once the response time-out has passed.
//
// Times are measured on the wire: the response time-out counts from the moment the request's
// last character has left (its wire time from the baud rate and the character size), and starts
// again while reply characters keep arriving, up to the wire time of the longest reply the
// request allows. After a time-out the line must have been quiet for the packet gap plus the
// turnaround delay before the next request goes; what comes meanwhile is discarded. A reply with
// the unit and the function (or its exception) of the request in flight is the device's answer
// and goes to the master even when its size does not fit the request, unless it fits the request
// that timed out just before (a late reply). On a line with a wire, a reply whose first character
// came before the request had left the wire is never that request's reply: on a half-duplex bus
// nobody answers a request still being sent, so those characters are something else (a late
// reply, the line's echo of the request, noise) and go, with whatever they run into.
//
// The gateway decides; the bridge does the I/O through the hooks below (and logs).
//
//   queue  --(line free, gap kept)-->  in flight  --(its reply)-->  answered, next
//                                           |--(time-out)-->  exception 0x0B, next
//                                           |--(broadcast: no reply)--> turnaround, next

#include "bridge/framing/modbus.h"
#include "bridge/serial/microsecond_timer.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace velmaro {

class ModbusGateway : public QObject
{
    Q_OBJECT
public:
    // Who asked: a client slot of the TCP server, a sender (address and port) of the UDP server,
    // -1 for the connection of the client roles.
    using Master = std::int64_t;

    struct Request
    {
        Master master = 0;
        std::string frame; // as the master sent it: MBAP header, unit, PDU
        std::string serialFrame; // RTU or ASCII, as it goes on the line
        bool masterGone = false; // its master left while it was in flight: the reply is dropped
    };

    struct Hooks
    {
        // Puts the request's serial frame on the line.
        std::function<void(const Request &)> putOnLine;
        // Sends a Modbus TCP frame to the master that asked: the device's reply, or an exception
        // the gateway makes up.
        enum class Answer { Reply, NoResponse, Busy };
        std::function<void(const Request &, const std::string &frame, Answer)> answer;
        // The packet just taken was a reply nobody asked for, one that does not answer the
        // request in flight, or one that began while that request was still on the wire.
        enum class Discard { NoRequest, NotTheReply, BeganOnTheWire };
        std::function<void(Discard)> discard;
        // The master broke the Modbus TCP framing: its connection is to be closed.
        std::function<void(Master, const std::string &stream)> protocolError;
    };

    // Requests one master may have waiting; a request beyond that is answered with exception
    // 0x06 (server busy) at once.
    static constexpr std::size_t kMaxQueuedPerMaster = 32;

    explicit ModbusGateway(Hooks hooks, QObject *parent = nullptr);

    // The line and the times of a session.
    struct Line
    {
        int baud = 9600;
        int bitsPerCharacter = 10; // start, data, parity and stop bits
        std::int64_t packetGapUs = 1000; // the receive path's
        int responseTimeoutMs = 1000;
        int turnaroundMs = 100;
        // The characters cross a wire at the baud rate (a UART the system knows, a USB serial
        // adapter): a request has left it only its wire time after it was written. A
        // pseudo-terminal has no wire of its own: the far end has the request as soon as it is
        // written, and a device there may answer at once; so nothing that arrives is taken for
        // early there, nor on a line nothing tells more of. (The response time-out still counts
        // from the computed departure: waiting a wire time too long is harmless.)
        bool wire = true;
    };
    // A session starts: the serial framing and the line.
    void start(const ModbusFraming &framing, const Line &line);
    // The session ends: everything queued or in flight is dropped.
    void reset();

    // Bytes from a master's stream (a datagram in the UDP roles). The unfinished frame waits in
    // `stream`, which the master's connection owns.
    void takeRequestBytes(Master master, std::string &stream, std::string_view bytes);
    // A datagram (the UDP roles): one whole Modbus TCP frame, queued as a request; false, and
    // nothing taken, when it is anything else. Nothing carries over from one datagram to the next.
    bool takeDatagram(Master master, std::string_view datagram);
    // The master left: its queued requests go; a reply to its request in flight is dropped.
    // Harmless for a master that has left already.
    void masterGone(Master master);
    // Characters arrived from the serial line; told before the receive path takes them.
    void lineCharacters(std::size_t count);
    // A packet from the serial line, ended by the receive path.
    void takeReply(const std::string &packet);

    // A reply is awaited: the receive path lets a partial reply wait for the rest (up to the
    // response time-out) instead of ending it at the inter-character gap.
    bool awaitingReply() const { return inFlight_.has_value(); }
    // The master has requests waiting or in flight.
    bool busy(Master master) const
    {
        return waiting_.contains(master)
            || (inFlight_ && inFlight_->master == master && !inFlight_->masterGone);
    }
    std::size_t queued() const { return queued_; }

    // Counters since the program started.
    std::uint64_t transactions() const { return transactions_; }
    std::uint64_t timeouts() const { return timeouts_; }
    // Exception replies from the device (time-outs are counted apart).
    std::uint64_t exceptions() const { return exceptions_; }

signals:
    // The response time-out passed: what the receive path gathered of a reply is void.
    void replyTimedOut();

private:
    // Queues a whole request frame, or answers it with exception 0x06 when the master has too
    // many waiting.
    void queue(Master master, const std::string &frame);
    void putNextOnLine();
    void responseTimeout();
    std::int64_t nowNs() const { return clock_.nsecsElapsed(); }
    std::int64_t wireNs(std::size_t characters) const
    {
        return static_cast<std::int64_t>(characters) * characterNs_;
    }
    // The response time-out runs out at the deadline, or at the latest the request allows.
    void armResponseTimer(std::int64_t deadlineNs);

    Hooks hooks_;
    const ModbusFraming *framing_ = &kModbusRtu;
    std::int64_t interFrameNs_ = 1000000;
    std::int64_t characterNs_ = 1000000; // one character's wire time
    std::int64_t quietNs_ = 101000000; // the silence a time-out asks for: packet gap, turnaround
    std::int64_t responseTimeoutNs_ = 1000000000;
    std::int64_t turnaroundNs_ = 100000000;
    Master taking_ = 0; // whose bytes takeRequestBytes works on
    bool takingGone_ = false; // that master left meanwhile
    // Masters take turns: each master's requests wait in its own queue, and the masters with
    // requests waiting in the order of their turns. A master with requests waiting is served
    // after at most one request of every other master.
    std::map<Master, std::deque<Request>> waiting_;
    std::deque<Master> turns_;
    std::size_t queued_ = 0;
    std::optional<Request> inFlight_;
    QTimer responseTimer_;
    MicrosecondTimer
        nextFrameTimer_; // the gap between frames, and the turnaround after a broadcast
    QElapsedTimer clock_;
    std::int64_t lineBusyUntilNs_ = 0; // the line last carried a character then (or will)
    bool quietAfterTimeout_ = false; // the next request waits for quietNs_ of silence
    std::int64_t departureNs_ = 0; // the last character of the request in flight leaves then
    std::int64_t latestDeadlineNs_ = 0; // the response time-out at the latest
    bool wire_ = true; // Line::wire
    // Characters that came while the request in flight was still on the wire and that no packet
    // has taken yet: packets are taken in the order their characters came, so a packet taken
    // while there are any began before the request had left.
    std::size_t earlyCharacters_ = 0;
    // A late reply is possible: the request before the one in flight timed out; its frame.
    std::string timedOut_;
    std::uint64_t transactions_ = 0;
    std::uint64_t timeouts_ = 0;
    std::uint64_t exceptions_ = 0;
};

} // namespace velmaro
