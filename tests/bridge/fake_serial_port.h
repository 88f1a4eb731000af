// SPDX-License-Identifier: MIT
#pragma once

// A serial port with modem lines that a test drives: the part a pseudo-terminal cannot show.

#include "bridge/serial/serial_port.h"

#include <QTimer>

#include <set>
#include <vector>

namespace velmaro {

class FakeSerialPort : public SerialPort
{
public:
    // The name and settings text are stored and read back as given; handshaking is accepted and
    // ignored.
    void setCommPort(const std::string &name) override { name_ = name; }
    std::string commPort() const override { return name_; }
    void setSettings(const std::string &s) override { settings_ = s; }
    std::string settings() const override { return settings_; }
    void setHandshaking(int) override { }
    // Checks run in order: a second open fails with PortAlreadyOpen before the name is looked at,
    // then "missing" gives InvalidPortNumber and a denied name PermissionDenied; closing never
    // throws.
    void setPortOpen(bool open) override
    {
        if (open && open_)
            throw SerialError(SerialErrorCode::PortAlreadyOpen);
        if (open && name_ == "missing")
            throw SerialError(SerialErrorCode::InvalidPortNumber);
        if (open && denied.count(name_))
            throw SerialError(SerialErrorCode::PermissionDenied);
        if (open)
            ++opens;
        open_ = open;
    }
    bool portOpen() const override { return open_; }
    // Precedence is missing, then denied, then held; held changes only what presence reports,
    // since setPortOpen never consults it.
    DevicePresence presence(const std::string &name) const override
    {
        return name == "missing" ? DevicePresence::Missing
            : denied.count(name) ? DevicePresence::Denied
            : held.count(name)   ? DevicePresence::Held
                                 : DevicePresence::Free;
    }
    // The swap hands out each pending byte once and leaves the buffer empty.
    std::string input() override
    {
        std::string out;
        out.swap(pending_);
        return out;
    }
    // Writing to a closed port throws PortNotOpen; otherwise the bytes collect in written, and
    // since bytesToWrite reports 0, every write counts as sent at once.
    void output(std::string_view bytes) override
    {
        if (!open_)
            throw SerialError(SerialErrorCode::PortNotOpen);
        written += bytes;
    }
    std::int64_t bytesToWrite() const override { return 0; }
    std::int64_t unwrittenAtClose() const override { return 0; }
    // Every call is recorded, repeats included, while breakOn keeps the last state.
    void setBreak(bool on) override
    {
        breakOn = on;
        breaks.push_back(on);
    }
    void purge(bool received, bool unsent) override
    {
        if (received)
            ++purgedReceived;
        if (unsent)
            ++purgedUnsent;
    }
    void setRTSEnable(bool on) override { rts_ = on; }
    bool rtsEnable() const override { return rts_; }
    void setDTREnable(bool on) override { dtr_ = on; }
    bool dtrEnable() const override { return dtr_; }
    bool ctsHolding() const override { return cts_; }
    bool dsrHolding() const override { return dsr_; }
    bool cdHolding() const override { return dcd_; }

    // The device side.
    // The bytes become readable with their receive event, as on a real line.
    void receive(const std::string &bytes)
    {
        // Deferring to the event loop makes the bytes and their ComEvReceive arrive together after
        // the caller returns; the lambda captures bytes by value.
        QTimer::singleShot(0, this, [this, bytes] {
            pending_ += bytes;
            emit onComm(ComEvReceive);
        });
    }
    void setCts(bool on) { change(cts_, on, ComEvCTS); }
    void setDsr(bool on) { change(dsr_, on, ComEvDSR); }
    void setDcd(bool on) { change(dcd_, on, ComEvCD); }
    void ring() { emit onComm(ComEvRing); }
    void vanish()
    {
        // The port is marked closed before deviceLost is emitted, so anything reacting to the
        // signal already sees portOpen() as false.
        open_ = false;
        emit deviceLost("gone");
    }

    std::string written;
    std::set<std::string> denied; // devices this user may not open
    std::set<std::string> held; // devices another program holds
    int opens = 0; // successful opens, probing included
    bool breakOn = false;
    std::vector<bool> breaks; // every setBreak, in order
    int purgedReceived = 0, purgedUnsent = 0;

private:
    // Setting a line to its current level emits nothing, so setting the same level twice produces
    // one event at most.
    void change(bool &line, bool on, int kind)
    {
        if (line == on)
            return;
        line = on;
        emit onComm(kind);
    }

    std::string name_, settings_, pending_;
    bool open_ = false, rts_ = false, dtr_ = false, cts_ = false, dsr_ = false, dcd_ = false;
};

} // namespace velmaro
