// SPDX-License-Identifier: MIT
// Memory per serial port: a box serves one port per service instance (velmarod@NAME), so what
// counts is each instance's share of the machine's memory, not a lone instance's resident size
// (mostly the shared pages of Qt and the C++ library). This runs N velmarod instances, each on a
// pseudo-terminal pair and a TCP port of its own with a client connected and some traffic each
// way, and reports per instance the proportional set size (PSS: each shared page counted once
// over the processes that map it) and the private anonymous memory, from /proc/PID/smaps_rollup;
// then the same for N ser2net instances in the same run, and both as a single instance.
//
// PSS also divides the pages of a library among the other programs on the machine that map it
// (other Qt programs lower velmarod's, other users of libc ser2net's), so it moves with what else
// runs; the private memory (USS: pages no other process maps) does not. Each figure is the
// median of `rounds` rounds, the tools taking turns within a round.
//
//   velmaro_bench_memory [instances] [rounds]      (defaults 8 and 3)

#include "bench_util.h"
#include "support/temp_dir.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using Clock = std::chrono::steady_clock;

namespace {

using bench::freePort;
using bench::Pty;

enum class Tool { Velmarod, Ser2net };

const char *toolName(Tool tool)
{
    return tool == Tool::Velmarod ? "velmarod" : "ser2net";
}

// One instance: its serial line, its port, the process and the client connected to it.
struct Instance
{
    std::unique_ptr<Pty> pty = std::make_unique<Pty>(Pty::Master::NonBlocking);
    int port = freePort();
    pid_t pid = -1;
    int client = -1;
};

pid_t start(Tool tool, const Instance &instance, const std::string &dir, int n)
{
    const std::string config = dir + "/" + toolName(tool) + std::to_string(n);
    if (tool == Tool::Velmarod) {
        // A TCP server at 115200 baud in Bridging mode: the service as it usually runs.
        std::ofstream(config + ".ini", std::ios::binary)
            << "[0D0400]\r\n{000000101}\r\n(011000100)\r\n@" << instance.port
            << "@\r\n#127.0.0.1#\r\n$5001$\r\n%41%\r\n&600&\r\n/30/\r\n*0*\r\n!0!\r\n";
    } else {
        std::ofstream(config + ".yaml")
            << "connection: &port" << n << "\n  accepter: tcp,127.0.0.1," << instance.port
            << "\n  connector: serialdev," << instance.pty->device() << ",115200n81,local\n";
    }
    std::fflush(stdout);
    const pid_t child = fork();
    if (child != 0)
        return child;
    const int null = ::open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    if (tool == Tool::Velmarod) {
        const std::string velmarod = bench::programDir() + "/velmarod";
        const std::string ini = config + ".ini";
        execl(velmarod.c_str(), "velmarod", "--settings", ini.c_str(), "--device",
            instance.pty->device().c_str(), nullptr);
    } else {
        const std::string yaml = config + ".yaml";
        execlp("ser2net", "ser2net", "-n", "-c", yaml.c_str(), nullptr);
    }
    _exit(127);
}

int connectTo(int port, int timeoutMs = 10000)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Clock::now() < deadline) {
        const int s = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0)
            return s;
        ::close(s);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
}

// Reads exactly `n` bytes within a few seconds.
bool readExactly(int fd, std::size_t n)
{
    std::vector<char> buf(65536);
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (n > 0 && Clock::now() < deadline) {
        pollfd p {fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0)
            continue;
        const ssize_t got = ::read(fd, buf.data(), std::min(buf.size(), n));
        if (got > 0)
            n -= static_cast<std::size_t>(got);
    }
    return n == 0;
}

bool writeAll(int fd, const std::string &data)
{
    std::size_t done = 0;
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (done < data.size() && Clock::now() < deadline) {
        pollfd p {fd, POLLOUT, 0};
        if (::poll(&p, 1, 100) <= 0)
            continue;
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n > 0)
            done += static_cast<std::size_t>(n);
    }
    return done == data.size();
}

// A client, and 256 KiB each way in 4 KiB pieces: the buffers of a port that carries data.
bool exercise(Instance &instance)
{
    instance.client = connectTo(instance.port);
    if (instance.client < 0)
        return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100)); // the accept is done
    const std::string piece(4096, 'x');
    for (int i = 0; i < 64; ++i) {
        if (!writeAll(instance.client, piece) || !readExactly(instance.pty->master(), piece.size())
            || !writeAll(instance.pty->master(), piece)
            || !readExactly(instance.client, piece.size()))
            return false;
    }
    return true;
}

// The fields of /proc/PID/smaps_rollup, in KiB.
std::map<std::string, long> rollup(pid_t pid)
{
    std::map<std::string, long> fields;
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string line;
    while (std::getline(in, line)) {
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos || line.find("kB") == std::string::npos)
            continue;
        fields[line.substr(0, colon)] = std::stol(line.substr(colon + 1));
    }
    return fields;
}

// The libraries of note a process has mapped: what a key did not ask for should not be there.
std::string notableLibraries(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/maps");
    std::string line, found;
    for (const char *name : {"libssl", "libcrypto", "tls/", "libicu", "libglib", "libQt6Network",
             "libQt6SerialPort", "libsystemd"}) {
        in.clear();
        in.seekg(0);
        bool mapped = false;
        while (!mapped && std::getline(in, line))
            mapped = line.find(name) != std::string::npos;
        if (mapped)
            found += std::string(found.empty() ? "" : ", ") + name;
    }
    return found;
}

