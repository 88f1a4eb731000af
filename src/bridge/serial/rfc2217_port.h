// SPDX-License-Identifier: MIT
#pragma once

// A serial port on a remote device server, reached by RFC 2217 (Telnet Com Port Control): the
// device text "rfc2217://host:port". It keeps the serial port's contract: line settings,
// flow control, RTS, DTR and break go to the server, the modem inputs come from its
// NOTIFY-MODEMSTATE messages, and data 255 is doubled on the wire.
//
// Opening starts the connection and returns at once; what is written meanwhile waits for it.
// A refused or lost connection is a vanished device (deviceLost).

#include "bridge/framing/telnet.h"
#include "bridge/serial/serial_port.h"

#include <QTcpSocket>

namespace velmaro {

class Rfc2217Port : public SerialPort
{
    Q_OBJECT
public:
    static constexpr const char *kScheme = "rfc2217://";
    static bool IsRemote(const std::string &name) { return name.rfind(kScheme, 0) == 0; }

    explicit Rfc2217Port(QObject *parent = nullptr);
    ~Rfc2217Port() override;

    void setCommPort(const std::string &name) override;
    std::string commPort() const override { return name_; }
    void setSettings(const std::string &settings) override;
    std::string settings() const override { return settings_; }
    void setHandshaking(int mode) override;
    void setPortOpen(bool open) override;
    bool portOpen() const override { return open_; }
    bool ready() const override { return connected_; }
    DevicePresence presence(const std::string &name) const override;
    // The link's TCP flow control holds the remote device back.
    bool carriesBackpressure() const override { return true; }
    void setInputPaused(bool paused) override;
    void setBreak(bool on) override;
    void purge(bool received, bool unsent) override;
    std::string input() override;
    void output(std::string_view bytes) override;
    std::int64_t bytesToWrite() const override;
    std::int64_t unwrittenAtClose() const override { return unwrittenAtClose_; }
    void setRTSEnable(bool on) override;
    bool rtsEnable() const override { return rts_; }
    void setDTREnable(bool on) override;
    bool dtrEnable() const override { return dtr_; }
    bool ctsHolding() const override { return modem_ & rfc2217::Cts; }
    bool dsrHolding() const override { return modem_ & rfc2217::Dsr; }
    bool cdHolding() const override { return modem_ & rfc2217::Dcd; }

    // Whether the server takes part in the Com Port option (it said DO or WILL).
    bool comPortAgreed() const { return agreed_; }

private:
    void connected();
    void readSocket();
    void lost(const QString &reason);
    void send(const std::string &bytes);
    void sendLine(); // the line settings, flow control and outputs, as they stand
    void negotiation(unsigned char verb, unsigned char option);
    void subnegotiation(const std::string &payload);

    QTcpSocket socket_;
    telnet::Reader reader_;
    std::string name_, settings_ = "9600,N,8,1";
    int handshaking_ = 0;
    bool open_ = false, connected_ = false, agreed_ = false;
    bool rts_ = false, dtr_ = false;
    bool inputPaused_ = false; // the socket is not read: what the server sends waits in it
    unsigned char modem_ = 0;
    std::string pending_; // written before the connection stood
    std::string received_; // data for input()
    std::int64_t unwrittenAtClose_ = 0;

public:
    // While the input is paused the socket reads ahead at most this much.
    static constexpr qint64 kPausedReadAhead = 4096;
};

} // namespace velmaro
