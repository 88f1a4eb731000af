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
    lineQuiet_.start();
}

void ModbusGateway::start(
    const ModbusFraming &framing, int baud, int responseTimeoutMs, int turnaroundMs)
{
    reset();
    framing_ = &framing;
    // 3.5 characters of 11 bits between frames.
    interFrameUs_ = baud > 0 ? static_cast<int>(std::ceil(3.5 * 11 * 1e6 / baud)) : 1000;
    responseTimer_.setInterval(responseTimeoutMs);
    turnaroundMs_ = turnaroundMs;
}

void ModbusGateway::reset()
{
    responseTimer_.stop();
    nextFrameTimer_.stop();
    queue_.clear();
    inFlight_.reset();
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
        Request request {master, frame, framing_->encode(frame), false};
        const auto waiting = std::count_if(queue_.begin(), queue_.end(),
            [master](const Request &r) { return r.master == master; });
        if (static_cast<std::size_t>(waiting) >= kMaxQueuedPerMaster)
            hooks_.answer(
                request, ModbusExceptionFrame(frame, kExceptionServerBusy), Hooks::Answer::Busy);
        else
            queue_.push_back(std::move(request));
    }
    if (takingGone_)
        return; // the master left meanwhile
    putNextOnLine();
}

void ModbusGateway::masterGone(Master master)
{
    if (master == taking_)
        takingGone_ = true;
    std::erase_if(queue_, [master](const Request &r) { return r.master == master; });
    if (inFlight_ && inFlight_->master == master)
        inFlight_->masterGone = true;
}

void ModbusGateway::putNextOnLine()
{
    if (inFlight_ || nextFrameTimer_.isActive() || queue_.empty())
        return;
    // At least 3.5 character times of silence between two frames on the line.
    const qint64 quietUs = lineQuiet_.nsecsElapsed() / 1000;
    if (quietUs < interFrameUs_) {
        nextFrameTimer_.start(interFrameUs_ - quietUs);
        return;
    }
    inFlight_ = std::move(queue_.front());
    queue_.pop_front();
    ++transactions_;
    hooks_.putOnLine(*inFlight_);
    if (inFlight_ && inFlight_->frame.size() > 6 && inFlight_->frame[6] == '\0') {
        // A broadcast: no device answers it. The next request waits the turnaround delay.
        inFlight_.reset();
        lineQuiet_.restart();
        nextFrameTimer_.start(qint64 {turnaroundMs_} * 1000);
        return;
    }
    if (inFlight_)
        responseTimer_.start();
}

void ModbusGateway::takeReply(const std::string &packet)
{
    lineQuiet_.restart();
    if (!inFlight_) {
        hooks_.discard(false);
        return;
    }
    const std::string tcp
        = framing_->decode(packet, std::string_view(inFlight_->frame).substr(0, 2));
    if (tcp.empty() || !AnswersRequest(inFlight_->frame, std::string_view(tcp).substr(6))) {
        hooks_.discard(true); // the request in flight goes on waiting
        return;
    }
    responseTimer_.stop();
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
    lineQuiet_.restart();
    emit replyTimedOut();
    if (!done.masterGone)
        hooks_.answer(done, ModbusExceptionFrame(done.frame, kExceptionNoResponse),
            Hooks::Answer::NoResponse);
    putNextOnLine();
}

} // namespace velmaro
