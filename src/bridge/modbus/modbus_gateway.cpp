// SPDX-License-Identifier: MIT
#include "bridge/modbus/modbus_gateway.h"

#include "bridge/framing/modbus.h"

#include <algorithm>
#include <cmath>

namespace velmaro {

ModbusGateway::ModbusGateway(Hooks hooks, QObject *parent)
    : QObject(parent)
    , hooks_(std::move(hooks))
{
    responseTimer_.setSingleShot(true);
    responseTimer_.setTimerType(Qt::PreciseTimer);
    connect(&responseTimer_, &QTimer::timeout, this, &ModbusGateway::responseTimeout);
    connect(&nextFrameTimer_, &MicrosecondTimer::timeout, this, &ModbusGateway::putNextOnLine);
    clock_.start();
}

void ModbusGateway::start(const ModbusFraming &framing, const Line &line)
{
    reset();
    framing_ = &framing;
    const double baud = line.baud > 0 ? line.baud : 9600;
    // 3.5 of the line's characters between frames (start, data, parity and stop bits: 10 for
    // 8N1, 11 for the 8E1 and 8N2 of the Modbus standard).
    characterNs_ = static_cast<std::int64_t>(std::ceil(line.bitsPerCharacter * 1e9 / baud));
    interFrameNs_ = line.baud > 0
        ? static_cast<std::int64_t>(std::ceil(3.5 * line.bitsPerCharacter * 1e9 / baud))
        : 1000000;
    responseTimeoutNs_ = std::int64_t {line.responseTimeoutMs} * 1000000;
    turnaroundNs_ = std::int64_t {line.turnaroundMs} * 1000000;
    quietNs_ = line.packetGapUs * 1000 + turnaroundNs_;
    wire_ = line.wire;
}

void ModbusGateway::reset()
{
    responseTimer_.stop();
    nextFrameTimer_.stop();
    waiting_.clear();
    turns_.clear();
    queued_ = 0;
    inFlight_.reset();
    quietAfterTimeout_ = false;
    timedOut_.clear();
    earlyCharacters_ = 0;
}

void ModbusGateway::takeRequestBytes(Master master, std::string &stream, std::string_view bytes)
{
    stream += bytes;
    taking_ = master;
    takingGone_ = false;
    std::string frame;
    while (!takingGone_) { // an answer below may close the master
        const TcpFrameTake take = TakeModbusTcpFrame(stream, frame);
        if (take == TcpFrameTake::NeedMore)
            break;
        if (take == TcpFrameTake::Invalid) {
            const std::string rest = std::exchange(stream, std::string());
            masterGone(master);
            hooks_.protocolError(master, rest);
            return;
        }
        queue(master, frame);
    }
    if (takingGone_)
        return; // the master left meanwhile
    putNextOnLine();
}

bool ModbusGateway::takeDatagram(Master master, std::string_view datagram)
{
    std::string rest(datagram);
    std::string frame;
    if (TakeModbusTcpFrame(rest, frame) != TcpFrameTake::Frame || !rest.empty())
        return false; // a piece of a frame, more than one, or no frame at all
    queue(master, frame);
    putNextOnLine();
    return true;
}

void ModbusGateway::queue(Master master, const std::string &frame)
{
    Request request {master, frame, framing_->encode(frame), false};
    const auto it = waiting_.find(master);
    if (it != waiting_.end() && it->second.size() >= kMaxQueuedPerMaster) {
        hooks_.answer(
            request, ModbusExceptionFrame(frame, kExceptionServerBusy), Hooks::Answer::Busy);
        return;
    }
    std::deque<Request> &mine = waiting_[master];
    if (mine.empty())
        turns_.push_back(master);
    mine.push_back(std::move(request));
    ++queued_;
}

void ModbusGateway::masterGone(Master master)
{
    if (master == taking_)
        takingGone_ = true;
    if (const auto it = waiting_.find(master); it != waiting_.end()) {
        queued_ -= it->second.size();
        waiting_.erase(it);
    }
    std::erase(turns_, master);
    if (inFlight_ && inFlight_->master == master)
        inFlight_->masterGone = true;
}

void ModbusGateway::putNextOnLine()
{
    if (inFlight_ || nextFrameTimer_.isActive() || queued_ == 0)
        return;
    // Silence on the line before a frame: 3.5 characters, or after a time-out the packet gap
    // plus the turnaround delay (the device may still be answering).
    const std::int64_t wantNs = quietAfterTimeout_ ? quietNs_ : interFrameNs_;
    const std::int64_t quietNs = nowNs() - lineBusyUntilNs_;
    if (quietNs < wantNs) {
        nextFrameTimer_.start((wantNs - quietNs + 999) / 1000);
        return;
    }
    quietAfterTimeout_ = false;
    // The master whose turn it is; it goes to the back of the turns while it has more waiting.
    const Master master = turns_.front();
    turns_.pop_front();
    std::deque<Request> &mine = waiting_[master];
    inFlight_ = std::move(mine.front());
    mine.pop_front();
    --queued_;
    if (mine.empty())
        waiting_.erase(master);
    else
        turns_.push_back(master);
    ++transactions_;
    earlyCharacters_ = 0; // what the line brought before is dropped as the request goes
    hooks_.putOnLine(*inFlight_);
    if (!inFlight_)
        return;
    const std::int64_t now = nowNs();
    departureNs_ = now + wireNs(inFlight_->serialFrame.size());
    lineBusyUntilNs_ = departureNs_;
    if (inFlight_->frame.size() > 6 && inFlight_->frame[6] == '\0') {
        // A broadcast: no device answers it. The next request waits the turnaround delay after
        // it has left the wire.
        inFlight_.reset();
        nextFrameTimer_.start((departureNs_ - now + turnaroundNs_) / 1000);
        return;
    }
    const std::size_t longestReply = LongestRtuReply(inFlight_->frame);
    const std::size_t longestCharacters
        = framing_ == &kModbusAscii ? 2 * longestReply + 1 : longestReply;
    latestDeadlineNs_ = departureNs_ + responseTimeoutNs_ + wireNs(longestCharacters);
    armResponseTimer(departureNs_ + responseTimeoutNs_);
}

void ModbusGateway::armResponseTimer(std::int64_t deadlineNs)
{
    const std::int64_t leftNs = std::min(deadlineNs, latestDeadlineNs_) - nowNs();
    responseTimer_.start(static_cast<int>(std::max<std::int64_t>(0, (leftNs + 999999) / 1000000)));
}

void ModbusGateway::lineCharacters(std::size_t count)
{
    if (count == 0)
        return;
    const std::int64_t now = nowNs();
    lineBusyUntilNs_ = std::max(lineBusyUntilNs_, now);
    if (!inFlight_) {
        // The quiet after a time-out starts again with each character.
        if (quietAfterTimeout_ && nextFrameTimer_.isActive()) {
            nextFrameTimer_.stop();
            nextFrameTimer_.start(quietNs_ / 1000);
        }
        return;
    }
    if (now < departureNs_) {
        // The request is still on the wire: no reply has begun.
        if (wire_)
            earlyCharacters_ += count;
        return;
    }
    if (responseTimer_.isActive())
        armResponseTimer(now + responseTimeoutNs_); // the reply is arriving
}

void ModbusGateway::takeReply(const std::string &packet)
{
    lineBusyUntilNs_ = std::max(lineBusyUntilNs_, nowNs());
    const bool early = earlyCharacters_ > 0;
    earlyCharacters_ -= std::min(earlyCharacters_, packet.size());
    if (!inFlight_) {
        hooks_.discard(Hooks::Discard::NoRequest);
        return;
    }
    if (early) {
        hooks_.discard(Hooks::Discard::BeganOnTheWire); // the request in flight goes on waiting
        return;
    }
    const std::string tcp
        = framing_->decode(packet, std::string_view(inFlight_->frame).substr(0, 2));
    const std::string_view body = tcp.size() > 6 ? std::string_view(tcp).substr(6) : "";
    // The device's answer: the reply the request asks for, or one of its unit and function of
    // another size (the master judges it), unless that is the late reply of a request that
    // timed out.
    const bool answers = !tcp.empty()
        && (AnswersRequest(inFlight_->frame, body)
            || (SameUnitAndFunction(inFlight_->frame, body)
                && !(!timedOut_.empty() && AnswersRequest(timedOut_, body))));
    if (!answers) {
        hooks_.discard(Hooks::Discard::NotTheReply); // the request in flight goes on waiting
        return;
    }
    responseTimer_.stop();
    timedOut_.clear();
    const Request done = std::move(*inFlight_);
    inFlight_.reset();
    if (tcp.size() > 7 && (static_cast<unsigned char>(tcp[7]) & 0x80))
        ++exceptions_;
    if (!done.masterGone)
        hooks_.answer(done, tcp, Hooks::Answer::Reply);
    putNextOnLine();
}

void ModbusGateway::responseTimeout()
{
    if (!inFlight_)
        return;
    const Request done = std::move(*inFlight_);
    inFlight_.reset();
    ++timeouts_;
    timedOut_ = done.frame;
    quietAfterTimeout_ = true;
    earlyCharacters_ = 0; // what the receive path gathered is void
    lineBusyUntilNs_ = std::max(lineBusyUntilNs_, nowNs());
    emit replyTimedOut();
    if (!done.masterGone)
        hooks_.answer(done, ModbusExceptionFrame(done.frame, kExceptionNoResponse),
            Hooks::Answer::NoResponse);
    putNextOnLine();
}

} // namespace velmaro
