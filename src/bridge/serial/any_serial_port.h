// SPDX-License-Identifier: MIT
#pragma once

// The serial port a device text names: a local device (QtSerialPort) or a port on a remote
// device server (rfc2217://host:port, Rfc2217Port). The name set while closed picks the one that
// serves; everything else goes to it.

#include "bridge/serial/qt_serial_port.h"
#include "bridge/serial/rfc2217_port.h"

namespace velmaro {

// A SerialPort that hands each call to one of two ports it owns, local_ or remote_, picked by the
// last name given to setCommPort.
class AnySerialPort : public SerialPort
{
    Q_OBJECT
public:
    explicit AnySerialPort(QObject *parent = nullptr);

    void setCommPort(const std::string &name) override;
    std::string commPort() const override { return port().commPort(); }
    void setSettings(const std::string &settings) override { port().setSettings(settings); }
    std::string settings() const override { return port().settings(); }
    void setHandshaking(int mode) override { port().setHandshaking(mode); }
    std::optional<HeldLine> held() const override { return port().held(); }
    void setPortOpen(bool open) override { port().setPortOpen(open); }
    bool portOpen() const override { return port().portOpen(); }
    bool ready() const override { return port().ready(); }
    // Goes by the name it is asked about, not by the port in use, so a remote name can be checked
    // while the local port is chosen, and the other way round.
    DevicePresence presence(const std::string &name) const override
    {
        return Rfc2217Port::IsRemote(name) ? remote_.presence(name) : local_.presence(name);
    }
    DeviceReturn lookForDevice(std::string &other) override { return port().lookForDevice(other); }
    void reopenDevice() override { port().reopenDevice(); }
    bool carriesBackpressure() const override { return port().carriesBackpressure(); }
    void setInputPaused(bool paused) override { port().setInputPaused(paused); }
    void setBreak(bool on) override { port().setBreak(on); }
    void purge(bool received, bool unsent) override { port().purge(received, unsent); }
    std::string input() override { return port().input(); }
    void output(std::string_view bytes) override { port().output(bytes); }
    std::int64_t bytesToWrite() const override { return port().bytesToWrite(); }
    std::int64_t unwrittenAtClose() const override { return port().unwrittenAtClose(); }
    void setRTSEnable(bool on) override { port().setRTSEnable(on); }
    bool rtsEnable() const override { return port().rtsEnable(); }
    void setDTREnable(bool on) override { port().setDTREnable(on); }
    bool dtrEnable() const override { return port().dtrEnable(); }
    bool ctsHolding() const override { return port().ctsHolding(); }
    bool dsrHolding() const override { return port().dsrHolding(); }
    bool cdHolding() const override { return port().cdHolding(); }

private:
    // remoteChosen_ starts false, so before any setCommPort every call goes to local_.
    SerialPort &port() { return remote() ? static_cast<SerialPort &>(remote_) : local_; }
    const SerialPort &port() const
    {
        return remote() ? static_cast<const SerialPort &>(remote_) : local_;
    }
    bool remote() const { return remoteChosen_; }

    // Both ports live as long as this object; the constructor connects the signals of both, and
    // only the chosen one's are passed on.
    QtSerialPort local_;
    Rfc2217Port remote_;
    // Set only by setCommPort; the next setCommPort can change it, but only while the chosen port
    // is closed.
    bool remoteChosen_ = false;
};

} // namespace velmaro