int threadsOf(pid_t pid)
{
    return static_cast<int>(bench::procStatusNumber(pid, "Threads:"));
}

struct Figures
{
    int instances = 0;
    double pssKiB = -1; // per instance
    double anonKiB = -1; // private anonymous, per instance
    double privateDirtyKiB = -1;
    double ussKiB = -1; // private, clean and dirty
    double rssKiB = -1;
    int threads = -1;
    std::string libraries;
};

Figures measure(Tool tool, int count, const std::string &dir)
{
    std::vector<Instance> all(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        all[static_cast<std::size_t>(i)].pid
            = start(tool, all[static_cast<std::size_t>(i)], dir, i);
    bool ok = true;
    for (Instance &instance : all)
        ok = exercise(instance) && ok;
    std::this_thread::sleep_for(std::chrono::milliseconds(500)); // settled
    Figures f;
    if (ok) {
        f.instances = count;
        double pss = 0, anon = 0, dirty = 0, rss = 0, uss = 0;
        for (const Instance &instance : all) {
            auto r = rollup(instance.pid);
            pss += static_cast<double>(r["Pss"]);
            anon += static_cast<double>(r["Anonymous"]);
            dirty += static_cast<double>(r["Private_Dirty"]);
            rss += static_cast<double>(r["Rss"]);
            uss += static_cast<double>(r["Private_Clean"] + r["Private_Dirty"]);
        }
        f.pssKiB = pss / count;
        f.anonKiB = anon / count;
        f.privateDirtyKiB = dirty / count;
        f.rssKiB = rss / count;
        f.ussKiB = uss / count;
        f.threads = threadsOf(all.front().pid);
        f.libraries = notableLibraries(all.front().pid);
    }
    for (Instance &instance : all) {
        if (instance.client >= 0)
            ::close(instance.client);
        ::kill(instance.pid, SIGTERM);
    }
    for (Instance &instance : all)
        ::waitpid(instance.pid, nullptr, 0);
    return f;
}

std::string mib(double kib)
{
    if (kib < 0)
        return "failed";
    char text[32];
    std::snprintf(text, sizeof text, "%.2f MiB", kib / 1024);
    return text;
}

} // namespace

// The median of each figure over the rounds.
Figures median(std::vector<Figures> all)
{
    Figures m = all.front();
    auto pick = [&](double Figures::*field) {
        std::vector<double> v;
        for (const Figures &f : all)
            v.push_back(f.*field);
        std::sort(v.begin(), v.end());
        m.*field = v[v.size() / 2];
    };
    for (double Figures::*field : {&Figures::pssKiB, &Figures::anonKiB, &Figures::privateDirtyKiB,
             &Figures::ussKiB, &Figures::rssKiB})
        pick(field);
    return m;
}

int main(int argc, char **argv)
{
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 8;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    signal(SIGPIPE, SIG_IGN);
    const velmaro::TempDir folder("bench-memory");
    const std::string dir = folder.path().string();
    const bool ser2net = std::system("command -v ser2net >/dev/null 2>&1") == 0;

    struct Row
    {
        std::string name;
        Figures figures;
    };
    std::vector<Row> rows;
    std::vector<std::pair<Tool, int>> runs;
    for (Tool tool : {Tool::Velmarod, Tool::Ser2net}) {
        if (tool == Tool::Ser2net && !ser2net)
            continue;
        for (int n : {1, count}) {
            runs.emplace_back(tool, n);
            rows.push_back({std::string(toolName(tool)) + " x" + std::to_string(n), {}});
        }
    }
    std::vector<std::vector<Figures>> measured(runs.size());
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t i = 0; i < runs.size(); ++i)
            measured[i].push_back(measure(runs[i].first, runs[i].second, dir));
    }
    for (std::size_t i = 0; i < runs.size(); ++i)
        rows[i].figures = median(measured[i]);

    std::printf("memory per instance: each on its own pty pair and port, one client, 256 KiB "
                "each way (/proc/PID/smaps_rollup), median of %d rounds%s\n",
        rounds, ser2net ? "" : " (without ser2net)");
    std::printf("%-14s %11s %11s %11s %11s %11s %8s  %s\n", "", "PSS", "anonymous", "priv. dirty",
        "USS", "resident", "threads", "libraries of note");
    for (const Row &row : rows)
        std::printf("%-14s %11s %11s %11s %11s %11s %8d  %s\n", row.name.c_str(),
            mib(row.figures.pssKiB).c_str(), mib(row.figures.anonKiB).c_str(),
            mib(row.figures.privateDirtyKiB).c_str(), mib(row.figures.ussKiB).c_str(),
            mib(row.figures.rssKiB).c_str(), row.figures.threads, row.figures.libraries.c_str());
    if (ser2net && rows.size() == 4) {
        const Figures &many = rows[1].figures, &lone = rows[2].figures;
        std::printf("velmarod x%d PSS per instance / ser2net x1 PSS: %.2f (target: at most 1); "
                    "velmarod private anonymous %s (target: at most 2 MiB)\n",
            count, many.pssKiB > 0 && lone.pssKiB > 0 ? many.pssKiB / lone.pssKiB : 0.0,
            mib(many.anonKiB).c_str());
    }
    bool ok = true;
    for (const Row &row : rows)
        ok = ok && row.figures.pssKiB > 0;
    return ok ? 0 : 1;
}
