// SPDX-License-Identifier: MIT
// libmodbus's own unit tests through the gateway: its unit-test server as an RTU slave on a
// serial line behind Velmaro, its unit-test client in TCP mode against Velmaro's Modbus TCP
// server. The two programs are libmodbus's (tests/unit-test-server.c and unit-test-client.c); they
// are not part of this tree and are built apart, against the system's libmodbus: the folder that
// holds them is given at configure time (-DVELMARO_LIBMODBUS_UNIT_TESTS=DIR), and this test
// exists only then. What the programs must do beyond libmodbus's own (see the README's "Test it"):
// the server opens the serial device named after "rtu"; the client addresses unit 17 (the
// server's) in TCP mode too, its raw requests as well, and goes on after a failed check instead
// of stopping, so that every check has an outcome. Version 3.1.8's programs are the newest that
// build against Debian 12's libmodbus (3.1.6); they make 110 checks.
//
// The client asks 127.0.0.1:1502, a fixed port: the test runs in a network namespace of its own,
// where nothing else listens there.
#include "bridge/gateway_fixture.h"
#include "support/loopback_netns.h"
#include "support/pseudo_terminal.h"

#include <QProcess>
#include <QRegularExpression>

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

using namespace velmaro;

namespace {

// Two pseudo-terminals joined at their far ends, as a cable joins two serial ports: what one
// program writes to its device, the other reads from its own. Each program opens a device path.
class Cable
{
public:
    Cable()
        : thread_([this] { run(); })
    { }
    ~Cable()
    {
        stop_ = true;
        thread_.join();
    }
    const std::string &a() const { return a_.device(); }
    const std::string &b() const { return b_.device(); }

private:
    void run()
    {
        while (!stop_) {
            pollfd p[2] = {{a_.master(), POLLIN, 0}, {b_.master(), POLLIN, 0}};
            if (::poll(p, 2, 20) <= 0)
                continue;
            for (int i = 0; i < 2; ++i) {
                if (!(p[i].revents & POLLIN))
                    continue;
                char buf[512];
                const ssize_t n = ::read(p[i].fd, buf, sizeof buf);
                for (ssize_t at = 0; n > 0 && at < n;) {
                    const ssize_t w
                        = ::write(p[1 - i].fd, buf + at, static_cast<std::size_t>(n - at));
                    if (w > 0)
                        at += w;
                }
            }
        }
    }
    PseudoTerminal a_, b_;
    std::atomic<bool> stop_ {false};
    std::thread thread_;
};

// The outcome of each check the client made: "OK" or the failure, after the check's title
// ("3/3 Response with an invalid TID or slave").
struct Checks
{
    int passed = 0;
    std::multiset<std::string> failed; // their titles
};

Checks readChecks(const std::string &out)
{
    Checks checks;
    // Each check prints its title ("3/3 Response with an invalid TID or slave: ", or
    // "* modbus_read_registers: "), then "OK" or a line "Line N: assertion error for ...". The
    // client's debug output (frames, "Waiting for a confirmation...") comes before the title.
    static const QRegularExpression title(R"((?:^|\])(\d+(?:-[A-Z])?/\d+ [^:]+|\* [^:]+):)");
    std::string last;
    std::size_t at = 0;
    while (at < out.size()) {
        std::size_t end = out.find('\n', at);
        if (end == std::string::npos)
            end = out.size();
        const std::string line = out.substr(at, end - at);
        at = end + 1;
        if (const QRegularExpressionMatch m = title.match(QString::fromStdString(line));
            m.hasMatch()) {
            const std::string found = m.captured(1).toStdString();
            last = found.substr(found.front() == '*' ? 2 : 0);
        }
        if (line.size() >= 2 && line.compare(line.size() - 2, 2, "OK") == 0)
            ++checks.passed;
        else if (line.find(": assertion error for '") != std::string::npos)
            checks.failed.insert(last);
    }
    return checks;
}

} // namespace

TEST(LibmodbusUnitTests, AllButFourNamedChecksPassThroughTheGateway)
{
    LoopbackNetworkNamespace network({});
    if (!network.ready())
        GTEST_SKIP() << "needs a network namespace of its own (root): the client asks 1502";
    Cable cable;
    Gateway g(cable.a(), true, "115200");
    g.console.port = "1502";
    g.settings.IsBridging = true;
    // Longer than the 500 ms the server sleeps before answering in "Adequate response timeout
    // (0.6s > 0.5s)", with room for a loaded machine, and short enough that the exception for a
    // request nobody answers reaches the client within the time it waits for its next request's
    // reply.
    g.settings.ModbusTimeoutMs = 700;
    ASSERT_EQ(g.activate(), 1502);

    const QString dir = QStringLiteral(VELMARO_LIBMODBUS_UNIT_TESTS);
    QProcess server;
    server.setProcessChannelMode(QProcess::MergedChannels);
    server.start(dir + "/unit-test-server", {"rtu", QString::fromStdString(cable.b())});
    ASSERT_TRUE(server.waitForStarted(5000)) << "no unit-test-server in " << dir.toStdString();
    // It has opened the device once one of its descriptors is the device.
    const std::filesystem::path device = std::filesystem::canonical(cable.b());
    const std::string fds = "/proc/" + std::to_string(server.processId()) + "/fd";
    ASSERT_TRUE(waitUntil([&] {
        std::error_code ec;
        for (const auto &fd : std::filesystem::directory_iterator(fds, ec))
            if (std::filesystem::read_symlink(fd.path(), ec) == device)
                return true;
        return server.state() == QProcess::NotRunning;
    }));
    ASSERT_EQ(server.state(), QProcess::Running) << server.readAll().toStdString();

    QProcess client;
    client.start(dir + "/unit-test-client", {"tcp"});
    ASSERT_TRUE(client.waitForStarted(5000)) << "no unit-test-client in " << dir.toStdString();
    std::string out;
    ASSERT_TRUE(waitUntil(
        [&] {
            out += client.readAll().toStdString();
            return client.state() == QProcess::NotRunning;
        },
        100000))
        << out;
    out += client.readAll().toStdString();
    server.kill();
    server.waitForFinished(5000);

    const Checks checks = readChecks(out);
    // What no gateway to an RTU line can pass: the client in TCP mode expects a TCP server, which
    // answers every unit itself, and the server in RTU mode answers its own unit only.
    //  - "Response from slave 18": unit 18 is nobody on the line; the gateway answers 0B after
    //    its time-out.
    //  - "Reply after a query with unit id == 0": unit 0 is the broadcast on a serial line, which
    //    no device answers.
    //  - "Adapted byte timeout (7ms > 5ms)": the server answers it by writing to a TCP socket byte
    //    by byte, which it cannot do on a serial line: nothing is answered.
    // And one the gateway fails by its own rule: the bad-response check ("modbus_read_registers":
    // 1 register for a read of 2) comes right after the unanswered 1-register read above timed
    // out, and a reply that fits the request that timed out just before exactly is taken for its
    // late reply and discarded, so the master gets 0B instead of the short reply.
    const std::multiset<std::string> expected {"1/3 Response from slave 18",
        "2/3 Reply after a query with unit id == 0", "2/2 Adapted byte timeout (7ms > 5ms)",
        "modbus_read_registers"};
    EXPECT_EQ(checks.failed, expected) << out << "\n" << g.console.log;
    EXPECT_EQ(checks.passed, 106) << out;
}
