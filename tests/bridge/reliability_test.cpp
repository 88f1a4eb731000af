// SPDX-License-Identifier: MIT
// Faults and slow peers: memory stays bounded and nothing that can be kept is lost.
#include "bridge/session_fixture.h"
#include "support/raw_socket.h"

#include <QNetworkDatagram>
#include <QTcpSocket>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace velmaro;

namespace {

// A reproducible byte stream: byte i of stream `seed`.
char streamByte(std::uint64_t seed, std::uint64_t i)
{
    std::uint64_t x = (i / 8 + 1) * 0x9E3779B97F4A7C15ull ^ seed;
    x ^= x >> 31;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 27;
    return static_cast<char>(x >> ((i % 8) * 8));
}

std::string streamChunk(std::uint64_t seed, std::uint64_t from, std::size_t n)
{
    std::string s(n, '\0');
    for (std::size_t k = 0; k < n; ++k)
        s[k] = streamByte(seed, from + k);
    return s;
}

// AddressSanitizer keeps freed memory in quarantine: resident memory says nothing there, so the
// memory bounds are checked in the plain build only.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kMemoryMeaningful = false;
#else
constexpr bool kMemoryMeaningful = true;
#endif

// Resident memory of this process, in MiB.
long residentMiB()
{
    long pages = 0, resident = 0;
    FILE *f = std::fopen("/proc/self/statm", "r");
    if (f) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return resident * sysconf(_SC_PAGESIZE) / (1024 * 1024);
}

// Checks a stream as it arrives.
struct StreamCheck
{
    std::uint64_t seed;
    std::uint64_t received = 0;
    bool intact = true;
    void take(const QByteArray &d)
    {
        for (char c : d) {
            if (c != streamByte(seed, received))
                intact = false;
            ++received;
        }
    }
};

class ReliabilityTest : public SessionFixture
{
protected:
    void serve()
    {
        settings.IsBridging = true;
        setRole(NetworkMode::TcpServer);
        activate();
        port = bridge->serverSlot(0).localPort();
    }
    int port = 0;
};

constexpr std::uint64_t kBig = 64ull * 1024 * 1024;

} // namespace

TEST_F(ReliabilityTest, AClientThatNeverReadsHoldsTheLineForItsWaitIsDroppedTheOthersGetEverything)
{
    settings.SlowClientWaitS = 1; // a pseudo-terminal can wait: the device is held back meanwhile
    serve();
    const int stalled = connectTo(port); // connects and never reads
    ASSERT_GE(stalled, 0);
    std::vector<std::unique_ptr<QTcpSocket>> readers;
    std::vector<StreamCheck> checks(3, StreamCheck {7});
    for (int i = 0; i < 3; ++i) {
        readers.push_back(std::make_unique<QTcpSocket>());
        readers.back()->connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
        QObject::connect(readers.back().get(), &QTcpSocket::readyRead,
            [&, i] { checks[i].take(readers[i]->readAll()); });
    }
    ASSERT_TRUE(waitUntil([&] { return bridge->ConnectedClients() == 4; }));
    const long before = residentMiB();

    console.log.clear();
    std::uint64_t sent = 0;
    long peak = before;
    while (sent < kBig) {
        const std::size_t n
            = static_cast<std::size_t>(std::min<std::uint64_t>(64 * 1024, kBig - sent));
        pty.write(streamChunk(7, sent, n));
        sent += n;
        spin(0);
        if (sent % (4 * 1024 * 1024) == 0)
            peak = std::max(peak, residentMiB());
    }
    ASSERT_TRUE(waitUntil(
        [&] {
            return std::all_of(checks.begin(), checks.end(),
                [](const StreamCheck &c) { return c.received >= kBig; });
        },
        60000));
    for (const StreamCheck &c : checks) {
        EXPECT_EQ(c.received, kBig);
        EXPECT_TRUE(c.intact);
    }
    EXPECT_EQ(bridge->ConnectedClients(), 3);
    // An event, not traffic: logged in Bridging mode too.
    EXPECT_NE(console.log.find(" too slow, connection closed ("), std::string::npos)
        << console.log.substr(0, 2000);
    std::printf("[ memory ] slow client: resident %ld MiB before, peak %ld MiB while 64 MiB went "
                "to three clients\n",
        before, peak);
    if (kMemoryMeaningful) {
        EXPECT_LT(peak - before, 48); // unbounded, the stalled client alone would hold 64 MiB
    }
    ::close(stalled);
}

