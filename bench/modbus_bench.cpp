// SPDX-License-Identifier: MIT
// Modbus gateway: "read holding registers" (10 registers) through Velmaro against the same
// transactions made directly over the pseudo-terminal pair by a libmodbus RTU master (the limit),
// in the same run. A libmodbus RTU slave answers on the pty's far end.
//
//   velmaro_bench_modbus [transactions]     (default 2000; a quarter of them at 9600 baud)
//
// Through Velmaro with one master and with five at once (each reading its own registers, every
// reply checked), against a direct RTU master, the limit.

#include "bench_util.h"
#include "bridge_child.h"
#include "codecs/checksums.h"
#include "support/modbus_slaves.h"

#include <modbus.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <string>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

using Clock = std::chrono::steady_clock;

namespace {

using bench::freePort;
using bench::Pty;

constexpr int kSlave = 1;

struct Result
{
    double perSecond = 0, median = -1, p99 = -1, exception = -1;
    int failures = 0;
    int wrong = 0; // replies with data other than the registers asked for
};

struct Sample
{
    std::vector<double> ms;
    int failures = 0;
    int wrong = 0;
};

// n reads of 10 holding registers from `first` on, each reply checked against what the slave
// holds there (register i holds 1000 + i).
Sample reads(modbus_t *m, int n, int first)
{
    Sample s;
    uint16_t regs[10];
    for (int i = 0; i < n; ++i) {
        const auto t0 = Clock::now();
        if (modbus_read_registers(m, first, 10, regs) != 10) {
            ++s.failures;
            continue;
        }
        s.ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        for (int k = 0; k < 10; ++k) {
            if (regs[k] != 1000 + first + k) {
                ++s.wrong;
                break;
            }
        }
    }
    return s;
}

Result summarise(std::vector<double> ms, double seconds, int failures, int wrong)
{
    Result r;
    r.perSecond = ms.size() / seconds;
    r.failures = failures;
    r.wrong = wrong;
    std::sort(ms.begin(), ms.end());
    if (!ms.empty()) {
        r.median = ms[ms.size() / 2];
        r.p99 = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
    }
    return r;
}

// The median time of 20 requests the slave answers with an exception.
double exceptionMs(modbus_t *m)
{
    uint16_t regs[2];
    std::vector<double> ex;
    for (int i = 0; i < 20; ++i) {
        const auto t0 = Clock::now();
        if (modbus_read_registers(m, 500, 2, regs) == -1 && errno == EMBXILADD)
            ex.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    std::sort(ex.begin(), ex.end());
    return ex.empty() ? -1 : ex[ex.size() / 2];
}

// The device on the pty's far end, for as long as the object lives.
using Device = std::function<std::shared_ptr<void>(int masterFd)>;

// n transactions through the gateway, shared out between `masters` Modbus TCP masters that run
// at once, each reading its own registers; a libmodbus RTU slave answers unless `device` says.
Result throughGateway(const std::string &baud, int n, int masters, const Device &device = {})
{
    Pty pty;
    const int port = freePort();
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        ::close(pty.master());
        bench::runBridge(pty.device(), port, true, baud);
    }
    const std::shared_ptr<void> slave = device
        ? device(pty.master())
        : std::make_shared<velmaro::RtuSlave>(pty.master(), kSlave, 100);
    std::vector<modbus_t *> contexts;
    for (int i = 0; i < masters; ++i) {
        modbus_t *m = modbus_new_tcp("127.0.0.1", port);
        modbus_set_slave(m, kSlave);
        modbus_set_response_timeout(m, 5, 0);
        for (int tries = 0; tries < 100 && modbus_connect(m) != 0; ++tries)
            usleep(20000);
        contexts.push_back(m);
    }
    std::vector<Sample> samples(static_cast<std::size_t>(masters));
    const auto start = Clock::now();
    std::vector<std::thread> threads;
    for (int i = 0; i < masters; ++i)
        threads.emplace_back([&, i] { samples[i] = reads(contexts[i], n / masters, 10 * i); });
    for (auto &t : threads)
        t.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::vector<double> all;
    int failures = 0, wrong = 0;
    for (const Sample &s : samples) {
        all.insert(all.end(), s.ms.begin(), s.ms.end());
        failures += s.failures;
        wrong += s.wrong;
    }
    Result r = summarise(all, seconds, failures, wrong);
    r.exception = exceptionMs(contexts[0]);
    for (modbus_t *m : contexts) {
        modbus_close(m);
        modbus_free(m);
    }
    kill(child, SIGTERM);
    waitpid(child, nullptr, 0);
    return r;
}

Result direct(int n)
{
    Pty pty;
    velmaro::RtuSlave slave(pty.master(), kSlave, 100);
    modbus_t *m = modbus_new_rtu(pty.device().c_str(), 115200, 'N', 8, 1);
    modbus_set_slave(m, kSlave);
    modbus_set_response_timeout(m, 2, 0);
    Result r;
    if (modbus_connect(m) == 0) {
        const auto start = Clock::now();
        const Sample s = reads(m, n, 0);
        r = summarise(
            s.ms, std::chrono::duration<double>(Clock::now() - start).count(), s.failures, s.wrong);
        r.exception = exceptionMs(m);
    }
    modbus_close(m);
    modbus_free(m);
    return r;
}

// A device behind a simulated wire of `baud` (8N1, 10 bits a character): a request has come
// once its 8 characters' wire time has passed since its first byte, and the reply is there once
// its own wire time has passed too. It answers "read holding registers" only (register i holds
// 1000 + i). Nothing here runs faster than a real line could.
class WireSlave
{
public:
    WireSlave(int fd, int baud)
        : fd_(fd)
        , character_(std::chrono::nanoseconds(10'000'000'000LL / baud))
        , thread_([this] { run(); })
    { }
    ~WireSlave()
    {
        stop_ = true;
        thread_.join();
    }

private:
    void run()
    {
        // A line does not run late: the reply's moment is kept to the microsecond, not within
        // the 50 us a thread's sleeps may be stretched by default.
        ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
        std::string frame;
        Clock::time_point first;
        while (!stop_) {
            pollfd p {fd_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0)
                continue;
            char buf[256];
            const ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n <= 0)
                continue;
            if (frame.empty())
                first = Clock::now();
            frame.append(buf, static_cast<std::size_t>(n));
            if (frame.size() < 8)
                continue;
            const std::string request = frame.substr(0, 8);
            frame.clear();
            if (velmaro::Crc16Modbus(request) != 0 || request[1] != 3)
                continue;
            const int start = (static_cast<unsigned char>(request[2]) << 8)
                | static_cast<unsigned char>(request[3]);
            const int count = (static_cast<unsigned char>(request[4]) << 8)
                | static_cast<unsigned char>(request[5]);
            std::string reply {request[0], 3, static_cast<char>(2 * count)};
            for (int i = 0; i < count; ++i) {
                const int value = 1000 + start + i;
                reply += static_cast<char>(value >> 8);
                reply += static_cast<char>(value & 0xFF);
            }
            const std::uint16_t crc = velmaro::Crc16Modbus(reply);
            reply += static_cast<char>(crc & 0xFF);
            reply += static_cast<char>(crc >> 8);
            std::this_thread::sleep_until(first + character_ * static_cast<long>(8 + reply.size()));
            [[maybe_unused]] auto w = ::write(fd_, reply.data(), reply.size());
        }
    }

    int fd_;
    Clock::duration character_;
    std::atomic<bool> stop_ {false};
    std::thread thread_;
};

// Transactions per second through the gateway to a device behind a simulated wire, and the
// floor: a transaction's wire time (8-byte request, 25-byte reply) plus one 3.5-character gap.
// Each master waits for the others' turns, so with m masters a request's time is about m
// transactions: the median request's time over m is the typical transaction's, and its share of
// the floor says what the gateway does when the machine lets it run (the rate counts every stall
// of a shared machine too).
struct WireFigures
{
    double perSecond = 0, floor = 0, medianShare = 0;
    int failures = 0, wrong = 0;
};

WireFigures onTheWire(int baud, int masters, int n)
{
    const Result r = throughGateway(std::to_string(baud), n, masters,
        [baud](int fd) { return std::make_shared<WireSlave>(fd, baud); });
    WireFigures f;
    f.perSecond = r.perSecond;
    f.failures = r.failures;
    f.wrong = r.wrong;
    f.floor = baud / (10.0 * (8 + 25 + 3.5));
    f.medianShare = r.median > 0 ? 1000.0 * masters / r.median / f.floor : 0;
    return f;
}

// Against the wire: what a real line allows, per baud rate, with one master and five; each figure
// `runs` times.
bool wireSection(int runs)
{
    std::printf("\non a simulated wire (8N1), read 10 registers: transactions/s and the share of "
                "the floor (wire time + one 3.5-character gap each), then the share the median "
                "transaction makes\n");
    std::printf("%-10s %10s %28s %28s\n", "baud", "floor", "1 master", "5 masters");
    bool right = true;
    for (const int baud : {9600, 38400, 115200}) {
        for (int run = 0; run < runs; ++run) {
            const int count = baud / 160; // about 2 s of wire each
            const WireFigures a = onTheWire(baud, 1, count);
            const WireFigures b = onTheWire(baud, 5, count);
            std::printf("%-10d %8.1f/s %12.1f/s (%.2f, %.2f) %12.1f/s (%.2f, %.2f)\n", baud,
                a.floor, a.perSecond, a.perSecond / a.floor, a.medianShare, b.perSecond,
                b.perSecond / b.floor, b.medianShare);
            std::fflush(stdout);
            right = right && a.failures + b.failures + a.wrong + b.wrong == 0;
        }
    }
    std::printf("every reply on the wire correct: %s\n", right ? "yes" : "NO");
    return right;
}

void row(const char *name, const Result &r, const Result &limit)
{
    std::printf("%-36s %10.0f/s %10.3f ms %10.3f ms %12.3f ms %8.2f %6d %6d\n", name, r.perSecond,
        r.median, r.p99, r.exception, limit.perSecond > 0 ? r.perSecond / limit.perSecond : 0,
        r.failures, r.wrong);
}

} // namespace

int main(int argc, char **argv)
{
    const int n = argc > 1 ? std::atoi(argv[1]) : 2000;
    signal(SIGPIPE, SIG_IGN);
    // VELMARO_BENCH_ONLY=wire measures only the simulated wire, VELMARO_BENCH_RUNS=N that many
    // times (the spread on a shared machine).
    const char *only = std::getenv("VELMARO_BENCH_ONLY");
    if (only && std::string(only) == "wire") {
        const char *runs = std::getenv("VELMARO_BENCH_RUNS");
        return wireSection(std::max(1, runs ? std::atoi(runs) : 1)) ? 0 : 1;
    }
    std::printf("Modbus benchmark: %d x read 10 holding registers, pty pair + loopback TCP\n", n);
    const Result limit = direct(n);
    const Result one = throughGateway("115200", n, 1);
    const Result five = throughGateway("115200", n, 5);
    const Result slow = throughGateway("9600", n / 4, 1);
    std::printf("%-36s %12s %13s %13s %15s %8s %6s %6s\n", "", "rate", "median", "99th pct",
        "exception", "/direct", "failed", "wrong");
    row("direct libmodbus RTU master", limit, limit);
    row("through velmaro, 1 master, 115200", one, limit);
    row("through velmaro, 5 masters, 115200", five, limit);
    row("through velmaro, 1 master, 9600", slow, limit);
    const bool allRight = one.failures + five.failures + slow.failures == 0
        && one.wrong + five.wrong + slow.wrong == 0;
    std::printf("every reply correct: %s; 5 masters / 1 master: %.2f; 1 master / direct: %.2f\n",
        allRight ? "yes" : "NO", one.perSecond > 0 ? five.perSecond / one.perSecond : 0,
        limit.perSecond > 0 ? one.perSecond / limit.perSecond : 0);

    const bool wireRight = wireSection(1);
    return allRight && wireRight && one.perSecond > 0 ? 0 : 1;
}
