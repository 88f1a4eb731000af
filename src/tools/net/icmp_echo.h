// SPDX-License-Identifier: MIT
#pragma once

// One ICMP echo request and its reply, on an unprivileged ICMP datagram socket where the system
// allows it and a raw socket otherwise. The reply (or the time-out) arrives as a signal; the
// event loop goes on meanwhile.

#include <QObject>
#include <QTimer>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

class QSocketNotifier;

namespace velmaro {

// The fields of an echo reply, as the ping window shows them.
struct EchoReply
{
    int status = 0; // 0 success, 11010 timed out, ... (StatusText)
    std::uint32_t address = 0; // the replying address, network byte order
    int roundTripMs = 0;
    int dataSize = 0;
    std::string data; // the echoed data
    int dataPointer = 0; // where the data starts in the reply record
};

const char *StatusText(int status);

// The address bytes in network order read as a little-endian signed number
// (192.168.1.1 gives 16885952).
std::int32_t AddressAsDecimal(std::uint32_t networkOrder);

// True when an ICMP error message (starting at its type byte) is about our echo request: it
// quotes the IP header of the datagram it reports, and that datagram's first 8 bytes, which are
// our request's type, id and sequence. target: network byte order. A raw socket sees every
// ICMP error of the machine; only these answer our ping.
bool IcmpErrorQuotesRequest(
    std::string_view icmp, std::uint32_t target, std::uint16_t id, std::uint16_t sequence);

class IcmpEcho : public QObject
{
    Q_OBJECT
public:
    static constexpr int kTimeoutMs = 500;
    static constexpr std::size_t kMaxData = 250; // the reply area's data part

    explicit IcmpEcho(QObject *parent = nullptr);
    ~IcmpEcho() override;

    // Sends one request; false (with the reason in error()) when no ICMP socket can be had.
    bool start(const std::string &address, const std::string &data, int timeoutMs = kTimeoutMs);
    const std::string &error() const { return error_; }

signals:
    void finished(const velmaro::EchoReply &reply);

private:
    void readReply();
    void finish(EchoReply reply);

    int fd_ = -1;
    bool raw_ = false;
    std::uint16_t id_ = 0;
    std::uint16_t sequence_ = 0;
    std::uint32_t target_ = 0;
    std::string data_;
    std::int64_t sentAtMs_ = 0;
    std::unique_ptr<QSocketNotifier> notifier_;
    QTimer timeout_;
    std::string error_;
};

} // namespace velmaro
