// SPDX-License-Identifier: MIT
// Bridge throughput, latency, fan-out, CPU and memory against socat (and ser2net where it is
// installed), on a pseudo-terminal pair and loopback TCP.
//
// Each tool runs as its own process: Velmaro is the program itself (`velmaro --headless`, its
// log on /dev/null), in Bridging mode and in Debugging mode; this process plays the serial device
// on the pty's far end and the TCP clients with plain sockets. socat reads with the buffer size
// Velmaro's serial port reads with (32 KiB). Every figure is the median of 5 runs.
//
//   velmaro_bench_bridge [MiB] [runs]      (defaults 16 and 5)

#include "bench_util.h"
#include "bridge/serial/packet_gap.h"
#include "support/temp_dir.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <random>
#include <signal.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

using Clock = std::chrono::steady_clock;

namespace {

using bench::freePort;
using bench::Pty;

// ---- the device side and the clients --------------------------------------------------------

int connectTo(int port, int timeoutMs = 5000)
{
    // Retries the connect until the deadline, because the peer was just forked and may not be
    // listening yet. Each failed try closes its socket and waits 20 ms, so the 5000 ms default
    // allows roughly 250 tries. The result is -1 when time runs out.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Clock::now() < deadline) {
        int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0) {
            int one = 1;
            // Nagle's algorithm is turned off so each 8-byte round-trip message goes out at once
            // instead of waiting to be joined with later data.
            setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            return s;
        }
        ::close(s);
        usleep(20000);
    }
    return -1;
}

