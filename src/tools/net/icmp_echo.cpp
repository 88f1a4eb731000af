// SPDX-License-Identifier: MIT
#include "tools/net/icmp_echo.h"

#include <QElapsedTimer>
#include <QSocketNotifier>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace velmaro {

namespace {

// A single monotonic clock for the whole process, started on the first call. Only differences are
// used, such as the round trip time.
std::int64_t nowMs()
{
    static QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return clock.elapsed();
}

// One's-complement sum of big-endian 16-bit words. For example, type 8, id 0x1234 and sequence 1
// give the words 0x0800+0x0000+0x1234+0x0001 = 0x2035, so the checksum is 0xDFCA.
std::uint16_t checksum(const unsigned char *p, std::size_t n)
{
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i + 1 < n; i += 2)
        sum += static_cast<std::uint32_t>(p[i] << 8 | p[i + 1]);
    // An odd final byte counts as the high byte of a word whose low byte is zero.
    if (n & 1)
        sum += static_cast<std::uint32_t>(p[n - 1] << 8);
    // Folds the carries back into the sum. For example, 0x1FFFE becomes 0xFFFE + 1 = 0xFFFF.
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum);
}

// The status an ICMP error message stands for.
int errorStatus(int type, int code)
{
    // Any other destination-unreachable code falls back to the host-unreachable status. A type not
    // listed gives 11050, which StatusText calls "general failure".
    if (type == ICMP_DEST_UNREACH) {
        switch (code) {
        case ICMP_NET_UNREACH:
            return 11002;
        case ICMP_HOST_UNREACH:
            return 11003;
        case ICMP_PROT_UNREACH:
            return 11004;
        case ICMP_PORT_UNREACH:
            return 11005;
        case ICMP_FRAG_NEEDED:
            return 11009;
        default:
            return 11003;
        }
    }
    if (type == ICMP_TIME_EXCEEDED)
        return code == 0 ? 11013 : 11014;
    if (type == ICMP_PARAMETERPROB)
        return 11015;
    if (type == ICMP_SOURCE_QUENCH)
        return 11016;
    return 11050;
}

} // namespace

// The quoted IP header is read at fixed offsets: byte 0 holds the version and header length in
// 32-bit words, byte 9 the protocol, and bytes 16–19 the destination. With a header length of 5,
// the header is 20 bytes, so the message needs at least 8+20+8 = 36 bytes.
bool IcmpErrorQuotesRequest(
    std::string_view icmp, std::uint32_t target, std::uint16_t id, std::uint16_t sequence)
{
    // ICMP header (8), then the reported datagram: its IP header, then 8 bytes of what it carried.
    if (icmp.size() < 8 + 20)
        return false;
    const auto *ip = reinterpret_cast<const unsigned char *>(icmp.data()) + 8;
    const std::size_t ipHeader = static_cast<std::size_t>(ip[0] & 0x0F) * 4;
    if ((ip[0] >> 4) != 4 || ipHeader < 20 || icmp.size() < 8 + ipHeader + 8
        || ip[9] != IPPROTO_ICMP)
        return false;
    std::uint32_t destination = 0;
    // The destination is copied without byte swapping, so it compares directly with target, which
    // is also in network order.
    std::memcpy(&destination, ip + 16, 4);
    const unsigned char *quoted = ip + ipHeader;
    // Id and sequence are read big-endian from bytes 4–7 of the quoted header, the same places
    // where start() wrote them.
    return destination == target && quoted[0] == ICMP_ECHO
        && static_cast<std::uint16_t>(quoted[4] << 8 | quoted[5]) == id
        && static_cast<std::uint16_t>(quoted[6] << 8 | quoted[7]) == sequence;
}