TEST_F(ReliabilityTest, TwoHundredClientsThatNeverReadStayWithinTheBoundAndGiveTheMemoryBack)
{
    settings.MaxClients = 64;
    settings.SlowClientWaitS = 0; // dropped at once, as on a line that cannot wait
    serve();
    const long before = residentMiB();
    std::vector<int> stalled;
    for (int i = 0; i < 200; ++i) {
        stalled.push_back(connectTo(port)); // never reads
        if (i % 20 == 19)
            spin(0);
    }
    // The limit takes in 63 of them and one reader; the rest are closed at once.
    ASSERT_TRUE(waitUntil([&] { return bridge->ConnectedClients() == settings.MaxClients; }));
    spin(100);
    ASSERT_EQ(bridge->ConnectedClients(), settings.MaxClients);
    ::close(stalled.front()); // one that got in makes room for the reader
    stalled.erase(stalled.begin());
    ASSERT_TRUE(waitUntil([&] { return bridge->ConnectedClients() == settings.MaxClients - 1; }));
    QTcpSocket reader;
    StreamCheck check {5};
    reader.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
    QObject::connect(&reader, &QTcpSocket::readyRead, [&] { check.take(reader.readAll()); });
    ASSERT_TRUE(waitUntil([&] { return bridge->ConnectedClients() == settings.MaxClients; }));

    long peak = before;
    for (std::uint64_t sent = 0; sent < kBig;) {
        const std::size_t n
            = static_cast<std::size_t>(std::min<std::uint64_t>(64 * 1024, kBig - sent));
        pty.write(streamChunk(5, sent, n));
        sent += n;
        spin(0);
        if (sent % (2 * 1024 * 1024) == 0)
            peak = std::max(peak, residentMiB());
    }
    ASSERT_TRUE(waitUntil([&] { return check.received >= kBig; }, 60000)) << check.received;
    EXPECT_TRUE(check.intact);
    EXPECT_EQ(bridge->ConnectedClients(), 1); // every client that never read was dropped
    if (kMemoryMeaningful) // the memory of the dropped ones goes back to the system
        waitUntil([&] { return residentMiB() - before < 16; }, 2000);
    const long after = residentMiB();
    std::printf("[ memory ] 63 clients that never read, 64 MiB: resident %ld MiB before, peak %ld, "
                "after %ld\n",
        before, peak, after);
    if (kMemoryMeaningful) {
        // At most max_clients x 1 MiB queued (plus what the system and Qt hold per socket).
        EXPECT_LT(peak - before, settings.MaxClients * 1 + 16);
        EXPECT_LT(after - before, 16);
    }
    for (int fd : stalled)
        ::close(fd);
}

TEST_F(ReliabilityTest, PastTheMemoryBudgetTheLongestQueuesGoFirst)
{
    settings.ClientMemoryMib = 1; // three clients that never read pass it long before their bounds
    serve();
    std::vector<int> stalled;
    for (int i = 0; i < 3; ++i) {
        stalled.push_back(connectTo(port));
        ASSERT_GE(stalled.back(), 0);
    }
    QTcpSocket reader;
    StreamCheck check {9};
    reader.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
    QObject::connect(&reader, &QTcpSocket::readyRead, [&] { check.take(reader.readAll()); });
    ASSERT_TRUE(waitUntil([&] { return bridge->ConnectedClients() == 4; }));
    console.log.clear();

    constexpr std::uint64_t kSent = 16 * 1024 * 1024;
    for (std::uint64_t sent = 0; sent < kSent;) {
        const std::size_t n
            = static_cast<std::size_t>(std::min<std::uint64_t>(64 * 1024, kSent - sent));
        pty.write(streamChunk(9, sent, n));
        sent += n;
        spin(0);
    }
    ASSERT_TRUE(waitUntil([&] { return check.received >= kSent; }, 30000)) << check.received;
    EXPECT_TRUE(check.intact);
    EXPECT_EQ(bridge->ConnectedClients(), 1); // the reader, whose queue never grew
    std::size_t drops = 0;
    for (std::size_t at = 0;
         (at = console.log.find(" dropped: the clients' queues together passed client_memory_mib=1 "
                                "and its was the longest (",
              at))
         != std::string::npos;
         ++at)
        ++drops;
    EXPECT_EQ(drops, 3u) << console.log.substr(0, 3000); // logged in Bridging mode too
    for (int fd : stalled)
        ::close(fd);
}

