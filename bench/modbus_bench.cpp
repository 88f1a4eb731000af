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
#include "support/modbus_slaves.h"

#include <modbus.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <netinet/in.h>
#include <signal.h>
#include <string>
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

// n transactions through the gateway, shared out between `masters` Modbus TCP masters that run
// at once, each reading its own registers.
Result throughGateway(const std::string &baud, int n, int masters)
{
    Pty pty;
    const int port = freePort();
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        ::close(pty.master());
        bench::runBridge(pty.device(), port, true, baud);
    }
    velmaro::RtuSlave slave(pty.master(), kSlave, 100);
    std::vector<modbus_t *> contexts;
    for (int i = 0; i < masters; ++i) {
        modbus_t *m = modbus_new_tcp("127.0.0.1", port);
        modbus_set_slave(m, kSlave);
        modbus_set_response_timeout(m, 2, 0);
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
    return allRight && one.perSecond > 0 ? 0 : 1;
}