const char *StatusText(int status)
{
    switch (status) {
    case 0:
        return "success";
    case 500:
        return "ping timeout";
    case 11001:
        return "buf too small";
    case 11002:
        return "dest net unreachable";
    case 11003:
        return "dest host unreachable";
    case 11004:
        return "dest prot unreachable";
    case 11005:
        return "dest port unreachable";
    case 11006:
        return "no resources";
    case 11007:
        return "bad option";
    case 11008:
        return "hw error";
    case 11009:
        return "packet too big";
    case 11010:
        return "req timed out";
    case 11011:
        return "bad req";
    case 11012:
        return "bad route";
    case 11013:
        return "ttl expired transit";
    case 11014:
        return "ttl expired reassem";
    case 11015:
        return "param problem";
    case 11016:
        return "source quench";
    case 11017:
        return "option too big";
    case 11018:
        return "bad destination";
    case 11019:
        return "addr deleted";
    case 11020:
        return "spec mtu change";
    case 11021:
        return "mtu change";
    case 11022:
        return "unload";
    case 11023:
        return "addr added";
    case 11050:
        return "general failure";
    case 11255:
        return "pending";
    case -1:
        return "bad IP format";
    default:
        return "unknown msg returned";
    }
}

// The bytes are assembled little-endian whatever the host's byte order. b[3] is widened to
// unsigned before the shift by 24, so a high byte of 128 or more does not overflow an int.
std::int32_t AddressAsDecimal(std::uint32_t networkOrder)
{
    unsigned char b[4];
    std::memcpy(b, &networkOrder, 4);
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(b[0]) | b[1] << 8 | b[2] << 16
        | static_cast<std::uint32_t>(b[3]) << 24);
}

IcmpEcho::IcmpEcho(QObject *parent)
    : QObject(parent)
{
    // The timer fires once per request and reports the status StatusText calls "req timed out".
    // finish() stops it whenever a reply comes first.
    timeout_.setSingleShot(true);
    connect(&timeout_, &QTimer::timeout, this, [this] {
        EchoReply r;
        r.status = 11010;
        finish(r);
    });
}

IcmpEcho::~IcmpEcho()
{
    // The notifier is destroyed before the descriptor is closed, so it never watches a closed
    // socket.
    notifier_.reset();
    if (fd_ >= 0)
        ::close(fd_);
}

bool IcmpEcho::start(const std::string &address, const std::string &data, int timeoutMs)
{
    error_.clear();
    in_addr addr {};
    // A bad address is reported through a queued finish with status -1 instead of a false return.
    // The caller then sees the result through finished, after start() has returned.
    if (::inet_pton(AF_INET, address.c_str(), &addr) != 1) {
        EchoReply r;
        r.status = -1;
        QMetaObject::invokeMethod(
            this, [this, r] { finish(r); }, Qt::QueuedConnection);
        return true;
    }
    if (data.size() > kMaxData) {
        EchoReply r;
        r.status = 11001;
        QMetaObject::invokeMethod(
            this, [this, r] { finish(r); }, Qt::QueuedConnection);
        return true;
    }
    if (fd_ < 0) {
        // The socket is opened on the first call and reused for later pings. A datagram socket is
        // tried first, and a raw socket only when that is refused.
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_ICMP);
        raw_ = false;
        if (fd_ < 0) {
            // Saved because the second socket() call overwrites errno, and the message needs both
            // reasons.
            const int dgramError = errno;
            fd_ = ::socket(AF_INET, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_ICMP);
            raw_ = true;
            if (fd_ < 0) {
                error_
                    = std::string("This system lets this user send no ICMP echo requests: an ICMP "
                                  "datagram socket was refused (")
                    + std::strerror(dgramError)
                    + "; allow the user's group in the net.ipv4.ping_group_range setting) and so "
                      "was a raw socket ("
                    + std::strerror(errno) + "; it needs the CAP_NET_RAW capability).";
                return false;
            }
        }
        notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
        connect(notifier_.get(), &QSocketNotifier::activated, this, &IcmpEcho::readReply);
    }
    target_ = addr.s_addr;
    data_ = data;
    // The id is the process id cut to 16 bits. readReply compares it only on a raw socket.
    id_ = static_cast<std::uint16_t>(::getpid());
    // Each request gets a new sequence number, which wraps from 65535 to 0. Replies to earlier
    // requests then fail the sequence check in readReply.
    ++sequence_;

    // The string starts zero-filled, so code and checksum are 0 while the checksum is computed.
    // For example, the data "Ping 123" makes a 16-byte packet.
    std::string packet(8 + data.size(), '\0');
    auto *p = reinterpret_cast<unsigned char *>(packet.data());
    p[0] = ICMP_ECHO;
    p[4] = static_cast<unsigned char>(id_ >> 8);
    p[5] = static_cast<unsigned char>(id_);
    p[6] = static_cast<unsigned char>(sequence_ >> 8);
    p[7] = static_cast<unsigned char>(sequence_);
    std::memcpy(p + 8, data.data(), data.size());
    // The checksum covers the header and the data, and is stored big-endian in bytes 2–3.
    const std::uint16_t sum = checksum(p, packet.size());
    p[2] = static_cast<unsigned char>(sum >> 8);
    p[3] = static_cast<unsigned char>(sum);

    sockaddr_in to {};
    to.sin_family = AF_INET;
    to.sin_addr = addr;
    // Taken just before sending, so the round trip measures from the send to the read of the
    // reply.
    sentAtMs_ = nowMs();
    if (::sendto(fd_, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to)
        < 0) {
        EchoReply r;
        // Send errors become the same statuses that ICMP error messages give, and anything else
        // becomes 11050.
        r.status = errno == ENETUNREACH ? 11002
            : errno == EHOSTUNREACH     ? 11003
            : errno == EMSGSIZE         ? 11009
                                        : 11050;
        QMetaObject::invokeMethod(
            this, [this, r] { finish(r); }, Qt::QueuedConnection);
        return true;
    }
    // The timer starts only after a successful send. While it runs, readReply accepts answers.
    timeout_.start(timeoutMs);
    return true;
}

