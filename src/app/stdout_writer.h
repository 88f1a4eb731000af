// SPDX-License-Identifier: MIT
#pragma once

// Standard output that never holds the bridge up. Lines wait in a bounded buffer and go out as
// fast as the reader takes them; when the reader stalls (a pipe nobody reads, Ctrl-S, a slow ssh
// session) and the buffer is full, new lines are dropped and counted, and once there is room
// again one line says how many.

#include <QObject>

#include <cstdint>
#include <string>
#include <string_view>

class QSocketNotifier;

namespace velmaro {

class StdoutWriter : public QObject
{
public:
    static constexpr std::size_t kBufferBytes = 1024 * 1024;

    // fd: the descriptor to write to (standard output). prefix: put before the dropped-lines
    // line (a journal priority, or nothing).
    explicit StdoutWriter(
        int fd = 1, std::size_t bufferBytes = kBufferBytes, QObject *parent = nullptr);
    ~StdoutWriter() override;

    // Whole lines, each ending in LF.
    void write(std::string_view lines);
    // At the end of the run: waits up to timeoutMs for the reader to take what is left.
    void finish(int timeoutMs);

    void setDroppedLinePrefix(std::string prefix) { droppedPrefix_ = std::move(prefix); }
    std::uint64_t droppedLines() const { return droppedTotal_; }
    std::size_t buffered() const { return buffer_.size() - head_; }

private:
    void drain();
    // Writes as much as the reader takes now; false when it takes no more.
    bool writeSome();

    int fd_; // what is written to: standard output or a non-blocking copy of it
    int ownFd_ = -1; // the non-blocking copy this writer opened, closed at the end
    bool socket_ = false; // written with send(MSG_DONTWAIT)
    bool blocking_ = false; // a regular file: written at once, it never stalls for long
    int restoreFlags_ = -1; // the file flags to put back when the descriptor itself was changed
    std::size_t bound_;
    std::string buffer_;
    std::size_t head_ = 0;
    std::uint64_t dropped_ = 0; // lines dropped since the last notice
    std::uint64_t droppedTotal_ = 0;
    std::string droppedPrefix_;
    QSocketNotifier *notifier_ = nullptr;
};

} // namespace velmaro
