// SPDX-License-Identifier: MIT
#pragma once

// A Modbus device on the far end of a pseudo-terminal that behaves as if a wire of the given
// baud rate (10 bits a character) lay between: a request has arrived only once its last
// character's wire time has passed since its first byte came, and the reply comes out at the
// wire's pace, a few characters each millisecond, each once it has crossed the wire. Bytes that
// come while the device still receives a request's wire time or sends its reply are a collision on
// the half-duplex bus.
//
// Unit kSlaveId, RTU or ASCII; 250 holding registers, register i holding 1000 + i. It answers
// "read holding registers" (3), "write single register" (6) and "write multiple registers"
// (16), and anything else with exception 1.

#include "codecs/checksums.h"
#include "codecs/notations.h"
#include "support/modbus_slaves.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include <poll.h>
#include <unistd.h>

namespace velmaro {

struct WireManners
{
    int firstReplyDelayMs = 0; // the first reply starts this late after its request
    int shortBy = 0; // a read's reply carries this many registers fewer than asked
};

class WireDevice
{
public:
    using Clock = std::chrono::steady_clock;
    using Manners = WireManners;
    WireDevice(int fd, bool rtu, int baud, Manners manners = {})
        : fd_(fd)
        , rtu_(rtu)
        , character_(std::chrono::nanoseconds(10'000'000'000LL / baud))
        , manners_(manners)
    {
        for (std::size_t i = 0; i < registers.size(); ++i)
            registers[i] = static_cast<std::uint16_t>(1000 + i);
        thread_ = std::thread([this] { run(); });
    }
    ~WireDevice()
    {
        stop_ = true;
        thread_.join();
    }
    std::array<std::atomic<std::uint16_t>, 250> registers;
    std::atomic<int> answered {0};
    std::atomic<int> collisions {0};
    // Requests that began less than 3.5 characters after the reply before them had ended: the
    // silence between frames was too short.
    std::atomic<int> tooSoon {0};

private:
    void run()
    {
        std::string frame;
        Clock::time_point first;
        while (!stop_) {
            pollfd p {fd_, POLLIN, 0};
            // On a pseudo-terminal a frame comes at once: 2 ms of silence end it (RTU).
            const int ready = ::poll(&p, 1, frame.empty() ? 50 : 2);
            if (ready > 0) {
                char buf[1024];
                const ssize_t n = ::read(fd_, buf, sizeof buf);
                if (n <= 0)
                    continue;
                if (frame.empty()) {
                    first = Clock::now();
                    if (first - lastReplyEnd_ < character_ * 7 / 2)
                        ++tooSoon;
                }
                frame.append(buf, static_cast<std::size_t>(n));
                if (rtu_ || frame.find("\r\n") == std::string::npos)
                    continue;
            }
            if (frame.empty() || (!rtu_ && frame.find("\r\n") == std::string::npos))
                continue;
            // The request's last character arrives after its wire time; bytes meanwhile are
            // another frame on the same wire.
            busyUntil(first + wire(frame.size()));
            const std::string request = std::exchange(frame, std::string());
            const std::string reply = answer(rtu_ ? request : fromAscii(request));
            if (reply.empty())
                continue;
            const auto delay = answered == 0 ? std::chrono::milliseconds(manners_.firstReplyDelayMs)
                                             : std::chrono::milliseconds(0);
            busyUntil(Clock::now() + std::max<Clock::duration>(delay, wire(4))); // turnaround
            ++answered;
            send(rtu_ ? reply : toAscii(reply));
        }
    }
    Clock::duration wire(std::size_t characters) const
    {
        return character_ * static_cast<long>(characters);
    }
    // Waits until then; what arrives meanwhile collides.
    void busyUntil(Clock::time_point until)
    {
        while (!stop_ && Clock::now() < until) {
            pollfd p {fd_, POLLIN, 0};
            const auto left
                = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
            if (::poll(&p, 1, static_cast<int>(std::max<long>(1, left.count()))) > 0) {
                char buf[1024];
                if (::read(fd_, buf, sizeof buf) > 0)
                    ++collisions;
            }
        }
    }
    // The reply at the wire's pace: a character is there once it has crossed the wire, so each
    // piece goes once its own wire time has passed, never before (a piece handed over at the
    // start of its wire time let the gateway see the reply whole, and send the next request,
    // while this device still counted itself sending: a collision of the fixture's making).
    void send(const std::string &bytes)
    {
        const auto start = Clock::now();
        const std::size_t piece = std::max<std::size_t>(
            1, static_cast<std::size_t>(std::chrono::milliseconds(1) / character_));
        for (std::size_t at = 0; at < bytes.size() && !stop_; at += piece) {
            const std::string part = bytes.substr(at, piece);
            busyUntil(start + wire(at + part.size()));
            lastReplyEnd_ = Clock::now(); // no one has the piece before it is written
            [[maybe_unused]] auto w = ::write(fd_, part.data(), part.size());
        }
    }
    static std::string fromAscii(const std::string &frame)
    {
        std::string bytes;
        const std::size_t colon = frame.find(':');
        for (std::size_t i = colon + 1;
             colon != std::string::npos && i + 1 < frame.size() && frame[i] != '\r'; i += 2) {
            const int high = HexDigitValue(frame[i]), low = HexDigitValue(frame[i + 1]);
            if (high < 0 || low < 0)
                return {};
            bytes += static_cast<char>(high * 16 + low);
        }
        if (bytes.size() < 3)
            return {};
        const std::string body = bytes.substr(0, bytes.size() - 1);
        if (AscStr_2_HexPacked(std::string(1, bytes.back())) != CalcLRC(body))
            return {};
        const std::uint16_t crc = Crc16Modbus(body); // the answer takes RTU frames
        return body + static_cast<char>(crc & 0xFF) + static_cast<char>(crc >> 8);
    }
    static std::string toAscii(const std::string &rtu)
    {
        const std::string body = rtu.substr(0, rtu.size() - 2);
        return ":" + AscStr_2_HexPacked(body) + CalcLRC(body) + "\r\n";
    }
    // The RTU reply to an RTU request, or nothing.
    std::string answer(const std::string &frame)
    {
        if (frame.size() < 4 || Crc16Modbus(frame) != 0) {
            ++collisions; // a broken frame: two frames ran into each other
            return {};
        }
        if (static_cast<unsigned char>(frame[0]) != kSlaveId)
            return {};
        auto u16 = [&](std::size_t i) {
            return (static_cast<unsigned char>(frame[i]) << 8)
                | static_cast<unsigned char>(frame[i + 1]);
        };
        std::string reply(1, frame[0]);
        const auto fc = static_cast<unsigned char>(frame[1]);
        const auto fits = [&](int start, int count) {
            return start >= 0 && count >= 1 && start + count <= int(registers.size());
        };
        if (fc == 3 && frame.size() == 8 && fits(u16(2), u16(4))) {
            const int start = u16(2), count = u16(4) - manners_.shortBy;
            reply += '\x03';
            reply += static_cast<char>(count * 2);
            for (int i = 0; i < count; ++i) {
                reply += static_cast<char>(registers[start + i] >> 8);
                reply += static_cast<char>(registers[start + i] & 0xFF);
            }
        } else if (fc == 6 && frame.size() == 8 && fits(u16(2), 1)) {
            registers[u16(2)] = static_cast<std::uint16_t>(u16(4));
            reply = frame.substr(0, 6);
        } else if (fc == 16 && frame.size() >= 9 && fits(u16(2), u16(4))
            && frame.size() == 9 + 2 * std::size_t(u16(4))) {
            for (int i = 0; i < u16(4); ++i)
                registers[u16(2) + i] = static_cast<std::uint16_t>(u16(7 + 2 * i));
            reply = frame.substr(0, 6);
        } else {
            reply += static_cast<char>(fc | 0x80);
            reply += '\x01';
        }
        const std::uint16_t crc = Crc16Modbus(reply);
        return reply + static_cast<char>(crc & 0xFF) + static_cast<char>(crc >> 8);
    }

    int fd_;
    bool rtu_;
    Clock::duration character_;
    Manners manners_;
    Clock::time_point lastReplyEnd_ {};
    std::atomic<bool> stop_ {false};
    std::thread thread_;
};

} // namespace velmaro
