// Bridge throughput and latency against socat, on a pseudo-terminal pair and loopback TCP.
//
// The bridge engine runs in a child process (its own event loop, as in the program); this
// process plays the serial device on the pty's far end and the TCP client(s) with plain blocking
// sockets. socat is measured the same way on the same kind of pty pair in the same run.
//
//   velmaro_bench_bridge [MiB]      (default 64)

#include "bench_util.h"
#include "bridge_child.h"
#include "bridge/packet_gap.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pty.h>
#include <random>
#include <signal.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

using Clock = std::chrono::steady_clock;

namespace {

using bench::Pty;
using bench::freePort;

// ---- the device side and the clients --------------------------------------------------------



int connectTo(int port, int timeoutMs = 5000)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Clock::now() < deadline) {
        int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0) {
            int one = 1;
            setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            return s;
        }
        ::close(s);
        usleep(20000);
    }
    return -1;
}

void setNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

std::string randomBytes(std::size_t n)
{
    std::mt19937_64 rng(42);
    std::string s(n, '\0');
    for (std::size_t i = 0; i + 8 <= n; i += 8) {
        const auto v = rng();
        std::memcpy(&s[i], &v, 8);
    }
    return s;
}

// Pushes data into `in` while draining `out`; seconds until every byte arrived, or -1 when the
// bytes differ or stall.
double transfer(int in, int out, const std::string &data)
{
    setNonBlocking(in);
    setNonBlocking(out);
    std::string got;
    got.reserve(data.size());
    std::size_t sent = 0;
    std::vector<char> buf(1 << 16);
    const auto start = Clock::now();
    auto lastProgress = start;
    while (got.size() < data.size()) {
        pollfd fds[2] = {{in, static_cast<short>(sent < data.size() ? POLLOUT : 0), 0},
                         {out, POLLIN, 0}};
        poll(fds, 2, 100);
        if (sent < data.size() && (fds[0].revents & POLLOUT)) {
            ssize_t n = ::write(in, data.data() + sent, std::min<std::size_t>(data.size() - sent, 1 << 16));
            if (n > 0)
                sent += static_cast<std::size_t>(n);
        }
        if (fds[1].revents & POLLIN) {
            ssize_t n = ::read(out, buf.data(), buf.size());
            if (n > 0) {
                got.append(buf.data(), static_cast<std::size_t>(n));
                lastProgress = Clock::now();
            }
        }
        if (Clock::now() - lastProgress > std::chrono::seconds(10))
            return -1;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return got == data ? seconds : -1;
}

bool readFull(int fd, char *p, std::size_t n)
{
    while (n) {
        pollfd f {fd, POLLIN, 0};
        if (poll(&f, 1, 5000) <= 0)
            return false;
        ssize_t r = ::read(fd, p, n);
        if (r <= 0)
            continue;
        p += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

// 8-byte messages: client -> bridge -> device, echoed by the device, back to the client.
std::vector<double> roundTrips(int client, int master, int trips)
{
    fcntl(client, F_SETFL, fcntl(client, F_GETFL) & ~O_NONBLOCK);
    std::vector<double> ms;
    char msg[8] = {'p', 'i', 'n', 'g', 0, 0, 0, 0};
    char buf[8];
    for (int i = 0; i < trips; ++i) {
        std::memcpy(msg + 4, &i, 4);
        const auto t0 = Clock::now();
        if (::write(client, msg, 8) != 8 || !readFull(master, buf, 8) || ::write(master, buf, 8) != 8
            || !readFull(client, buf, 8) || std::memcmp(buf, msg, 8) != 0)
            return {};
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    std::sort(ms.begin(), ms.end());
    return ms;
}

struct Figures
{
    double up = -1, down = -1, median = -1, p99 = -1, fanout = -1;
    std::int64_t gap = 0; // microseconds
};

void drain(int fd)
{
    setNonBlocking(fd);
    char b[4096];
    while (::read(fd, b, sizeof b) > 0) { }
}

Figures measure(const std::string &data, int trips, bool socat, int clientsForFanout)
{
    Figures f;
    Pty pty;
    const int port = freePort();
    std::fflush(stdout);
    pid_t child = fork();
    if (child == 0) {
        ::close(pty.master);
        if (socat) {
            const std::string a = pty.device + ",raw,echo=0";
            const std::string b = "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr,nodelay";
            execlp("socat", "socat", "-b65536", a.c_str(), b.c_str(), nullptr);
            _exit(127);
        }
        bench::runBridge(pty.device, port);
    }
    int client = connectTo(port);
    if (client < 0) {
        kill(child, SIGTERM);
        waitpid(child, nullptr, 0);
        return f;
    }
    usleep(100000);
    f.gap = socat ? 0 : velmaro::PacketGapUs(115200, {velmaro::SerialDeviceKind::PseudoTerminal, 0});
    // Best of three, so that a busy moment of the machine does not decide the figure.
    for (int round = 0; round < 3; ++round) {
        const double up = transfer(pty.master, client, data);
        const double down = transfer(client, pty.master, data);
        if (up < 0 || down < 0) {
            f.up = f.down = -1;
            break;
        }
        f.up = f.up < 0 ? up : std::min(f.up, up);
        f.down = f.down < 0 ? down : std::min(f.down, down);
    }
    drain(pty.master);
    drain(client);
    auto rtt = roundTrips(client, pty.master, trips);
    if (!rtt.empty()) {
        f.median = rtt[rtt.size() / 2];
        f.p99 = rtt[std::min(rtt.size() - 1, rtt.size() * 99 / 100)];
    }
    if (clientsForFanout > 0) {
        std::vector<int> clients;
        for (int i = 0; i < clientsForFanout; ++i)
            clients.push_back(connectTo(port));
        usleep(200000); // every accept handled
        const std::string packet = data.substr(0, 64);
        const auto t0 = Clock::now();
        if (::write(pty.master, packet.data(), packet.size()) == 64) {
            bool all = true;
            for (int c : clients) {
                char b[64];
                all = all && c >= 0 && readFull(c, b, 64) && std::memcmp(b, packet.data(), 64) == 0;
            }
            if (all)
                f.fanout = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        }
        for (int c : clients)
            ::close(c);
    }
    ::close(client);
    kill(child, SIGTERM);
    waitpid(child, nullptr, 0);
    return f;
}

std::string mbps(double seconds, std::size_t bytes)
{
    if (seconds <= 0)
        return "FAILED";
    char b[32];
    std::snprintf(b, sizeof b, "%.1f MiB/s", bytes / 1048576.0 / seconds);
    return b;
}

std::string millis(double v)
{
    if (v < 0)
        return "n/a";
    char b[32];
    std::snprintf(b, sizeof b, "%.3f ms", v);
    return b;
}

} // namespace

int main(int argc, char **argv)
{
    const std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 64;
    const int trips = 2000;
    const std::string data = randomBytes(mib * 1048576);
    signal(SIGPIPE, SIG_IGN);

    std::printf("bridge benchmark: %zu MiB each way (best of 3), %d round trips of 8 bytes, pty pair + loopback TCP\n",
                mib, trips);
    const Figures ours = measure(data, trips, false, 100);
    const Figures ref = measure(data, trips, true, 0);

    std::printf("%-38s %18s %18s\n", "", "velmaro", "socat");
    std::printf("%-38s %18s %18s\n", "serial -> TCP throughput", mbps(ours.up, data.size()).c_str(),
                mbps(ref.up, data.size()).c_str());
    std::printf("%-38s %18s %18s\n", "TCP -> serial throughput", mbps(ours.down, data.size()).c_str(),
                mbps(ref.down, data.size()).c_str());
    std::printf("%-38s %18s %18s\n", "round trip, median", millis(ours.median).c_str(),
                millis(ref.median).c_str());
    std::printf("%-38s %18s %18s\n", "round trip, 99th percentile", millis(ours.p99).c_str(),
                millis(ref.p99).c_str());
    std::printf("%-38s %18s %18s\n", "packet gap in effect (115200 baud)",
                millis(ours.gap / 1000.0).c_str(), "none");
    std::printf("%-38s %18s %18s\n", "64-byte packet held by 100 clients", millis(ours.fanout).c_str(),
                "n/a");
    const bool ok = ours.up > 0 && ours.down > 0 && ref.up > 0 && ref.down > 0;
    std::printf("throughput ratios velmaro/socat: serial->TCP %.2f, TCP->serial %.2f\n",
                ok ? ref.up / ours.up : 0.0, ok ? ref.down / ours.down : 0.0);
    return ok ? 0 : 1;
}
