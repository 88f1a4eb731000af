// SPDX-License-Identifier: MIT
#pragma once

// Modbus slaves for the far end of a pseudo-terminal: libmodbus's RTU slave, and a small ASCII
// slave of our own (libmodbus has no ASCII mode). Each serves on a thread of its own until it
// goes.

#include "codecs/checksums.h"
#include "codecs/notations.h"

#include <modbus.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include <poll.h>
#include <unistd.h>

namespace velmaro {

inline constexpr int kSlaveId = 17;

// A libmodbus RTU slave on a file descriptor (the pty's far end): 16 coils and `registers`
// holding registers, register i holding 1000 + i.
class RtuSlave
{
public:
    explicit RtuSlave(int fd, int slaveId = kSlaveId, int registers = 50)
    {
        ctx_ = modbus_new_rtu("/dev/null", 115200, 'N', 8, 1);
        modbus_set_socket(ctx_, fd);
        modbus_set_slave(ctx_, slaveId);
        modbus_set_indication_timeout(ctx_, 0, 100000);
        map_ = modbus_mapping_new(16, 0, registers, 0);
        for (int i = 0; i < registers; ++i)
            map_->tab_registers[i] = static_cast<uint16_t>(1000 + i);
        thread_ = std::thread([this] { run(); });
    }
    ~RtuSlave()
    {
        stop_ = true;
        thread_.join();
        modbus_mapping_free(map_);
        modbus_set_socket(ctx_, -1);
        modbus_free(ctx_);
    }
    modbus_mapping_t *map() { return map_; }

private:
    void run()
    {
        uint8_t query[MODBUS_RTU_MAX_ADU_LENGTH];
        while (!stop_) {
            const int n = modbus_receive(ctx_, query);
            if (n > 0)
                modbus_reply(ctx_, query, n, map_);
        }
    }
    modbus_t *ctx_;
    modbus_mapping_t *map_;
    std::atomic<bool> stop_ {false};
    std::thread thread_;
};

// How a slave behaves beyond answering: the first reply late, every reply with a pause in the
// middle.
struct SlaveManners
{
    int firstReplyDelayMs = 0;
    int midReplyPauseMs = 0;
};

// A Modbus ASCII slave with the unit kSlaveId: answers "read holding registers" with register
// i = 2000 + i, and anything else with exception 1 (illegal function). Like a device on a
// half-duplex bus it counts as broken a frame whose LRC fails and a request that arrived before
// its reply to the one before went out: two requests on the line at once. Its first reply can
// come late.
class AsciiSlave
{
public:
    using Manners = SlaveManners;
    explicit AsciiSlave(int fd, Manners manners = {})
        : fd_(fd)
        , manners_(manners)
        , thread_([this] { run(); })
    { }
    ~AsciiSlave()
    {
        stop_ = true;
        thread_.join();
    }
    std::atomic<int> requests {0};
    std::atomic<int> broken {0}; // collisions on the line, and frames whose LRC fails

private:
    void run()
    {
        std::string line;
        while (!stop_) {
            pollfd p {fd_, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0)
                continue;
            char buf[512];
            const ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n <= 0)
                continue;
            line.append(buf, static_cast<std::size_t>(n));
            // A frame starts at ':'; what comes before it is noise, as for a real device.
            while (true) {
                const auto colon = line.find(':');
                line.erase(0, colon == std::string::npos ? line.size() : colon);
                const auto end = line.find("\r\n");
                if (end == std::string::npos)
                    break;
                const bool replied = answer(line.substr(0, end));
                line.erase(0, end + 2);
                // What is left came before the reply went out.
                if (replied && line.find(':') != std::string::npos)
                    ++broken;
            }
        }
    }
    // Whether it replied.
    bool answer(const std::string &frame)
    {
        if (frame.size() < 7 || (frame.size() - 1) % 2 != 0)
            return false; // too short for unit, function and LRC, or half a byte: not for us
        if (frame.find_first_not_of("0123456789ABCDEF", 1) != std::string::npos)
            return false;
        ++requests;
        std::string hex = frame.substr(1, frame.size() - 3); // drop ':' and the LRC
        std::string bytes;
        for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
            bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
        if (CalcLRC(bytes) != frame.substr(frame.size() - 2)) {
            ++broken;
            return false;
        }
        if (static_cast<unsigned char>(bytes[0]) != kSlaveId)
            return false; // another device's
        std::string reply;
        reply += bytes[0];
        if (bytes[1] == 3) {
            if (bytes.size() < 6)
                return false;
            const int start = (static_cast<unsigned char>(bytes[2]) << 8)
                | static_cast<unsigned char>(bytes[3]);
            const int count = (static_cast<unsigned char>(bytes[4]) << 8)
                | static_cast<unsigned char>(bytes[5]);
            reply += '\x03';
            reply += static_cast<char>(count * 2);
            for (int i = 0; i < count; ++i) {
                const int v = 2000 + start + i;
                reply += static_cast<char>(v >> 8);
                reply += static_cast<char>(v & 0xFF);
            }
        } else {
            reply += static_cast<char>(bytes[1] | 0x80);
            reply += '\x01';
        }
        const std::string out = ":" + AscStr_2_HexPacked(reply) + CalcLRC(reply) + "\r\n";
        if (answered_++ == 0 && manners_.firstReplyDelayMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(manners_.firstReplyDelayMs));
        [[maybe_unused]] auto w = ::write(fd_, out.data(), out.size());
        return true;
    }
    int fd_;
    Manners manners_;
    int answered_ = 0;
    std::atomic<bool> stop_ {false};
    std::thread thread_;
};

