// SPDX-License-Identifier: MIT
// A break an RFC 2217 client asks for reaches the serial device, on a line without modem lines
// too. A pseudo-terminal takes the system's break requests (TIOCSBRK, TIOCCBRK) but shows
// nothing of them on its other side, so this program watches them where they leave for the
// kernel: its own ioctl stands in front of the C library's (it is a program of its own for that
// reason), notes the break requests with the device they went to, and passes every request on
// unchanged.
#include "bridge/rfc2217_fixture.h"
#include "bridge/session_fixture.h"

#include <cstdarg>
#include <mutex>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace {

struct BreakRequest
{
    dev_t device;
    bool on; // TIOCSBRK, else TIOCCBRK
    int result;
};

std::mutex requestsLock;
std::vector<BreakRequest> requests;

std::vector<BreakRequest> breakRequests()
{
    std::lock_guard lock(requestsLock);
    return requests;
}

} // namespace

extern "C" int ioctl(int fd, unsigned long request, ...) noexcept
{
    va_list args;
    va_start(args, request);
    void *argument = va_arg(args, void *);
    va_end(args);
    const int result = static_cast<int>(::syscall(SYS_ioctl, fd, request, argument));
    if (request == TIOCSBRK || request == TIOCCBRK) {
        const int error = errno;
        struct stat st = {};
        if (::fstat(fd, &st) == 0) {
            std::lock_guard lock(requestsLock);
            requests.push_back({st.st_rdev, request == TIOCSBRK, result});
        }
        errno = error;
    }
    return result;
}

using namespace velmaro;

TEST_F(SessionFixture, EveryBreakAClientAsksForReachesAPseudoTerminal)
{
    setRole(NetworkMode::TcpServer);
    settings.Rfc2217 = true;
    settings.LocalPort = "0";
    activate();
    struct stat line = {};
    ASSERT_EQ(::fstat(pty.slaveFd(), &line), 0);
    auto client = JoinRfc2217(static_cast<quint16>(bridge->serverSlot(0).localPort()));

    struct Case
    {
        const char *what;
        std::string command;
    };
    using namespace rfc2217;
    const Case cases[] = {
        {"SET-CONTROL BREAK-ON, then BREAK-OFF",
            ClientMessage(SetControl, BreakOn) + ClientMessage(SetControl, BreakOff)},
        {"Telnet's BRK: a timed break", Bytes({telnet::kIac, telnet::kBrk})},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        {
            std::lock_guard lock(requestsLock);
            requests.clear();
        }
        client->write(QByteArray::fromStdString(k.command));
        ASSERT_TRUE(waitUntil([&] { return breakRequests().size() >= 2; }));
        const std::vector<BreakRequest> seen = breakRequests();
        ASSERT_EQ(seen.size(), 2u);
        for (std::size_t i = 0; i < seen.size(); ++i) {
            EXPECT_EQ(seen[i].device, line.st_rdev) << "request " << i << " went elsewhere";
            EXPECT_EQ(seen[i].on, i == 0) << "request " << i;
            EXPECT_EQ(seen[i].result, 0) << "request " << i << " refused";
        }
    }
}
