// SPDX-License-Identifier: MIT
#pragma once

#include "bridge/serial/device_identity.h"
#include "bridge/serial/serial_port.h"

#include <QSerialPort>
#include <QTimer>

namespace velmaro {

// The serial port on QSerialPort.
//
// Pseudo-terminals and some adapters have no modem lines: there the outputs remember the level
// last set (and read it back) and the inputs read as released. Qt raises no event for modem
// input changes, so the inputs are polled while the port is open.
class QtSerialPort : public SerialPort
{
    Q_OBJECT
public:
    explicit QtSerialPort(QObject *parent = nullptr);
    ~QtSerialPort() override;

    void setCommPort(const std::string &name) override;
    std::string commPort() const override { return name_; }
    void setSettings(const std::string &settings) override;
    std::string settings() const override { return settingsText_; }
    void setHandshaking(int mode) override;
    std::optional<HeldLine> held() const override;
    void setPortOpen(bool open) override;
    bool portOpen() const override { return port_.isOpen(); }
    DevicePresence presence(const std::string &name) const override;
    // The device is sought by what it was when opened (device_identity.h), not by its name.
    DeviceReturn lookForDevice(std::string &other) override;
    void reopenDevice() override;
    bool carriesBackpressure() const override;
    void setInputPaused(bool paused) override;
    void setBreak(bool on) override;
    void purge(bool received, bool unsent) override;
    std::string input() override;
    void output(std::string_view bytes) override;
    std::int64_t bytesToWrite() const override { return port_.bytesToWrite(); }
    std::int64_t unwrittenAtClose() const override { return unwrittenAtClose_; }
    void setRTSEnable(bool on) override;
    bool rtsEnable() const override { return rts_; }
    void setDTREnable(bool on) override;
    bool dtrEnable() const override { return dtr_; }
    bool ctsHolding() const override { return inputs_ & CtsBit; }
    bool dsrHolding() const override { return inputs_ & DsrBit; }
    bool cdHolding() const override { return inputs_ & DcdBit; }

    // How often the modem inputs are read while the port is open.
    static constexpr int kModemPollMs = 10;
    // How often an open port checks that its device is still there, for a device that vanishes
    // while nothing is read or written.
    static constexpr int kDeviceCheckMs = 200;
    // While the input is paused Qt reads ahead at most this much; the rest waits in the device.
    static constexpr qint64 kPausedReadAhead = 4096;

    // The system path of a device name ("ttyUSB0" gives "/dev/ttyUSB0"; paths stay as they are).
    static QString systemPath(const std::string &name);

private:
    enum : unsigned { CtsBit = 1, DsrBit = 2, DcdBit = 4, RiBit = 8 };

    void openDevice(const QString &path);
    void applyLineSettings();
    unsigned readInputs() const;
    void pollModemInputs();
    void onError(QSerialPort::SerialPortError error);
    // The descriptor reports a hang-up or an error: the device is gone.
    bool deviceGone() const;
    void loseDevice(const QString &reason);
    void closePort();

    QSerialPort port_;
    QTimer modemPoll_;
    QTimer deviceCheck_;
    std::string name_;
    std::string settingsText_ = "9600,N,8,1";
    qint32 baud_ = 9600;
    QSerialPort::Parity parity_ = QSerialPort::NoParity;
    QSerialPort::DataBits dataBits_ = QSerialPort::Data8;
    QSerialPort::StopBits stopBits_ = QSerialPort::OneStop;
    int handshaking_ = 0;
    bool rts_ = false;
    bool dtr_ = false;
    bool hasModemLines_ = false;
    bool waitsByItself_ = false; // a pseudo-terminal or a CDC-ACM device
    bool inputPaused_ = false;
    unsigned inputs_ = 0;
    std::int64_t unwrittenAtClose_ = 0;
    std::optional<DeviceIdentity> identity_; // the device last opened under name_
    std::string returnPath_; // where lookForDevice found it back
};

} // namespace velmaro