// The new flag is OR-ed into the current flags so that any flags already set stay as they are.
void setNonBlocking(int fd)
{
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

std::string randomBytes(std::size_t n)
{
    // The fixed seed gives every run and every peer the same bytes. Each draw fills 8 bytes, so a
    // tail of n % 8 bytes stays zero: n = 13 fills bytes 0..7 and leaves 5 zeros.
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
    // Both ends are non-blocking so one thread can keep writing and reading. Otherwise a blocked
    // write could wait forever on a reader that never runs.
    setNonBlocking(in);
    setNonBlocking(out);
    std::string got;
    got.reserve(data.size());
    std::size_t sent = 0;
    std::vector<char> buf(1 << 16);
    const auto start = Clock::now();
    auto lastProgress = start;
    while (got.size() < data.size()) {
        // POLLOUT is asked for only while bytes remain to send. After that, the poll waits only
        // for incoming data.
        pollfd fds[2]
            = {{in, static_cast<short>(sent < data.size() ? POLLOUT : 0), 0}, {out, POLLIN, 0}};
        // The 100 ms timeout lets the stall check below run even when no descriptor is ready.
        poll(fds, 2, 100);
        if (sent < data.size() && (fds[0].revents & POLLOUT)) {
            // At most 64 KiB goes in per write; a short write just leaves `sent` behind for the
            // next turn.
            ssize_t n = ::write(
                in, data.data() + sent, std::min<std::size_t>(data.size() - sent, 1 << 16));
            if (n > 0)
                sent += static_cast<std::size_t>(n);
        }
        if (fds[1].revents & POLLIN) {
            ssize_t n = ::read(out, buf.data(), buf.size());
            if (n > 0) {
                got.append(buf.data(), static_cast<std::size_t>(n));
                // Only received bytes count as progress. A peer that accepts writes but forwards
                // nothing still hits the 10 s limit.
                lastProgress = Clock::now();
            }
        }
        if (Clock::now() - lastProgress > std::chrono::seconds(10))
            return -1;
    }
    // The time runs from the first poll to the arrival of the last byte. The content is compared
    // only once everything has arrived.
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return got == data ? seconds : -1;
}

// Each wait is a fresh 5 s poll, so a slow but steady stream never times out. A read of zero or
// less goes back to poll instead of failing.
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
    // transfer left this socket non-blocking. Blocking mode is restored so the 8-byte write
    // completes in one call.
    fcntl(client, F_SETFL, fcntl(client, F_GETFL) & ~O_NONBLOCK);
    std::vector<double> ms;
    char msg[8] = {'p', 'i', 'n', 'g', 0, 0, 0, 0};
    char buf[8];
    for (int i = 0; i < trips; ++i) {
        // The trip index goes into the last 4 bytes so that each message differs. A stale echo
        // from an earlier trip then fails the compare.
        std::memcpy(msg + 4, &i, 4);
        const auto t0 = Clock::now();
        // One trip: the client sends, the device side reads all 8 bytes from the pty master and
        // writes them back, and the client reads them. Any failure returns an empty vector, so the
        // caller leaves median and p99 at -1.
        if (::write(client, msg, 8) != 8 || !readFull(master, buf, 8)
            || ::write(master, buf, 8) != 8 || !readFull(client, buf, 8)
            || std::memcmp(buf, msg, 8) != 0)
            return {};
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    // The times are sorted so the caller can pick percentiles by index.
    std::sort(ms.begin(), ms.end());
    return ms;
}

void drain(int fd)
{
    // Reads until the non-blocking read returns 0 or -1 (nothing left). Leftover bytes from one
    // phase would otherwise corrupt the next phase's compare.
    setNonBlocking(fd);
    char b[4096];
    while (::read(fd, b, sizeof b) > 0) { }
}

// The order of peers in main's list, not this enum, fixes the result indices and the
// VELMARO_BENCH_ONLY numbers.
enum class Peer { VelmaroBridging, VelmaroDebugging, Socat, Ser2net };

const char *peerName(Peer p)
{
    switch (p) {
    case Peer::VelmaroBridging:
        return "velmaro";
    case Peer::VelmaroDebugging:
        return "velmaro (Debugging)";
    case Peer::Socat:
        return "socat";
    case Peer::Ser2net:
        return "ser2net";
    }
    return "?";
}

// -1 marks a figure that was not measured or whose run failed. The median skips such values, and
// the printers show them as "n/a" or "FAILED".
struct Figures
{
    double up = -1, down = -1; // seconds for the data each way
    double cpuPerMiB = -1; // CPU seconds of the bridge per MiB moved
    double median = -1, p99 = -1; // round trip, ms
    double fanout100 = -1, fanout1000 = -1; // ms until the last client has a 64-byte packet
    long rssKiB = -1; // resident memory after the transfers
};

// CPU seconds a process has used so far.
double cpuSeconds(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command name sits in parentheses and may hold spaces or parentheses, so splitting starts
    // after the last ')'.
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos)
        return -1;
    // close + 2 skips ") ", so the first field read is the state, field 3. Fields 14 and 15 are
    // user and system time in clock ticks. For example, 250 ticks at 100 ticks/s gives 2.5 s.
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    unsigned long utime = 0, stime = 0;
    for (int i = 3; fields >> field; ++i) {
        if (i == 14)
            utime = std::stoul(field);
        if (i == 15) {
            stime = std::stoul(field);
            break;
        }
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

long residentKiB(pid_t pid)
{
    return bench::procStatusNumber(pid, "VmRSS:");
}

// Writes the tool's configuration, forks and execs the tool in the child. The parent gets the pid
// at once without waiting for the listener, so callers connect with retries.
pid_t startPeer(Peer peer, const Pty &pty, int port, const std::string &dir)
{
    std::string config;
    if (peer == Peer::VelmaroBridging || peer == Peer::VelmaroDebugging) {
        // TCP server at 115200 baud, Bridging or Debugging, hex notation.
        config = dir + "/bench.ini";
        // The settings are written in the program's own file format; the only value that differs
        // between the two Velmaro peers is the character chosen by mode.
        std::ofstream(config, std::ios::binary)
            << "[0D0400]\r\n{0" << (peer == Peer::VelmaroBridging ? '0' : '1')
            << "0000101}\r\n(011000100)\r\n@" << port << "@\r\n#127.0.0.1#\r\n$5001$\r\n%41%\r\n"
            << "&600&\r\n/30/\r\n*0*\r\n!0!\r\n"; // any number of clients, 64 MiB for them
    } else if (peer == Peer::Ser2net) {
        // max-connections 1100 leaves room for the 1000 fan-out clients plus the main client.
        config = dir + "/ser2net.yaml";
        std::ofstream(config) << "connection: &bench\n  accepter: tcp,127.0.0.1," << port
                              << "\n  connector: serialdev," << pty.device()
                              << ",115200n81,local\n  options:\n    max-connections: 1100\n";
    }
    // stdout is flushed before the fork so the child does not start with a copy of unprinted
    // parent output.
    std::fflush(stdout);
    const pid_t child = fork();
    if (child != 0)
        return child;
    // VELMARO_BENCH_LOG=FILE keeps what the program prints, for a look at what it did.
    const char *log = std::getenv("VELMARO_BENCH_LOG");
    const int out
        = log ? ::open(log, O_WRONLY | O_CREAT | O_TRUNC, 0644) : ::open("/dev/null", O_WRONLY);
    // stdout and stderr share the one descriptor, so the tool's output lands in the log file, or
    // in /dev/null when no log is set.
    dup2(out, 1);
    dup2(out, 2);
    switch (peer) {
    case Peer::VelmaroBridging:
    case Peer::VelmaroDebugging: {
        const std::string velmaro = bench::programDir() + "/velmaro";
        execl(velmaro.c_str(), "velmaro", "--headless", "--settings", config.c_str(), "--com",
            pty.device().c_str(), nullptr);
        break;
    }
    case Peer::Socat: {
        // One connection: fanning out to many is a repeater's job, which socat does not do.
        const std::string a = pty.device() + ",raw,echo=0";
        const std::string b
            = "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr,nodelay";
        // -b32768 sets socat's transfer block to 32 KiB, the read size the file header names for
        // Velmaro's serial port.
        execlp("socat", "socat", "-b32768", a.c_str(), b.c_str(), nullptr);
        break;
    }
    case Peer::Ser2net:
        execlp("ser2net", "ser2net", "-n", "-d", "-c", config.c_str(), nullptr);
        break;
    }
    // _exit(127) is reached only when exec fails. _exit skips the exit handlers and stdio flushing
    // inherited from the parent.
    _exit(127);
}

// n more clients; the time until the last one holds a 64-byte packet from the device.
double fanout(int port, int masterFd, int n, const std::string &packet)
{
    // These clients come on top of the main client, which stays connected. The packet must reach
    // every one of them.
    std::vector<int> clients;
    for (int i = 0; i < n; ++i) {
        if (i % 16 == 15)
            usleep(10000); // in batches, so that the server's listen queue does not overflow
        // Each connect gets 2 s. The first failure ends the loop, and the size check below then
        // leaves the result at -1.
        const int c = connectTo(port, 2000);
        if (c < 0)
            break;
        clients.push_back(c);
    }
    double ms = -1;
    if (static_cast<int>(clients.size()) == n) {
        // The pause gives the server time to accept every client, so connection setup is not
        // counted in the timing.
        usleep(300000); // every accept handled
        const auto t0 = Clock::now();
        // One 64-byte write on the device side. Clients are read in order, so the clock stops when
        // the last one in the list has its copy.
        if (::write(masterFd, packet.data(), packet.size())
            == static_cast<ssize_t>(packet.size())) {
            bool all = true;
            for (int c : clients) {
                char b[64];
                // `all &&` short-circuits, so after the first failure no more clients are read.
                // This avoids a 5 s wait for each of the rest.
                all = all && readFull(c, b, 64) && std::memcmp(b, packet.data(), 64) == 0;
            }
            if (all)
                ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        }
    }
    for (int c : clients)
        ::close(c);
    // The pause lets the server notice the closed clients before the next phase starts.
    usleep(100000);
    return ms;
}

// Many clients that take one packet and then never read again: the time until the last one
// holds the packet, and the bridge's resident memory while the device goes on sending.
struct Crowd
{
    // baseKiB is the resident size after the first packet. peakKiB is the largest sample taken
    // while the device sends. stillConnected stays -1 until the final check.
    int clients = 0;
    double fanoutMs = -1;
    long baseKiB = -1, peakKiB = -1;
    int stillConnected = -1;
    double sentMiB = 0;
};

Crowd crowd(int n, std::size_t deviceMiB, const std::string &dir)
{
    Crowd c;
    Pty pty;
    const int port = freePort();
    const pid_t child = startPeer(Peer::VelmaroBridging, pty, port, dir);
    std::vector<int> clients;
    for (int i = 0; i < n; ++i) {
        if (i % 16 == 15)
            usleep(5000); // in batches, so that the listen queue does not overflow
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        // The receive buffer is set before connect so the advertised window stays small. Unread
        // data then piles up in the bridge rather than in the kernel.
        const int small = 4096; // the client's window stays small: the server's queue grows
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Only the first connect waits for the program to start: up to 250 tries 20 ms apart,
        // about 5 s. Later failures end the crowd at the clients already connected.
        if (i == 0) { // the program may still be starting
            for (int tries = 0;
                 tries < 250 && connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0;
                 ++tries)
                usleep(20000);
        } else if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
            ::close(fd);
            break;
        }
        clients.push_back(fd);
    }
    c.clients = static_cast<int>(clients.size());
    // The pause lets the bridge accept every client before the packet is timed.
    usleep(500000); // every accept handled
    const std::string packet = randomBytes(64);
    const auto t0 = Clock::now();
    // The same fan-out timing as fanout, but against clients with small receive windows.
    if (::write(pty.master(), packet.data(), packet.size()) == 64) {
        bool all = true;
        for (int fd : clients) {
            char b[64];
            all = all && readFull(fd, b, 64) && std::memcmp(b, packet.data(), 64) == 0;
        }
        if (all)
            c.fanoutMs = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    }
    c.baseKiB = c.peakKiB = residentKiB(child);

    // The device sends on; no client reads.
    const std::string data = randomBytes(deviceMiB * 1048576);
    setNonBlocking(pty.master());
    std::size_t sent = 0;
    auto lastProgress = Clock::now();
    // The loop stops when everything is sent, or after 30 s without one accepted write. That
    // happens once the bridge stops draining the pty.
    while (sent < data.size() && Clock::now() - lastProgress < std::chrono::seconds(30)) {
        pollfd f {pty.master(), POLLOUT, 0};
        // The poll only paces the loop (10 ms at most). The write is tried anyway and returns -1
        // on a full pty, because the master is non-blocking.
        poll(&f, 1, 10);
        const ssize_t w = ::write(
            pty.master(), data.data() + sent, std::min<std::size_t>(data.size() - sent, 4096));
        if (w > 0) {
            sent += static_cast<std::size_t>(w);
            lastProgress = Clock::now();
        }
        // Memory is sampled after every write attempt, so the peak follows the growth of the
        // bridge's queues.
        c.peakKiB = std::max(c.peakKiB, residentKiB(child));
    }
    c.sentMiB = static_cast<double>(sent) / 1048576.0;
    // The bridge gets half a second to take in the last bytes before the final memory sample.
    usleep(500000);
    c.peakKiB = std::max(c.peakKiB, residentKiB(child));
    c.stillConnected = 0;
    for (int fd : clients) {
        // A zero timeout makes this an instant check. A client counts as still connected only when
        // it shows no error, hangup or peer shutdown, meaning the bridge has not dropped it.
        pollfd f {fd, POLLRDHUP, 0};
        poll(&f, 1, 0);
        c.stillConnected += (f.revents & (POLLERR | POLLHUP | POLLRDHUP)) == 0;
        ::close(fd);
    }
    kill(child, SIGTERM);
    waitpid(child, nullptr, 0);
    return c;
}

Figures measure(Peer peer, const std::string &data, int trips, const std::string &dir,
    bool thousandClients = true)
{
    Figures f;
    const auto began = Clock::now();
    // Prints the seconds since this measurement began to stderr, so slow phases show while stdout
    // keeps the table.
    auto phase = [&](const char *what) {
        std::fprintf(stderr, "  %s %s: %.1f s\n", peerName(peer), what,
            std::chrono::duration<double>(Clock::now() - began).count());
    };
    Pty pty;
    const int port = freePort();
    const pid_t child = startPeer(peer, pty, port, dir);
    const int client = connectTo(port);
    // Without a client nothing can be measured. The peer is stopped and every figure stays -1.
    if (client < 0) {
        kill(child, SIGTERM);
        waitpid(child, nullptr, 0);
        return f;
    }
    // Lets the peer open the serial side before the CPU baseline is taken.
    usleep(200000);
    const double cpu0 = cpuSeconds(child);
    // "up" is device to client (serial to TCP). "down" runs only if up succeeded, because a failed
    // transfer can leave data in flight.
    f.up = transfer(pty.master(), client, data);
    f.down = f.up < 0 ? -1 : transfer(client, pty.master(), data);
    if (f.up > 0 && f.down > 0)
        f.cpuPerMiB = (cpuSeconds(child) - cpu0) / (2.0 * data.size() / 1048576.0);
    f.rssKiB = residentKiB(child);
    phase("throughput");
    drain(pty.master());
    drain(client);
    // Debugging mode is left out of the round-trip latency figures.
    if (peer != Peer::VelmaroDebugging) {
        auto rtt = roundTrips(client, pty.master(), trips);
        if (!rtt.empty()) {
            // size / 2 is the median index. The p99 index is size × 99 / 100, capped at size - 1:
            // 1000 trips give index 990, and 50 give 49.
            f.median = rtt[rtt.size() / 2];
            f.p99 = rtt[std::min(rtt.size() - 1, rtt.size() * 99 / 100)];
        }
    }
    phase("round trips");
    // Fan-out is measured only for Bridging Velmaro and ser2net. socat serves a single connection.
    if (peer == Peer::VelmaroBridging || peer == Peer::Ser2net) {
        const std::string packet = data.substr(0, 64);
        drain(client);
        f.fanout100 = fanout(port, pty.master(), 100, packet);
        drain(client);
        if (thousandClients)
            f.fanout1000 = fanout(port, pty.master(), 1000, packet);
        phase("fan-out");
    }
    ::close(client);
    kill(child, SIGTERM);
    waitpid(child, nullptr, 0);
    return f;
}

// The median of each figure over the runs (a failed run counts as missing).
Figures median(const std::vector<Figures> &runs)
{
    // Takes a pointer to member, so one lambda serves both the double fields and the long rssKiB.
    // Negative values are dropped, and -1 comes back when all runs failed.
    auto mid = [&](auto field) {
        std::vector<double> v;
        for (const Figures &r : runs) {
            const double x = static_cast<double>(r.*field);
            if (x >= 0)
                v.push_back(x);
        }
        if (v.empty())
            return -1.0;
        std::sort(v.begin(), v.end());
        // With an even count this picks the upper middle value: {1, 2, 3, 4} gives 3, for example
        // when one of five runs failed.
        return v[v.size() / 2];
    };
    Figures m;
    m.up = mid(&Figures::up);
    m.down = mid(&Figures::down);
    m.cpuPerMiB = mid(&Figures::cpuPerMiB);
    m.median = mid(&Figures::median);
    m.p99 = mid(&Figures::p99);
    m.fanout100 = mid(&Figures::fanout100);
    m.fanout1000 = mid(&Figures::fanout1000);
    m.rssKiB = static_cast<long>(mid(&Figures::rssKiB));
    return m;
}

std::string mbps(double seconds, std::size_t bytes)
{
    // The test also catches the -1 of a failed transfer. For example, 16 MiB in 0.5 s prints "32.0
    // MiB/s".
    if (seconds <= 0)
        return "FAILED";
    char b[32];
    std::snprintf(b, sizeof b, "%.1f MiB/s", bytes / 1048576.0 / seconds);
    return b;
}

// A figure in its unit, or "n/a" where there is none (negative).
std::string figure(double v, const char *format, double scale = 1)
{
    if (v < 0)
        return "n/a";
    char b[32];
    std::snprintf(b, sizeof b, format, v * scale);
    return b;
}

std::string millis(double v)
{
    return figure(v, "%.3f ms");
}
std::string cpu(double v)
{
    return figure(v, "%.4f s/MiB");
}
std::string kib(long v)
{
    // KiB are scaled to MiB, so 20480 becomes "20.0 MiB"; -1 shows as "n/a".
    return figure(static_cast<double>(v), "%.1f MiB", 1 / 1024.0);
}

double ratio(double a, double b)
{
    // 0 stands for a missing figure, so a failed side prints as 0.00.
    return a > 0 && b > 0 ? a / b : 0;
}

} // namespace

