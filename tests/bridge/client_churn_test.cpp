// SPDX-License-Identifier: MIT
// Clients that come and go while data streams. A send to a client can fail at once and close it,
// so every walk over the client table must survive a client leaving during the walk.
#include "bridge/gateway_fixture.h"
#include "bridge/session_fixture.h"
#include "support/raw_socket.h"

#include <QTcpSocket>

#include <random>

using namespace velmaro;

namespace {

// Writes pseudo-random bytes to the far end of the serial line as fast as the line takes them,
// on a thread of its own, until stopped.
class SerialStreamer
{
public:
    explicit SerialStreamer(int fd)
        : fd_(fd)
        , thread_([this] { run(); })
    { }
    ~SerialStreamer() { stop(); }
    void stop()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    std::uint64_t written() const { return written_; }

private:
    void run()
    {
        std::mt19937 rng(5);
        std::string chunk(4096, '\0');
        while (!stop_) {
            for (auto &c : chunk)
                c = static_cast<char>(rng());
            pollfd p {fd_, POLLOUT, 0};
            if (::poll(&p, 1, 20) <= 0)
                continue;
            const ssize_t n = ::write(fd_, chunk.data(), chunk.size());
            if (n > 0)
                written_ += static_cast<std::uint64_t>(n);
        }
    }
    int fd_;
    std::atomic<bool> stop_ {false};
    std::atomic<std::uint64_t> written_ {0};
    std::thread thread_;
};

// The ways a client leaves: FIN (a reset when data it never read is waiting), reset, and a
// half close that leaves the socket open for a while.
void leave(int fd, int how)
{
    switch (how % 3) {
    case 0:
        ::close(fd);
        break;
    case 1:
        resetClose(fd);
        break;
    default:
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
        break;
    }
}

// Waits for all of `text` to arrive on the socket, turning the event loop meanwhile.
bool receives(QTcpSocket &socket, const std::string &text, int timeoutMs = 5000)
{
    std::string got;
    return waitUntil(
        [&] {
            got += socket.readAll().toStdString();
            return got.find(text) != std::string::npos;
        },
        timeoutMs);
}

class ClientChurnTest : public SessionFixture
{
};

// A Modbus TCP "read holding registers" request for registers start..start+count-1.
std::string readRequest(int transaction, int start, int count)
{
    std::string r;
    for (int v : {transaction >> 8, transaction, 0, 0, 0, 6, kSlaveId, 3, start >> 8, start,
             count >> 8, count})
        r += static_cast<char>(v & 0xFF);
    return r;
}

} // namespace

TEST_F(ClientChurnTest, ClientsThatCloseOrResetWhileSerialDataStreamsNeverTakeTheServerDown)
{
    settings.IsBridging = true;
    setRole(NetworkMode::TcpServer);
    activate();
    const int port = bridge->serverSlot(0).localPort();
    QTcpSocket steady;
    steady.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
    std::uint64_t steadyBytes = 0;
    QObject::connect(
        &steady, &QTcpSocket::readyRead, [&] { steadyBytes += steady.readAll().size(); });
    ASSERT_TRUE(waitUntil([&] { return bridge->ConnectedClients() == 1; }));

    SerialStreamer streamer(pty.masterFd());
    for (int cycle = 0; cycle < 300; ++cycle) {
        std::vector<int> fds;
        const int before = bridge->ClientCount();
        for (int k = 0; k < 4; ++k)
            fds.push_back(connectTo(port));
        ASSERT_TRUE(waitUntil([&] { return bridge->ClientCount() == before + 4; }))
            << "cycle " << cycle;
        spin(1); // data flows to the new clients
        for (std::size_t k = 0; k < fds.size(); ++k)
            leave(fds[k], cycle + static_cast<int>(k));
        spin(0);
    }
    streamer.stop();
    EXPECT_GT(streamer.written(), 0u);
    EXPECT_GT(steadyBytes, 0u);
    ASSERT_EQ(bridge->State(), SessionState::Active);
    ASSERT_TRUE(waitUntil([&] { return bridge->ConnectedClients() == 1; }));

    // The server still serves: a new client gets what the device sends next.
    QTcpSocket fresh;
    fresh.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
    ASSERT_TRUE(waitUntil([&] { return bridge->ConnectedClients() == 2; }));
    spin(50);
    fresh.readAll();
    pty.write("after the churn");
    EXPECT_TRUE(receives(fresh, "after the churn"));
    EXPECT_TRUE(console.messages.empty()) << console.messages[0].text;
}

class GatewayChurnTest : public testing::TestWithParam<bool>
{
};

TEST_P(GatewayChurnTest, MastersThatResetAroundAReplyOrSendNoiseNeverTakeTheGatewayDown)
{
    const bool rtu = GetParam();
    PtyPair pty;
    Gateway g(pty.device(), rtu);
    const int port = g.activate();
    std::unique_ptr<RtuSlave> rtuSlave;
    std::unique_ptr<AsciiSlave> asciiSlave;
    if (rtu)
        rtuSlave = std::make_unique<RtuSlave>(pty.masterFd());
    else
        asciiSlave = std::make_unique<AsciiSlave>(pty.masterFd());

    std::mt19937 rng(42);
    for (int cycle = 0; cycle < 200; ++cycle) {
        std::vector<int> masters;
        const int before = g.bridge->ClientCount();
        for (int k = 0; k < 4; ++k)
            masters.push_back(connectTo(port));
        ASSERT_TRUE(waitUntil([&] { return g.bridge->ClientCount() == before + 4; }));
        // One master asks; the others leave while its reply is on the way (two reset, one
        // closes), and the one that asked resets once the reply is there.
        const std::string request = readRequest(cycle, cycle % 8, 2);
        [[maybe_unused]] auto n = ::send(masters[0], request.data(), request.size(), MSG_NOSIGNAL);
        resetClose(masters[1]);
        resetClose(masters[2]);
        ::close(masters[3]);
        // A busy moment of the event loop: the resets and the reply are handled in one turn,
        // so the reply may go out before the resets have been seen.
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
        pollfd p {masters[0], POLLIN, 0};
        waitUntil([&] { return ::poll(&p, 1, 0) > 0; }, 300);
        resetClose(masters[0]);
        if (cycle % 10 == 0) { // and someone sends noise
            const int noisy = connectTo(port);
            std::string noise(rng() % 300 + 1, '\0');
            for (auto &c : noise)
                c = static_cast<char>(rng());
            n = ::send(noisy, noise.data(), noise.size(), MSG_NOSIGNAL);
            leave(noisy, cycle / 10);
        }
        spin(0);
    }
    // The last replies meet closed masters.
    ASSERT_TRUE(waitUntil(
        [&] { return !g.bridge->Gateway().awaitingReply() && g.bridge->Gateway().queued() == 0; }));

    EXPECT_EQ(g.bridge->State(), SessionState::Active);
    uint16_t regs[3] = {};
    int rc = 0;
    ASSERT_TRUE(withMaster(port, [&](modbus_t *m) { rc = modbus_read_registers(m, 4, 3, regs); }));
    EXPECT_EQ(rc, 3);
    EXPECT_EQ(regs[0], rtu ? 1004 : 2004);
    EXPECT_EQ(regs[2], rtu ? 1006 : 2006);
}

INSTANTIATE_TEST_SUITE_P(RtuAndAscii, GatewayChurnTest, testing::Bool(),
    [](const testing::TestParamInfo<bool> &info) { return info.param ? "Rtu" : "Ascii"; });
