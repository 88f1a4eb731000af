// Modbus gateway: "read holding registers" (10 registers) through Velmaro against the same
// transactions made directly over the pseudo-terminal pair by a libmodbus RTU master (the limit),
// in the same run. A libmodbus RTU slave answers on the pty's far end.
//
//   velmaro_bench_modbus [transactions]     (default 2000)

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
#include <pty.h>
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

using bench::Pty;
using bench::freePort;

constexpr int kSlave = 1;

struct Result
{
    double perSecond = 0, median = -1, p99 = -1, exception = -1;
    int failures = 0;
};

// n reads of 10 holding registers, then 20 requests the slave answers with an exception.
Result run(modbus_t *m, int n)
{
    Result r;
    std::vector<double> ms;
    uint16_t regs[10];
    const auto start = Clock::now();
    for (int i = 0; i < n; ++i) {
        const auto t0 = Clock::now();
        if (modbus_read_registers(m, 0, 10, regs) != 10) {
            ++r.failures;
            continue;
        }
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    r.perSecond = ms.size() / seconds;
    std::sort(ms.begin(), ms.end());
    if (!ms.empty()) {
        r.median = ms[ms.size() / 2];
        r.p99 = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
    }
    std::vector<double> ex;
    for (int i = 0; i < 20; ++i) {
        const auto t0 = Clock::now();
        if (modbus_read_registers(m, 500, 2, regs) == -1 && errno == EMBXILADD)
            ex.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    std::sort(ex.begin(), ex.end());
    if (!ex.empty())
        r.exception = ex[ex.size() / 2];
    return r;
}


Result throughGateway(const std::string &baud, int n)
{
    Pty pty;
    const int port = freePort();
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        ::close(pty.master);
        bench::runBridge(pty.device, port, true, baud);
    }
    velmaro::RtuSlave slave(pty.master, kSlave, 100);
    modbus_t *m = modbus_new_tcp("127.0.0.1", port);
    modbus_set_slave(m, kSlave);
    modbus_set_response_timeout(m, 2, 0);
    Result r;
    for (int tries = 0; tries < 100 && modbus_connect(m) != 0; ++tries)
        usleep(20000);
    r = run(m, n);
    modbus_close(m);
    modbus_free(m);
    kill(child, SIGTERM);
    waitpid(child, nullptr, 0);
    return r;
}

Result direct(int n)
{
    Pty pty;
    velmaro::RtuSlave slave(pty.master, kSlave, 100);
    modbus_t *m = modbus_new_rtu(pty.device.c_str(), 115200, 'N', 8, 1);
    modbus_set_slave(m, kSlave);
    modbus_set_response_timeout(m, 2, 0);
    Result r;
    if (modbus_connect(m) == 0)
        r = run(m, n);
    modbus_close(m);
    modbus_free(m);
    return r;
}

void row(const char *name, const Result &r, const Result &limit)
{
    std::printf("%-34s %10.0f/s %10.3f ms %10.3f ms %12.3f ms %8.2f %6d\n", name, r.perSecond,
                r.median, r.p99, r.exception, limit.perSecond > 0 ? r.perSecond / limit.perSecond : 0,
                r.failures);
}

} // namespace

int main(int argc, char **argv)
{
    const int n = argc > 1 ? std::atoi(argv[1]) : 2000;
    signal(SIGPIPE, SIG_IGN);
    std::printf("Modbus benchmark: %d x read 10 holding registers, pty pair + loopback TCP\n", n);
    const Result limit = direct(n);
    const Result fast = throughGateway("115200", n);
    const Result slow = throughGateway("9600", n);
    std::printf("%-34s %12s %13s %13s %15s %8s %6s\n", "", "rate", "median", "99th pct",
                "exception", "/direct", "failed");
    row("direct libmodbus RTU master", limit, limit);
    row("through velmaro, 115200 baud", fast, limit);
    row("through velmaro, 9600 baud", slow, limit);
    return fast.failures == 0 && slow.failures == 0 && fast.perSecond > 0 ? 0 : 1;
}