int main(int argc, char **argv)
{
    // The data is built once from the MiB count and shared by every peer and run.
    const std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 16;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
    const int trips = 1000;
    const std::string data = randomBytes(mib * 1048576);
    // With SIGPIPE ignored, a write to a socket the peer closed returns an error instead of
    // killing the benchmark.
    signal(SIGPIPE, SIG_IGN);
    rlimit files {};
    getrlimit(RLIMIT_NOFILE, &files);
    // The soft limit on open files is raised to the hard limit, capped at 16384.
    files.rlim_cur = std::min<rlim_t>(files.rlim_max, 16384); // 5,000 clients on both sides
    setrlimit(RLIMIT_NOFILE, &files);
    const velmaro::TempDir folder("bench");
    const std::string dir = folder.path().string();

    std::vector<Peer> peers = {Peer::VelmaroBridging, Peer::VelmaroDebugging, Peer::Socat};
    // ser2net joins only when VELMARO_BENCH_NO_SER2NET is unset and the shell finds the command.
    const bool ser2net = std::getenv("VELMARO_BENCH_NO_SER2NET") == nullptr
        && std::system("command -v ser2net >/dev/null 2>&1") == 0;
    if (ser2net)
        peers.push_back(Peer::Ser2net);
    // VELMARO_BENCH_CROWD=0 leaves the many clients out; VELMARO_BENCH_ONLY=crowd measures only
    // them.
    const char *crowdSize = std::getenv("VELMARO_BENCH_CROWD");
    const int crowdClients = crowdSize ? std::atoi(crowdSize) : 5000;
    auto measureCrowd = [&] {
        // 64 is the MiB the device sends to the crowd after the first packet.
        const Crowd c = crowd(crowdClients, 64, dir);
        std::printf(
            "%d clients (of %d) that stop reading, the device sending %.0f MiB on: packet to "
            "the last %s; resident %s before, peak %s (client_memory_mib=64); %d still "
            "connected\n",
            c.clients, crowdClients, c.sentMiB, millis(c.fanoutMs).c_str(), kib(c.baseKiB).c_str(),
            kib(c.peakKiB).c_str(), c.stillConnected);
    };
    const char *only = std::getenv("VELMARO_BENCH_ONLY");
    if (only && std::string(only) == "crowd") {
        measureCrowd();
        return 0;
    }
    // VELMARO_BENCH_ONLY=2 measures one of them (0 velmaro, 1 Debugging, 2 socat), for profiling.
    if (only) {
        // at() throws on an index past the peers list, for example 3 when ser2net is absent. A
        // non-numeric value gives atoi's 0, the Bridging peer.
        const Peer one = peers.at(static_cast<std::size_t>(std::atoi(only)));
        std::vector<Figures> all;
        for (int r = 0; r < runs; ++r)
            all.push_back(measure(one, data, trips, dir));
        const Figures m = median(all);
        std::printf("%s: serial->TCP %s, TCP->serial %s, CPU %s\n", peerName(one),
            mbps(m.up, data.size()).c_str(), mbps(m.down, data.size()).c_str(),
            cpu(m.cpuPerMiB).c_str());
        return 0;
    }
    std::printf("bridge benchmark: %zu MiB each way, %d round trips of 8 bytes, median of %d runs, "
                "pty pair + loopback TCP%s\n",
        mib, trips, runs, ser2net ? "" : " (without ser2net)");
    std::vector<Figures> result;
    for (Peer peer : peers) {
        std::vector<Figures> all;
        for (int r = 0; r < runs; ++r) // ser2net takes minutes to accept 1,000 clients: once
            all.push_back(measure(peer, data, trips, dir, peer != Peer::Ser2net || r == 0));
        result.push_back(median(all));
    }

    std::printf("%-36s", "");
    for (Peer p : peers)
        std::printf(" %20s", peerName(p));
    std::printf("\n");
    auto line = [&](const char *name, auto text) {
        std::printf("%-36s", name);
        for (const Figures &f : result)
            std::printf(" %20s", text(f).c_str());
        std::printf("\n");
    };
    line("serial -> TCP throughput", [&](const Figures &f) { return mbps(f.up, data.size()); });
    line("TCP -> serial throughput", [&](const Figures &f) { return mbps(f.down, data.size()); });
    line("CPU per MiB moved", [&](const Figures &f) { return cpu(f.cpuPerMiB); });
    line("resident memory", [&](const Figures &f) { return kib(f.rssKiB); });
    line("round trip, median", [&](const Figures &f) { return millis(f.median); });
    line("round trip, 99th percentile", [&](const Figures &f) { return millis(f.p99); });
    line(
        "64-byte packet to the last of 100", [&](const Figures &f) { return millis(f.fanout100); });
    line("64-byte packet to the last of 1000",
        [&](const Figures &f) { return millis(f.fanout1000); });
    // PacketGapUs returns microseconds, and /1000 turns them into the milliseconds millis prints.
    std::printf("%-36s %20s\n", "packet gap in effect (pty, 115200)",
        millis(
            velmaro::PacketGapUs(115200, {velmaro::SerialDeviceKind::PseudoTerminal, 0}) / 1000.0)
            .c_str());

    // The indices follow the peers list: 0 Bridging, 1 Debugging, 2 socat, and 3 ser2net when
    // present.
    const Figures &v = result[0], &d = result[1], &so = result[2];
    std::printf(
        "velmaro / socat: throughput serial->TCP %.2f, TCP->serial %.2f (higher is better); "
        "CPU per MiB %.2f (lower is better); round trip %+.3f ms\n",
        ratio(so.up, v.up), ratio(so.down, v.down), ratio(v.cpuPerMiB, so.cpuPerMiB),
        v.median >= 0 && so.median >= 0 ? v.median - so.median : 0.0);
    std::printf("Debugging / Bridging throughput: serial->TCP %.2f, TCP->serial %.2f\n",
        ratio(v.up, d.up), ratio(v.down, d.down));
    if (ser2net) {
        const Figures &s2 = result[3];
        std::printf("velmaro / ser2net fan-out time: 100 clients %.2f, 1000 clients %.2f (lower is "
                    "better)\n",
            ratio(v.fanout100, s2.fanout100), ratio(v.fanout1000, s2.fanout1000));
    }
    // The crowd runs after the table unless VELMARO_BENCH_CROWD is zero or negative.
    if (crowdClients > 0)
        measureCrowd();
    // The exit status depends only on both transfers of Bridging Velmaro and socat.
    const bool ok = v.up > 0 && v.down > 0 && so.up > 0 && so.down > 0;
    return ok ? 0 : 1;
}