void IcmpEcho::readReply()
{
    unsigned char buf[2048];
    sockaddr_in from {};
    socklen_t len = sizeof from;
    // Reads one datagram each time the notifier reports the socket readable.
    const ssize_t n
        = ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from), &len);
    // The datagram is read before this check, so a late or unrelated packet is consumed and
    // dropped when no request is outstanding.
    if (n <= 0 || !timeout_.isActive())
        return;
    std::size_t offset = 0;
    if (raw_) {
        // For example, a first byte of 0x45 gives a 20-byte IP header before the ICMP message.
        offset = static_cast<std::size_t>(buf[0] & 0x0F) * 4; // raw sockets see the IP header
        if (static_cast<std::size_t>(n) < offset + 8)
            return;
    }
    const unsigned char *icmp = buf + offset;
    const std::size_t icmpLen = static_cast<std::size_t>(n) - offset;
    const int type = icmp[0];
    const std::uint16_t sequence = static_cast<std::uint16_t>(icmp[6] << 8 | icmp[7]);
    EchoReply r;
    r.address = from.sin_addr.s_addr;
    r.roundTripMs = static_cast<int>(nowMs() - sentAtMs_);
    if (type == ICMP_ECHOREPLY) {
        // Only a reply from the current target, carrying the current sequence number, ends the
        // request.
        if (sequence != sequence_ || from.sin_addr.s_addr != target_)
            return; // another ping's reply
        // A raw socket receives every echo reply on the machine, so the id must also match.
        if (raw_ && static_cast<std::uint16_t>(icmp[4] << 8 | icmp[5]) != id_)
            return;
        r.status = 0;
        r.data.assign(reinterpret_cast<const char *>(icmp + 8), icmpLen - 8);
        r.dataSize = static_cast<int>(r.data.size());
        r.dataPointer = 28; // the data follows the 28-byte reply header
    } else if (type == ICMP_ECHO) {
        return; // our own request, seen by a raw socket on loopback
    } else {
        const std::string_view message(reinterpret_cast<const char *>(icmp), icmpLen);
        // The quote check runs only on a raw socket. Errors on the datagram socket are taken as
        // answers to the request.
        if (raw_ && !IcmpErrorQuotesRequest(message, target_, id_, sequence_))
            return; // about somebody else's datagram
        r.status = errorStatus(type, icmp[1]);
    }
    finish(r);
}

void IcmpEcho::finish(EchoReply reply)
{
    // Stopping the timer makes readReply ignore any later packet, and prevents a time-out after a
    // reply, so each request is finished once.
    timeout_.stop();
    emit finished(reply);
}

} // namespace velmaro