// A strict RTU device: a frame is whatever arrives before a silence (a short one: the line is a
// pseudo-terminal), and it answers only a frame whose CRC checks and whose unit is its own. Two
// requests that arrive back to back are one broken frame to it, as on a real bus. It answers
// "read holding registers" (register i holds 1000 + i) and "write single register", and any other
// function with exception 1. Its manners can be set: the first reply late, every reply with a
// pause in the middle.
class StrictRtuSlave
{
public:
    using Manners = SlaveManners;
    explicit StrictRtuSlave(int fd, Manners manners = {})
        : fd_(fd)
        , manners_(manners)
        , thread_([this] { run(); })
    { }
    ~StrictRtuSlave()
    {
        stop_ = true;
        thread_.join();
    }
    std::atomic<int> answered {0};
    std::atomic<int> broken {0}; // frames whose CRC failed: collisions on the line

private:
    void run()
    {
        std::string frame;
        while (!stop_) {
            pollfd p {fd_, POLLIN, 0};
            const int ready = ::poll(&p, 1, frame.empty() ? 50 : 3); // 3 ms of silence ends it
            if (ready > 0) {
                char buf[512];
                const ssize_t n = ::read(fd_, buf, sizeof buf);
                if (n > 0)
                    frame.append(buf, static_cast<std::size_t>(n));
                continue;
            }
            if (!frame.empty())
                answer(frame);
            frame.clear();
        }
    }
    void answer(const std::string &frame)
    {
        if (frame.size() < 4 || Crc16Modbus(frame) != 0) {
            ++broken;
            return;
        }
        if (static_cast<unsigned char>(frame[0]) != kSlaveId)
            return; // another device's, or a broadcast: no reply
        auto u16 = [&](std::size_t i) {
            return (static_cast<unsigned char>(frame[i]) << 8)
                | static_cast<unsigned char>(frame[i + 1]);
        };
        std::string reply(1, frame[0]);
        if (frame[1] == 3 && frame.size() == 8) {
            const int start = u16(2), count = u16(4);
            reply += '\x03';
            reply += static_cast<char>(count * 2);
            for (int i = 0; i < count; ++i) {
                reply += static_cast<char>((1000 + start + i) >> 8);
                reply += static_cast<char>((1000 + start + i) & 0xFF);
            }
        } else if (frame[1] == 6 && frame.size() == 8) {
            reply = frame.substr(0, 6);
        } else {
            reply += static_cast<char>(frame[1] | 0x80);
            reply += '\x01';
        }
        const std::uint16_t crc = Crc16Modbus(reply);
        reply += static_cast<char>(crc & 0xFF);
        reply += static_cast<char>(crc >> 8);
        if (answered == 0 && manners_.firstReplyDelayMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(manners_.firstReplyDelayMs));
        ++answered;
        if (manners_.midReplyPauseMs > 0) {
            const std::size_t half = reply.size() / 2;
            write(reply.substr(0, half));
            std::this_thread::sleep_for(std::chrono::milliseconds(manners_.midReplyPauseMs));
            write(reply.substr(half));
        } else {
            write(reply);
        }
    }
    void write(const std::string &bytes)
    {
        [[maybe_unused]] auto w = ::write(fd_, bytes.data(), bytes.size());
    }
    int fd_;
    Manners manners_;
    std::atomic<bool> stop_ {false};
    std::thread thread_;
};

} // namespace velmaro
