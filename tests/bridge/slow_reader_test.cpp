// SPDX-License-Identifier: MIT
// A client that reads more slowly than its device sends is slowed down, not cut off, where the
// serial line can wait: pyserial's rfc2217:// client writes a stream through an echo device on a
// pseudo-terminal and reads the echo back a little slower (pyserial takes its input byte by byte).
#include "bridge/session_fixture.h"

#include <QFile>
#include <QProcess>

#include <atomic>
#include <poll.h>
#include <thread>
#include <unistd.h>

using namespace velmaro;

namespace {

// The device: sends back what it receives, waiting when the line does not take it.
class EchoDevice
{
public:
    explicit EchoDevice(int fd)
        : thread_([this, fd] { run(fd); })
    { }
    ~EchoDevice()
    {
        stop_ = true;
        thread_.join();
    }

private:
    void run(int fd)
    {
        char buf[4096];
        while (!stop_) {
            pollfd in {fd, POLLIN, 0};
            if (::poll(&in, 1, 50) <= 0)
                continue;
            const ssize_t n = ::read(fd, buf, sizeof buf);
            for (ssize_t done = 0; n > 0 && done < n && !stop_;) {
                const ssize_t w = ::write(fd, buf + done, static_cast<std::size_t>(n - done));
                if (w > 0) {
                    done += w;
                } else {
                    pollfd out {fd, POLLOUT, 0};
                    ::poll(&out, 1, 50);
                }
            }
        }
    }

    std::atomic<bool> stop_ {false};
    std::thread thread_;
};

class SlowReaderTest : public SessionFixture
{
};

} // namespace

TEST_F(SlowReaderTest, ASlowRfc2217ReaderGetsTheWholeStreamThroughAnEchoDevice)
{
    if (QProcess::execute("/usr/bin/python3", {"-c", "import serial.rfc2217"}) != 0)
        GTEST_SKIP() << "needs python3-serial";
    setRole(NetworkMode::TcpServer);
    settings.Rfc2217 = true;
    settings.IsBridging = true;
    activate();
    EchoDevice device(pty.masterFd());
    QProcess client;
    client.start("/usr/bin/python3",
        {VELMARO_SLOW_READER,
            QString("rfc2217://127.0.0.1:%1").arg(bridge->serverSlot(0).localPort()), "10"});
    ASSERT_TRUE(waitUntil([&] { return client.state() == QProcess::NotRunning; }, 90000));
    const std::string result = client.readAllStandardOutput().trimmed().toStdString();
    EXPECT_EQ(result, "ok 10485760") << client.readAllStandardError().toStdString() << console.log;
    EXPECT_EQ(console.log.find("too slow"), std::string::npos) << console.log;
}
