// SPDX-License-Identifier: MIT
#pragma once

// A raw pseudo-terminal pair standing in for a serial line: a program opens device(), the test
// or benchmark works on master(). The device side stays open here too, so that the line does not
// hang up while a program closes and reopens it. The tests' PtyPair and the benchmarks use it.
//
// device() is a link in a folder of this pair's own, never a /dev/pts/N number: another program
// on the machine that waits for a vanished /dev/pts/N to come back takes whichever new
// pseudo-terminal gets that number, holds its lock file and reads its bytes. Where this process
// may make mounts (root, as in CI), the pair comes from a devpts instance of its own, mounted in
// a mount namespace of this process's own: no other program can see, open or lock it, and its
// numbers are nobody else's. Elsewhere it comes from the system's /dev/ptmx, and the link still
// keeps the lock file's name (which follows the path a program opens) apart from /dev/pts/N's.

#include <fcntl.h>
#include <pty.h>
#include <sched.h>
#include <stdexcept>
#include <string>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace velmaro {

class PseudoTerminal
{
public:
    enum class Master { Blocking, NonBlocking };

    explicit PseudoTerminal(Master mode = Master::Blocking)
        : mode_(mode)
    {
        std::string folder = "/tmp/velmaro-pty-XXXXXX";
        if (!::mkdtemp(folder.data()))
            throw std::runtime_error("cannot make a folder for a pseudo-terminal");
        folder_ = folder;
        if (!openPrivate(line_))
            line_ = openShared();
        prepare();
        device_ = folder_ + "/tty";
        if (::symlink(line_.c_str(), device_.c_str()) != 0) {
            release();
            throw std::runtime_error("cannot link " + device_ + " to " + line_);
        }
    }
    ~PseudoTerminal() { release(); }
    PseudoTerminal(const PseudoTerminal &) = delete;
    PseudoTerminal &operator=(const PseudoTerminal &) = delete;

    // The device path a program opens: a link of this pair's own.
    const std::string &device() const { return device_; }
    int master() const { return master_; }
    int slave() const { return slave_; }
    // Whether the pair lives in a devpts instance of this process's own.
    bool isPrivate() const { return mounted_; }
    // The device vanishes for the program.
    void closeMaster()
    {
        if (master_ >= 0)
            ::close(master_);
        master_ = -1;
    }

    // The terminal itself ("/dev/pts/3", or ".../pts/0" in a private instance): device() links
    // to it.
    const std::string &line() const { return line_; }
    // The terminal goes for good: both ends close here. Its number is free again once every
    // program that had it open let go.
    void hangUp()
    {
        closeMaster();
        if (slave_ >= 0)
            ::close(slave_);
        slave_ = -1;
    }
    // A new terminal in the same devpts instance, with the lowest number free there (this
    // pair's old one, after hangUp, once nobody holds it): master(), slave() and line() are
    // the new one's. device() still leads to the old line until relink().
    void openAnother()
    {
        hangUp();
        if (mounted_) {
            const std::string pts = folder_ + "/pts";
            master_ = ::open((pts + "/ptmx").c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
            int unlock = 0;
            unsigned number = 0;
            if (master_ < 0 || ::ioctl(master_, TIOCSPTLCK, &unlock) != 0
                || ::ioctl(master_, TIOCGPTN, &number) != 0)
                throw std::runtime_error("cannot open another pseudo-terminal in " + pts);
            line_ = pts + "/" + std::to_string(number);
            slave_ = ::open(line_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
            if (slave_ < 0)
                throw std::runtime_error("cannot open " + line_);
        } else {
            line_ = openShared();
        }
        prepare();
    }
    // device() made anew, leading to line().
    void relink()
    {
        const std::string fresh = device_ + ".new";
        if (::symlink(line_.c_str(), fresh.c_str()) != 0
            || ::rename(fresh.c_str(), device_.c_str()) != 0)
            throw std::runtime_error("cannot link " + device_ + " to " + line_);
    }

private:
    // This process (the calling thread and the threads and programs it starts afterwards) gets a
    // mount namespace of its own, once; mounts made there are seen nowhere else.
    static bool ownMountNamespace()
    {
        static const bool own = [] {
            if (::unshare(CLONE_NEWNS) != 0)
                return false;
            // Nothing mounted here may reach the system's namespace.
            return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
        }();
        return own;
    }

    // Raw line settings, and the master's mode.
    void prepare()
    {
        termios raw {};
        cfmakeraw(&raw);
        ::tcsetattr(slave_, TCSANOW, &raw);
        if (mode_ == Master::NonBlocking)
            fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    }

    bool openPrivate(std::string &line)
    {
        if (!ownMountNamespace())
            return false;
        const std::string pts = folder_ + "/pts";
        if (::mkdir(pts.c_str(), 0755) != 0)
            return false;
        if (::mount("devpts", pts.c_str(), "devpts", MS_NOSUID | MS_NOEXEC,
                "newinstance,ptmxmode=0666,mode=0620")
            != 0) {
            ::rmdir(pts.c_str());
            return false;
        }
        mounted_ = true;
        master_ = ::open((pts + "/ptmx").c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        int unlock = 0;
        unsigned number = 0;
        if (master_ < 0 || ::ioctl(master_, TIOCSPTLCK, &unlock) != 0
            || ::ioctl(master_, TIOCGPTN, &number) != 0) {
            release();
            throw std::runtime_error("cannot open a pseudo-terminal in " + pts);
        }
        line = pts + "/" + std::to_string(number);
        slave_ = ::open(line.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (slave_ < 0) {
            release();
            throw std::runtime_error("cannot open " + line);
        }
        return true;
    }

    std::string openShared()
    {
        char name[256] = {};
        if (openpty(&master_, &slave_, name, nullptr, nullptr) != 0) {
            release();
            throw std::runtime_error("openpty failed");
        }
        return name;
    }

    void release()
    {
        closeMaster();
        if (slave_ >= 0)
            ::close(slave_);
        slave_ = -1;
        if (!device_.empty())
            ::unlink(device_.c_str());
        if (mounted_) {
            const std::string pts = folder_ + "/pts";
            ::umount2(pts.c_str(), MNT_DETACH);
            ::rmdir(pts.c_str());
            mounted_ = false;
        }
        ::rmdir(folder_.c_str());
    }

    Master mode_;
    int master_ = -1;
    int slave_ = -1;
    bool mounted_ = false;
    std::string folder_;
    std::string line_;
    std::string device_;
};

} // namespace velmaro