TEST_F(ReliabilityTest, ASlowSerialLineHoldsTcpBackAndLosesNothing)
{
    console.com.baud = "1200";
    serve();
    QTcpSocket sender;
    sender.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
    ASSERT_TRUE(waitUntil([&] { return bridge->ConnectedClients() == 1; }));
    const long before = residentMiB();
    long peak = before;
    std::int64_t maxBacklog = 0;
    std::uint64_t written = 0;
    StreamCheck line {11};
    bool paused = false;
    // Each turn must bring something to the line; a stall ends the test with what was seen.
    QDeadlineTimer stalled(10000);
    std::uint64_t lastReceived = 0;
    while (line.received < kBig) {
        if (line.received != lastReceived) {
            lastReceived = line.received;
            stalled.setRemainingTime(10000);
        } else if (stalled.hasExpired()) {
            FAIL() << "nothing reached the serial line for 10 s: " << line.received << " of "
                   << kBig << " bytes arrived, " << written
                   << " written by the client, input paused " << bridge->NetworkInputPaused()
                   << ", serial backlog " << bridge->serialPort().bytesToWrite();
        }
        // The client writes as fast as the network takes it.
        while (written < kBig && sender.bytesToWrite() < 1024 * 1024) {
            const std::size_t n
                = static_cast<std::size_t>(std::min<std::uint64_t>(256 * 1024, kBig - written));
            sender.write(QByteArray::fromStdString(streamChunk(11, written, n)));
            written += n;
        }
        spin(1);
        // The line drains slower than that: at most 32 KiB per turn.
        std::string got = pty.readAvailable();
        while (got.size() > 32 * 1024) { // the pty handed over more: take it all anyway
            line.take(QByteArray::fromStdString(got.substr(0, 32 * 1024)));
            got.erase(0, 32 * 1024);
        }
        line.take(QByteArray::fromStdString(got));
        maxBacklog = std::max(maxBacklog, bridge->serialPort().bytesToWrite());
        paused = paused || bridge->NetworkInputPaused();
        if (line.received % (4 * 1024 * 1024) < 32 * 1024)
            peak = std::max(peak, residentMiB());
        if (!line.intact)
            break;
    }
    EXPECT_TRUE(line.intact);
    EXPECT_EQ(line.received, kBig);
    EXPECT_TRUE(paused);
    EXPECT_LE(maxBacklog, Bridge::kMaxSerialBacklog + Socket::kReadBufferBytes);
    std::printf("[ memory ] slow serial line: resident %ld MiB before, peak %ld MiB, serial "
                "backlog at most %lld KiB\n",
        before, peak, static_cast<long long>(maxBacklog / 1024));
    if (kMemoryMeaningful) {
        EXPECT_LT(peak - before, 48);
    }
}

TEST_F(ReliabilityTest, DatagramsAreDroppedWhileTheSerialLineIsBehind)
{
    setRole(NetworkMode::UdpServer);
    activate();
    QUdpSocket peer;
    const std::string big(8000, 'u');
    // Nobody reads the line: the backlog grows past the bound, then datagrams are dropped.
    for (int i = 0; i < 40; ++i) {
        peer.writeDatagram(big.data(), static_cast<qint64>(big.size()), QHostAddress::LocalHost,
            static_cast<quint16>(bridge->serverSlot(0).localPort()));
        spin(2);
    }
    ASSERT_TRUE(waitUntil(
        [&] { return console.log.find("Dropped, serial port busy") != std::string::npos; }));
    EXPECT_TRUE(bridge->NetworkInputPaused());
    // Draining the line lets datagrams through again, once the backlog is down to half the bound.
    std::uint64_t drained = 0;
    std::int64_t backlogAtResume = -1;
    ASSERT_TRUE(waitUntil(
        [&] {
            drained += pty.readAvailable().size();
            if (bridge->NetworkInputPaused())
                return false;
            backlogAtResume = bridge->serialPort().bytesToWrite();
            return true;
        },
        10000));
    EXPECT_GT(drained, 0u);
    EXPECT_LE(backlogAtResume, Bridge::kMaxSerialBacklog / 2);
    pty.readAvailable();
    peer.writeDatagram("after", 5, QHostAddress::LocalHost,
        static_cast<quint16>(bridge->serverSlot(0).localPort()));
    std::string tail;
    EXPECT_TRUE(waitUntil([&] {
        tail += pty.readAvailable();
        return tail.find("after") != std::string::npos;
    }));
}

