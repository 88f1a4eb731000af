// SPDX-License-Identifier: MIT
#include "app/stdout_writer.h"

#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDeadlineTimer>

namespace velmaro {

StdoutWriter::StdoutWriter(int fd, std::size_t bufferBytes, QObject *parent)
    : QObject(parent)
    , fd_(fd)
    , bound_(bufferBytes)
{
    struct stat st = {};
    if (::fstat(fd, &st) != 0 || S_ISREG(st.st_mode)) {
        blocking_ = true; // a file (or nothing): a write never waits for a reader
        return;
    }
    if (S_ISSOCK(st.st_mode)) {
        socket_ = true; // the journal's stream: each send says for itself not to wait
    } else {
        // A pipe or a terminal: a description of our own, non-blocking, so that the shell's
        // (shared with it) stays as it was.
        const std::string self = "/proc/self/fd/" + std::to_string(fd);
        ownFd_ = ::open(self.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (ownFd_ >= 0) {
            fd_ = ownFd_;
        } else {
            restoreFlags_ = ::fcntl(fd, F_GETFL);
            if (restoreFlags_ < 0 || ::fcntl(fd, F_SETFL, restoreFlags_ | O_NONBLOCK) != 0)
                blocking_ = true;
        }
    }
    if (!blocking_) {
        notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Write, this);
        notifier_->setEnabled(false);
        connect(notifier_, &QSocketNotifier::activated, this, [this] { drain(); });
    }
}

StdoutWriter::~StdoutWriter()
{
    if (restoreFlags_ >= 0)
        ::fcntl(fd_, F_SETFL, restoreFlags_);
    if (ownFd_ >= 0)
        ::close(ownFd_);
}

void StdoutWriter::write(std::string_view lines)
{
    if (lines.empty())
        return;
    if (blocking_) {
        buffer_.assign(lines);
        head_ = 0;
        while (head_ < buffer_.size() && writeSome()) { }
        buffer_.clear();
        head_ = 0;
        return;
    }
    if (dropped_ > 0 && buffered() == 0) {
        const std::string notice = droppedPrefix_ + std::to_string(dropped_)
            + " lines dropped: standard output did not keep up\n";
        buffer_ += notice;
        dropped_ = 0;
    }
    if (buffered() == 0 && dropped_ == 0 && lines.size() <= bound_) {
        // Nothing waits: written straight from the caller's text; what the reader does not take
        // now is kept (it fits, so no line is ever cut).
        buffer_.clear();
        head_ = 0;
        std::size_t done = 0;
        while (done < lines.size()) {
            const ssize_t n = socket_
                ? ::send(fd_, lines.data() + done, lines.size() - done, MSG_DONTWAIT | MSG_NOSIGNAL)
                : ::write(fd_, lines.data() + done, lines.size() - done);
            if (n > 0)
                done += static_cast<std::size_t>(n);
            else if (!(n < 0 && errno == EINTR))
                break;
        }
        lines.remove_prefix(done);
        if (lines.empty())
            return;
    }
    if (buffered() + lines.size() > bound_) {
        // No room: whole lines are dropped, never part of one.
        dropped_ += static_cast<std::uint64_t>(std::count(lines.begin(), lines.end(), '\n'));
        droppedTotal_ += static_cast<std::uint64_t>(std::count(lines.begin(), lines.end(), '\n'));
    } else {
        if (head_ > 0 && head_ == buffer_.size()) {
            buffer_.clear();
            head_ = 0;
        }
        buffer_ += lines;
    }
    drain();
}

bool StdoutWriter::writeSome()
{
    const char *data = buffer_.data() + head_;
    const std::size_t size = buffer_.size() - head_;
    const ssize_t n
        = socket_ ? ::send(fd_, data, size, MSG_DONTWAIT | MSG_NOSIGNAL) : ::write(fd_, data, size);
    if (n > 0) {
        head_ += static_cast<std::size_t>(n);
        return true;
    }
    if (n < 0 && errno == EINTR)
        return true;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
        // The reader is gone (EPIPE) or the descriptor is broken: what waits can never go out.
        head_ = buffer_.size();
    }
    return false;
}

void StdoutWriter::drain()
{
    while (buffered() > 0 && writeSome()) { }
    if (buffered() == 0) {
        buffer_.clear();
        head_ = 0;
    } else if (head_ > bound_ / 2) {
        buffer_.erase(0, head_); // keep the buffer from creeping forward without end
        head_ = 0;
    }
    if (notifier_)
        notifier_->setEnabled(buffered() > 0);
}

void StdoutWriter::finish(int timeoutMs)
{
    if (blocking_)
        return;
    if (dropped_ > 0) {
        buffer_ += droppedPrefix_ + std::to_string(dropped_)
            + " lines dropped: standard output did not keep up\n";
        dropped_ = 0;
    }
    QDeadlineTimer deadline(timeoutMs);
    while (buffered() > 0 && !deadline.hasExpired()) {
        drain();
        if (buffered() == 0)
            break;
        pollfd p {fd_, POLLOUT, 0};
        ::poll(&p, 1, static_cast<int>(std::min<qint64>(deadline.remainingTime(), 100)));
    }
}

} // namespace velmaro
