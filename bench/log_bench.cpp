// SPDX-License-Identifier: MIT
// The window's log under a long Debugging session: ten million log lines, as the bridge writes
// them (a stamp, a direction, a packet in hex), in bursts of one event-loop turn. Prints the
// time and the memory the process holds afterwards with the default line bound (older lines on
// disk), then saves the whole session as Save Log does and counts its lines; for comparison, a
// million lines without a bound.
//
//   QT_QPA_PLATFORM=offscreen velmaro_bench_log [lines]
#include "console/log_view.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>

#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <malloc.h>
#include <string>

namespace {

// VmRSS: resident now; VmHWM: the most it has been.
long StatusKiB(const std::string &field = "VmRSS:")
{
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(field, 0) == 0)
            return std::stol(line.substr(field.size()));
    }
    return -1;
}

long RssKiB()
{
    return StatusKiB();
}

void Run(long lines, int bound)
{
    velmaro::LogView view;
    view.resize(900, 500);
    view.show();
    view.setMaxLines(bound);
    const long before = RssKiB();
    QElapsedTimer clock;
    clock.start();
    std::string burst;
    for (long i = 0; i < lines; ++i) {
        char line[160];
        std::snprintf(line, sizeof line,
            "%02ld:%02ld:%02ld.%03ld COM->TCP/IP [12 bytes]: 01 03 00 00 00 0A C5 CD %02lX %02lX "
            "00 0F\r\n",
            i / 3600000 % 24, i / 60000 % 60, i / 1000 % 60, i % 1000, i & 0xFF, (i >> 8) & 0xFF);
        burst += line;
        if ((i + 1) % 200 == 0) { // one event-loop turn's worth at a busy line
            view.append(burst);
            view.flush();
            QCoreApplication::processEvents();
            burst.clear();
        }
    }
    view.append(burst);
    view.flush();
    QCoreApplication::processEvents();
    const double seconds = clock.elapsed() / 1000.0;
    malloc_trim(0);
    const long after = RssKiB();
    std::printf("%-28s %9ld lines  %6.1f s  %8.0f lines/s  RSS %7.1f MiB (+%.1f MiB)  blocks %d\n",
        bound ? ("log_max_lines=" + std::to_string(bound)).c_str() : "log_max_lines=0 (unlimited)",
        lines, seconds, lines / seconds, after / 1024.0, (after - before) / 1024.0,
        view.edit()->document()->blockCount());
    if (bound == 0)
        return;
    std::printf(
        "%-28s RSS at most %.1f MiB while the lines came\n", "", StatusKiB("VmHWM:") / 1024.0);
    std::ofstream("/proc/self/clear_refs") << "5"; // the peak from here on

    // Save Log: the lines on disk, then those shown, as CR LF text.
    QTemporaryDir dir;
    const std::string path = dir.filePath("session.txt").toStdString();
    clock.restart();
    long long saved = 0;
    {
        std::ofstream out(path, std::ios::binary);
        view.writeSession([&](std::string_view piece) {
            const std::string bytes = velmaro::WithCrLf(piece);
            saved += std::count(piece.begin(), piece.end(), '\n');
            out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
            return static_cast<bool>(out);
        });
    }
    const double saveSeconds = clock.elapsed() / 1000.0;
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    std::printf("%-28s %9lld lines  %6.1f s  %8.0f MiB written  RSS %7.1f MiB  (%s)\n", "Save Log",
        saved, saveSeconds, static_cast<double>(in.tellg()) / (1 << 20), RssKiB() / 1024.0,
        saved == lines ? "every line" : "LINES MISSING");
    std::printf("%-28s RSS at most %.1f MiB while saving\n", "", StatusKiB("VmHWM:") / 1024.0);
}

} // namespace

int main(int argc, char **argv)
{
    velmaro::KeepLargeBuffersOutOfTheHeap(); // as the program does
    QApplication app(argc, argv);
    const long lines = argc > 1 ? std::stol(argv[1]) : 10000000;
    std::printf("process at start: RSS %.1f MiB\n", RssKiB() / 1024.0);
    Run(lines, 100000);
    Run(std::min(lines, 1000000L), 0);
    return 0;
}