TEST_F(ReliabilityTest, TenThousandConnectsLeaveMemoryFlat)
{
    settings.MaxClients = 100; // batches of 100 at once
    serve();
    long warm = 0;
    for (int batch = 0; batch < 100; ++batch) {
        std::vector<int> fds;
        for (int i = 0; i < 100; ++i) {
            fds.push_back(connectTo(port));
            if (i % 10 == 9)
                spin(0); // let the server accept before its backlog fills
        }
        ASSERT_TRUE(waitUntil([&] { return bridge->ClientCount() == (batch + 1) * 100; }, 10000))
            << "batch " << batch << ": " << bridge->ClientCount();
        for (int fd : fds)
            ::close(fd);
        ASSERT_TRUE(waitUntil([&] { return bridge->LiveSlots().empty(); }, 10000));
        spin(0);
        if (batch == 9)
            warm = residentMiB();
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const long after = residentMiB();
    EXPECT_EQ(bridge->ClientCount(), 10000);
    EXPECT_TRUE(bridge->LiveSlots().empty());
    std::printf("[ memory ] 10000 connects: resident %ld MiB after 1000, %ld MiB after 10000\n",
        warm, after);
    if (kMemoryMeaningful) {
        EXPECT_LE(after - warm, 4);
    }

    // Numbering goes on where it stopped.
    const int fd = connectTo(port);
    ASSERT_TRUE(waitUntil([&] { return bridge->ClientCount() == 10001; }));
    EXPECT_EQ(bridge->LiveSlots(), std::vector<std::int64_t> {10001});
    ::close(fd);
}

TEST_F(ReliabilityTest, AnEmptyDatagramTakesOverNobodysReplies)
{
    setRole(NetworkMode::UdpServer);
    settings.IsBridging = true;
    activate();
    const auto port = static_cast<quint16>(bridge->serverSlot(0).localPort());
    QUdpSocket asker, stranger;
    asker.bind(QHostAddress::LocalHost, 0);
    stranger.bind(QHostAddress::LocalHost, 0);
    asker.writeDatagram("q", 1, QHostAddress::LocalHost, port);
    ASSERT_EQ(pty.readExactly(1), "q");
    stranger.writeDatagram("", 0, QHostAddress::LocalHost, port); // on loopback: there at once
    ASSERT_TRUE(waitUntil([&] { return NoDatagramWaitsAt(port); })); // and passed over
    pty.write("answer");
    ASSERT_TRUE(waitUntil([&] { return asker.hasPendingDatagrams(); }));
    EXPECT_EQ(asker.receiveDatagram().data(), "answer");
    EXPECT_FALSE(stranger.hasPendingDatagrams());
}

TEST_F(ReliabilityTest, ATcpClientRoleServerThatNeverReadsIsDroppedNotBuffered)
{
    // A server that accepts and never reads: the bridge's queue stays bounded, the connection is
    // closed as too slow (logged in Bridging mode too, with what was lost) and, with
    // auto-reconnect on, a new one is made at once.
    int port = 0;
    const int listener = listenOnLoopback(port, 8, 4096);
    ASSERT_GE(listener, 0);
    setRole(NetworkMode::TcpClient);
    console.port = std::to_string(port);
    settings.IsBridging = true;
    settings.AutoReconnect = true;
    settings.ReconnectInterval = "3600"; // only the drop reconnects within the test
    activate();

    std::vector<int> accepted;
    auto acceptAll = [&] {
        pollfd p {listener, POLLIN, 0};
        while (::poll(&p, 1, 0) > 0)
            accepted.push_back(::accept(listener, nullptr, nullptr));
    };
    std::int64_t maxQueued = 0;
    const std::string chunk = streamChunk(3, 0, 64 * 1024);
    for (int i = 0; i < 1024 && accepted.size() < 2; ++i) { // at most 64 MiB
        pty.write(chunk);
        spin(0);
        acceptAll();
        maxQueued = std::max(maxQueued, bridge->clientSocket().bytesToWrite());
    }
    EXPECT_GE(accepted.size(), 2u) << "no new connection after the drop";
    EXPECT_LE(maxQueued, Bridge::kMaxClientBacklog + std::int64_t {64 * 1024});
    EXPECT_EQ(bridge->State(), SessionState::Active);
    const std::string line
        = " [TCP/IP]: Server 127.0.0.1:" + console.port + " too slow, connection closed; ";
    const std::size_t at = console.log.find(line);
    EXPECT_NE(at, std::string::npos) << console.log.substr(0, 2000);
    if (at != std::string::npos) {
        EXPECT_GT(std::stoll(console.log.substr(at + line.size())), Bridge::kMaxClientBacklog);
    }
    for (int fd : accepted)
        ::close(fd);
    ::close(listener);
}
