// SPDX-License-Identifier: MIT
// The built program started as a process, without a display.
#include "support/pty_pair.h"
#include "support/raw_socket.h"
#include "support/temp_dir.h"
#include "support/wait.h"

#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include <algorithm>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Each test runs a built program as a child process with no display in its environment and a
// temporary folder of its own; TearDown kills whatever is still running, so a failed assertion
// leaves no child behind.
class HeadlessTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // The window program is the default; tests of the service call setProgram(VELMAROD_BINARY)
        // before start.
        process.setProgram(VELMARO_BINARY);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // With these three gone the window program finds no display; WindowWithoutADisplaySaysSo
        // relies on that, and TheWindowTakesQtsOwnOptions puts a platform back.
        env.remove("DISPLAY");
        env.remove("WAYLAND_DISPLAY");
        env.remove("QT_QPA_PLATFORM");
        process.setProcessEnvironment(env);
    }
    void TearDown() override
    {
        // Killed only if still running, then waited for up to 2 s so the QProcess is not destroyed
        // with a live child.
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(2000);
        }
    }

    // The service manager's notification socket, as systemd hands it over: a datagram socket
    // in the test's folder, named to the program by NOTIFY_SOCKET. -1 when it cannot be made.
    int notifySocket()
    {
        // The socket file lives in the test's folder, so it goes away with the folder.
        const std::string path = (dir / "notify").string();
        // Non-blocking, so the receive loops stop with -1 once no datagram is waiting instead of
        // hanging.
        const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        // The address starts zeroed and at most sun_path minus one byte is copied, so the path
        // always ends in a zero byte; a longer path is cut short.
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        // A bind failure closes the socket and gives -1, as does a socket that could not be made.
        if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
            ::close(fd);
            return -1;
        }
        if (fd < 0)
            return -1;
        // NOTIFY_SOCKET is added to the environment the child will get, so this must run before
        // start; variables set earlier are kept.
        QProcessEnvironment env = process.processEnvironment();
        env.insert("NOTIFY_SOCKET", QString::fromStdString(path));
        process.setProcessEnvironment(env);
        return fd;
    }

    // A settings file: the given main group and local/remote ports.
    std::string writeSettings(const std::string &main, const std::string &localPort,
        const std::string &remotePort = "5001")
    {
        // Always the same test.ini, so a second call in one test overwrites the first file. The
        // lines end in CRLF: the coded groups, the main group given, the local port between @ and
        // the remote port between $, eleven lines in all.
        const fs::path path = dir / "test.ini";
        std::ofstream(path, std::ios::binary)
            << "[060400]\r\n{" << main << "}\r\n(011000100)\r\n@" << localPort << "@\r\n"
            << "#127.0.0.1#\r\n$" << remotePort << "$\r\n%41%\r\n&600&\r\n/30/\r\n*0*\r\n!0!\r\n";
        return path.string();
    }

    // The arguments replace the previous run's, so one fixture can start the program several times
    // in a row.
    void start(const QStringList &args)
    {
        process.setArguments(args);
        process.start();
        ASSERT_TRUE(process.waitForStarted(5000));
    }
    bool finished(int timeoutMs = 10000)
    {
        // Polls the child's state until it has stopped or timeoutMs has passed.
        return waitUntil([&] { return process.state() == QProcess::NotRunning; }, timeoutMs);
    }
    // Appends newly read output to stdoutText and returns all of it, so every search sees what was
    // read since the last clear; a test that starts another run clears stdoutText when the old
    // text could match.
    std::string out() { return stdoutText += process.readAllStandardOutput().toStdString(); }

    static std::string fileText(const std::string &path)
    {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    // Port 0 lets the system pick a free port; the probe closes when it goes out of scope, so the
    // child can bind the number returned.
    static quint16 freeTcpPort()
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        return probe.serverPort();
    }

    // dir is built from temp, which is declared first and so exists when dir is initialised.
    const velmaro::TempDir temp {"headless"};
    const fs::path dir = temp.path();
    QProcess process;
    std::string stdoutText;
};

} // namespace

TEST_F(HeadlessTest, TcpServerForwardsBothWaysAndStopsOnSigterm)
{
    PtyPair pty;
    const quint16 port = freeTcpPort();
    // Server, Debugging; the keepalive line is not in the form a save would write, so a save on
    // exit would show.
    const std::string ini = writeSettings("010000101", std::to_string(port));
    // The extra line is appended before the copy is taken, so before holds the file exactly as the
    // run starts.
    std::ofstream(ini, std::ios::binary | std::ios::app) << "!007!\r\n";
    const std::string before = fileText(ini);
    start({"--headless", "--settings", QString::fromStdString(ini), "--com",
        QString::fromStdString(pty.device())});
    // "Port opened" is the sign that the session is up; a failure prints both streams.
    ASSERT_TRUE(waitUntil([&] { return out().find("Port opened") != std::string::npos; }))
        << stdoutText << process.readAllStandardError().toStdString();

    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(waitUntil([&] { return client.state() == QAbstractSocket::ConnectedState; }));
    client.write("net");
    EXPECT_EQ(pty.readExactly(3), "net");
    // The accept is logged before the device writes, so a connected client is there to carry "dev"
    // back.
    ASSERT_TRUE(waitUntil([&] { return out().find("connection accepted") != std::string::npos; }));
    pty.write("dev");
    std::string got;
    ASSERT_TRUE(waitUntil([&] {
        got += client.readAll().toStdString();
        return got == "dev";
    }));
    // Debugging mode logs each packet in hex: "dev" from the device is 64 65 76, and "net" from
    // the client is 6E 65 74.
    ASSERT_TRUE(waitUntil([&] {
        return out().find(" [COM -> TCP]: 64 65 76 \n") != std::string::npos;
    })) << stdoutText;
    EXPECT_NE(stdoutText.find(" / TCP -> COM]: 6E 65 74 \n"), std::string::npos) << stdoutText;

    // terminate sends SIGTERM; the program must end normally with status 0 and print its closing
    // banner.
    process.terminate();
    ASSERT_TRUE(finished());
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0);
    EXPECT_NE(out().find("* * COM Port and TCP/IP Port closed * *"), std::string::npos)
        << stdoutText;
    // Headless runs never write the settings file back.
    EXPECT_EQ(fileText(ini), before);
}

TEST_F(HeadlessTest, ADeviceThatCannotBeOpenedEndsWithStatus1)
{
    const std::string ini = writeSettings("010000101", std::to_string(freeTcpPort()));
    // A device name that does not exist makes activation fail at once.
    start({"--headless", "--settings", QString::fromStdString(ini), "--com", "/dev/velmaro-none"});
    ASSERT_TRUE(finished());
    EXPECT_EQ(process.exitCode(), 1);
    const std::string err = process.readAllStandardError().toStdString();
    // rfind with position 0 can only match at the start, so stderr must begin with this error
    // line.
    EXPECT_EQ(err.rfind("Activate / De-Activate: Error Number: 8002 Description: ", 0), 0u) << err;
}

TEST_F(HeadlessTest, AServerCloseEndsWithStatus3)
{
    PtyPair pty;
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    // The main group here gives the client role; the remote port is the test's own server.
    const std::string ini = writeSettings("100000101", "5001", std::to_string(server.serverPort()));
    start({"--headless", "--settings", QString::fromStdString(ini), "--com",
        QString::fromStdString(pty.device())});
    // The connection reaches the test server before the session reports itself opened.
    ASSERT_TRUE(waitUntil([&] { return server.hasPendingConnections(); }));
    ASSERT_TRUE(waitUntil([&] { return out().find("Port opened") != std::string::npos; }));
    QTcpSocket *peer = server.nextPendingConnection();
    // Closing the only peer ends the client role with status 3.
    peer->close();
    ASSERT_TRUE(finished());
    EXPECT_EQ(process.exitCode(), 3);
}

TEST_F(HeadlessTest, AServerThatNeverReadsEndsWithStatus4AndALineInBridgingMode)
{
    // The server accepts and never reads; the device sends until the bridge gives the
    // connection up. Bridging mode, auto-reconnect off.
    PtyPair pty;
    int port = 0;
    // port is read after the call, so the helper fills it with the port it bound.
    const int listener = listenOnLoopback(port, 8, 4096);
    ASSERT_GE(listener, 0);
    const std::string ini = writeSettings("100000001", "5001", std::to_string(port));
    start({"--headless", "--settings", QString::fromStdString(ini), "--com",
        QString::fromStdString(pty.device())});
    int server = -1;
    // poll with a 0 timeout keeps each check from blocking; the connection is accepted once and
    // then never read.
    ASSERT_TRUE(waitUntil([&] {
        pollfd p {listener, POLLIN, 0};
        if (::poll(&p, 1, 0) > 0)
            server = ::accept(listener, nullptr, nullptr);
        return server >= 0;
    }));
    ASSERT_TRUE(waitUntil([&] { return out().find("Port opened") != std::string::npos; }))
        << stdoutText;

    const std::string chunk(64 * 1024, 'x');
    std::uint64_t written = 0;
    const bool ended = waitUntil(
        [&] {
            // Written in 64 KiB chunks up to 64 MiB; a short or failed write adds nothing to the
            // count, and the loop goes on until the program ends, for at most 60 s.
            if (written < 64u * 1024 * 1024) { // the device's side never blocks the test
                const ssize_t n = ::write(pty.masterFd(), chunk.data(), chunk.size());
                written += n > 0 ? static_cast<std::uint64_t>(n) : 0;
            }
            return process.state() == QProcess::NotRunning;
        },
        60000);
    ::close(server);
    ::close(listener);
    ASSERT_TRUE(ended) << written << " bytes written; " << out();
    EXPECT_EQ(process.exitCode(), 4) << out();
    const std::string line
        = " [TCP/IP]: Server 127.0.0.1:" + std::to_string(port) + " too slow, connection closed; ";
    const std::size_t at = out().find(line);
    ASSERT_NE(at, std::string::npos) << stdoutText;
    // How much waited for the server: more than the bound, which is 1 MiB.
    const std::size_t end = stdoutText.find('\n', at);
    // rest is what follows the fixed text up to the newline; e.g. "1310720 bytes queued for it
    // were discarded" hands 1310720 to stoll, which reads only the leading digits.
    const std::string rest = stdoutText.substr(at + line.size(), end - at - line.size());
    EXPECT_GT(std::stoll(rest), 1024 * 1024) << rest;
    EXPECT_NE(rest.find(" bytes queued for it were discarded"), std::string::npos) << rest;
}

TEST_F(HeadlessTest, OptionsErrorsHelpAndVersion)
{
    // An unknown option ends with status 2 and the usage on stderr.
    start({"--frobnicate"});
    ASSERT_TRUE(finished());
    EXPECT_EQ(process.exitCode(), 2);
    EXPECT_NE(
        process.readAllStandardError().toStdString().find("usage: velmaro"), std::string::npos);

    start({"--help"});
    ASSERT_TRUE(finished());
    EXPECT_EQ(process.exitCode(), 0);
    EXPECT_NE(out().find("--headless"), std::string::npos);

    start({"--version"});
    ASSERT_TRUE(finished());
    EXPECT_EQ(process.exitCode(), 0);
    // out() already holds --help's text, so --version reads the new output straight from the
    // process.
    EXPECT_NE(process.readAllStandardOutput().toStdString().find("velmaro "), std::string::npos);
}

TEST_F(HeadlessTest, MissingSettingsFileIsCreatedUnreadableOneIsAnError)
{
    const fs::path fresh = dir / "new.ini";
    // The device cannot open, so the run fails, but only after the missing settings file was
    // written.
    start({"--headless", "--settings", QString::fromStdString(fresh.string()), "--com",
        "/dev/velmaro-none"});
    ASSERT_TRUE(finished());
    EXPECT_TRUE(fs::exists(fresh)); // written with the defaults before the session failed

    // A folder that does not exist cannot hold the file: status 1 and a message naming the
    // settings file.
    start({"--headless", "--settings", QString::fromStdString((dir / "no" / "x.ini").string())});
    ASSERT_TRUE(finished());
    EXPECT_EQ(process.exitCode(), 1);
    EXPECT_NE(
        process.readAllStandardError().toStdString().find("settings file"), std::string::npos);
}

TEST_F(HeadlessTest, WindowWithoutADisplaySaysSo)
{
    // No arguments starts the window program, which needs the display the fixture removed.
    start({});
    ASSERT_TRUE(finished());
    EXPECT_EQ(process.exitCode(), 1);
    EXPECT_NE(
        process.readAllStandardError().toStdString().find("no display found"), std::string::npos);
}

TEST_F(HeadlessTest, ASettingsPathThatIsNotAFileEndsWithStatus1AndStaysAsItIs)
{
    const fs::path folder = dir / "folder.ini";
    fs::create_directory(folder);
    start({"--headless", "--settings", QString::fromStdString(folder.string()), "--com",
        "/dev/velmaro-none"});
    ASSERT_TRUE(finished());
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 1);
    const std::string err = process.readAllStandardError().toStdString();
    // The error names the path and what it is, and the folder is neither replaced nor filled.
    EXPECT_NE(err.find(folder.string() + " is a folder"), std::string::npos) << err;
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_TRUE(fs::is_empty(folder));

    // The same with nobody reading standard error: the message is lost, the status is not.
    QProcess shell;
    // $0 is the program and $1 the folder. 2>&1 >/dev/null sends stderr into the pipe and only
    // then stdout to /dev/null, and true exits without reading, so the error goes into a pipe with
    // no reader; PIPESTATUS[0] is the program's own status.
    shell.start("bash",
        {"-c",
            "\"$0\" --headless --settings \"$1\" 2>&1 >/dev/null | true; "
            "echo \"status ${PIPESTATUS[0]}\"",
            VELMARO_BINARY, QString::fromStdString(folder.string())});
    ASSERT_TRUE(shell.waitForFinished(10000));
    EXPECT_EQ(shell.readAllStandardOutput().toStdString(), "status 1\n"); // 141: killed by SIGPIPE
}

// SIGHUP reads the settings file again: a new rate goes to the open port and the client stays,
// a new allow= refuses new peers only, a file that does not check keeps the running settings,
// and a new port starts the session again.
TEST_F(HeadlessTest, SighupReadsTheSettingsAgain)
{
    process.setProgram(VELMAROD_BINARY);
    PtyPair pty;
    const quint16 port = freeTcpPort();
    const fs::path ini = dir / "reload.ini";
    // Rewrites the whole file each time: device, role, listen address and mode stay, the keys
    // given change.
    auto writeKeys = [&](const std::string &keys) {
        std::ofstream(ini, std::ios::binary | std::ios::trunc)
            << "device=" << pty.device() << "\nrole=tcp-server\nlisten=127.0.0.1\nmode=debugging\n"
            << keys;
    };
    writeKeys("port=" + std::to_string(port) + "\nbaud=9600\n");
    start({"--settings", QString::fromStdString(ini.string())});
    ASSERT_TRUE(waitUntil([&] { return out().find("Port opened") != std::string::npos; }))
        << stdoutText << process.readAllStandardError().toStdString();
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(waitUntil([&] { return client.state() == QAbstractSocket::ConnectedState; }));
    ASSERT_TRUE(waitUntil([&] { return out().find("connection accepted") != std::string::npos; }));
    const auto pid = static_cast<pid_t>(process.processId());
    // The output speed on the pseudo-terminal's slave side shows the rate the program set on the
    // port.
    auto speed = [&] {
        termios line {};
        tcgetattr(pty.slaveFd(), &line);
        return cfgetospeed(&line);
    };
    ASSERT_EQ(speed(), static_cast<speed_t>(B9600));

    // A new rate and a new allow-list: the port takes the rate, the client stays.
    writeKeys("port=" + std::to_string(port) + "\nbaud=19200\nallow=127.0.0.1\n");
    ::kill(pid, SIGHUP);
    // SIGHUP makes the program read the rewritten file; the new rate must reach the port while the
    // same client connection stays.
    ASSERT_TRUE(waitUntil([&] { return speed() == static_cast<speed_t>(B19200); }))
        << out() << process.readAllStandardError().toStdString();
    EXPECT_EQ(process.state(), QProcess::Running);
    client.write("still");
    EXPECT_EQ(pty.readExactly(5), "still");
    // A peer from elsewhere is refused now.
    QTcpSocket stranger;
    stranger.bind(QHostAddress("127.0.0.2"));
    stranger.connectToHost(QHostAddress::LocalHost, port);
    EXPECT_TRUE(waitUntil([&] { return stranger.state() == QAbstractSocket::UnconnectedState; }))
        << out();

    // A file that does not check: the running settings stay, and stderr says why.
    writeKeys("port=" + std::to_string(port) + "\nbaud=19200\nmax_client=3\n");
    ::kill(pid, SIGHUP);
    std::string err;
    ASSERT_TRUE(waitUntil([&] {
        err += process.readAllStandardError().toStdString();
        return err.find("unknown key 'max_client'") != std::string::npos;
    })) << err;
    EXPECT_NE(err.find("the running settings stay"), std::string::npos) << err;
    EXPECT_EQ(process.state(), QProcess::Running);
    client.write("again");
    EXPECT_EQ(pty.readExactly(5), "again");

    // A new port: the session starts again there.
    const quint16 next = freeTcpPort();
    writeKeys("port=" + std::to_string(next) + "\nbaud=19200\n");
    ::kill(pid, SIGHUP);
    // A new port restarts the session, which drops the old client.
    ASSERT_TRUE(
        waitUntil([&] { return client.state() == QAbstractSocket::UnconnectedState; }, 10000));
    QTcpSocket moved;
    // The new listener may not be up yet: after each refused try a new connect starts, each wait
    // lasting 200 ms, for up to 10 s.
    ASSERT_TRUE(waitUntil(
        [&] {
            if (moved.state() == QAbstractSocket::UnconnectedState)
                moved.connectToHost(QHostAddress::LocalHost, next);
            return moved.waitForConnected(200);
        },
        10000))
        << out();
    moved.write("moved");
    EXPECT_EQ(pty.readExactly(5), "moved");

    process.terminate();
    ASSERT_TRUE(finished());
    EXPECT_EQ(process.exitCode(), 0);
}

TEST_F(HeadlessTest, AConnectRefusedAtOnceEndsWithStatus1)
{
    // A network namespace of its own, with loopback down: the connect fails before it returns.
    PtyPair pty;
    const std::string ini = writeSettings("100000101", "5001", "5023");
    // unshare --net runs the program in a network namespace of its own.
    process.setProgram("unshare");
    start({"--net", VELMARO_BINARY, "--headless", "--settings", QString::fromStdString(ini),
        "--com", QString::fromStdString(pty.device())});
    ASSERT_TRUE(finished(5000));
    const std::string err = process.readAllStandardError().toStdString();
    // Text from unshare itself means the namespace could not be made, so the case is skipped
    // rather than failed.
    if (err.rfind("unshare:", 0) == 0)
        GTEST_SKIP() << "no right to make a network namespace here: " << err;
    EXPECT_EQ(process.exitCode(), 1);
    // Exactly this one line on stderr, status 1, and no session opened.
    EXPECT_EQ(err, "Connecting TCP: Unable to connect to remote TCP/IP, please try again!\n");
    EXPECT_EQ(out().find("Port opened"), std::string::npos) << stdoutText;
}

// ---- velmarod ------------------------------------------------------------------------------

TEST_F(HeadlessTest, ServiceRunsFromADefaultFileAndOptionsAndNeverWritesTheFile)
{
    process.setProgram(VELMAROD_BINARY);
    const fs::path ini = dir / "svc.ini";
    start({"--settings", QString::fromStdString(ini.string())});
    ASSERT_TRUE(finished());
    EXPECT_EQ(process.exitCode(), 78); // the settings: not worth starting again as they are
    // The error names the command that would write a default file at this very path.
    EXPECT_NE(process.readAllStandardError().toStdString().find(
                  "velmarod --write-default-settings " + ini.string()),
        std::string::npos);
    EXPECT_FALSE(fs::exists(ini)); // the service never writes its file

    start({"--write-default-settings", QString::fromStdString(ini.string())});
    ASSERT_TRUE(finished());
    EXPECT_EQ(process.exitCode(), 0);
    const std::string written = fileText(ini.string());
    // Key lines, each with its comment; Bridging mode.
    EXPECT_EQ(written.rfind("# Velmaro settings", 0), 0u) << written;
    // Each key is searched between CRLFs, so it only counts as a whole line.
    for (const char *line : {"\r\nrole=tcp-server\r\n", "\r\nport=5001\r\n",
             "\r\nmode=bridging\r\n", "\r\nline=8N1\r\n", "\r\nbaud=9600\r\n", "\r\ndevice=\r\n"})
        EXPECT_NE(written.find(line), std::string::npos) << line << written;
    // The coded groups of the older format are not written.
    EXPECT_EQ(written.find("[060400]"), std::string::npos);
    start({"--write-default-settings", QString::fromStdString(ini.string())});
    ASSERT_TRUE(finished());
    EXPECT_EQ(process.exitCode(), 1); // an existing file is left alone

    PtyPair pty;
    const quint16 port = freeTcpPort();
    start({"--settings", QString::fromStdString(ini.string()), "--device",
        QString::fromStdString(pty.device()), "--role", "tcp-server", "--listen",
        QString("127.0.0.1:%1").arg(port), "--baud", "230400", "--line", "8N2", "--mode",
        "debugging", "--format", "ascii"});
    ASSERT_TRUE(waitUntil([&] { return out().find("Port opened") != std::string::npos; }))
        << stdoutText << process.readAllStandardError().toStdString();
    EXPECT_NE(stdoutText.find("COM Port Settings: 230400,N,8,2 "), std::string::npos) << stdoutText;
    EXPECT_NE(stdoutText.find("Local IP: 127.0.0.1 (Port: " + std::to_string(port) + ")"),
        std::string::npos)
        << stdoutText;
    // A pseudo-terminal keeps the rate and the stop bits (it forces 8 data bits, no parity).
    termios line {};
    ASSERT_EQ(tcgetattr(pty.slaveFd(), &line), 0);
    EXPECT_EQ(cfgetospeed(&line), static_cast<speed_t>(B230400));
    // CSTOPB set means the two stop bits reached the port.
    EXPECT_TRUE(line.c_cflag & CSTOPB);

    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(waitUntil([&] { return client.state() == QAbstractSocket::ConnectedState; }));
    client.write("net");
    EXPECT_EQ(pty.readExactly(3), "net");
    process.terminate();
    ASSERT_TRUE(finished());
    EXPECT_EQ(process.exitCode(), 0);
    // After a full run the file is byte for byte what --write-default-settings wrote.
    EXPECT_EQ(fileText(ini.string()), written);
}

TEST_F(HeadlessTest, CheckSettingsTellsEverySettingAndWhatFellBack)
{
    process.setProgram(VELMAROD_BINARY);
    // The report lines expected below follow from this main group and port 4001.
    const std::string good = writeSettings("010000101", "4001");
    start({"--check-settings", QString::fromStdString(good)});
    ASSERT_TRUE(finished());
    EXPECT_EQ(process.exitCode(), 0);
    const std::string report = out();
    for (const char *line : {"role: TCP server, port 4001, listening on every IPv4 address\n",
             "line: 9600 baud, 8 data bits, None parity, 1 stop bits, flow control None\n",
             "mode: Debugging; log notation: hex;", "modbus_timeout_ms=1000  (default)\n",
             "good: every value is taken as it stands\n"})
        EXPECT_NE(report.find(line), std::string::npos) << line << "\n" << report;

    const std::string bad = writeSettings("01Z000101", "4001");
    std::ofstream(bad, std::ios::binary | std::ios::app) << "baud=fast\r\n";
    stdoutText.clear();
    start({"--check-settings", QString::fromStdString(bad)});
    ASSERT_TRUE(finished());
    EXPECT_EQ(process.exitCode(), 1);
    const std::string told = out();
    EXPECT_NE(
        told.find("fell back: line 2 {01Z000101}: position 3 (UDP) is 'Z', the default is used\n"),
        std::string::npos)
        << told;
    EXPECT_NE(told.find("error: Invalid property value (line 12: baud=fast: baud takes"),
        std::string::npos)
        << told;
    // The fallen-back digit and the refused baud make two values not taken.
    EXPECT_NE(told.find("2 values not taken as written\n"), std::string::npos) << told;
}

// A Modbus TCP master does not speak Telnet: RFC 2217 and the gateway are refused together, at
// start and by --check-settings; each alone is fine.
TEST_F(HeadlessTest, Rfc2217WithTheModbusGatewayIsRefused)
{
    process.setProgram(VELMAROD_BINARY);
    const char *refusal = "rfc2217=1 cannot run with the Modbus gateway";
    // The gateway in the main group, and rfc2217=1 appended, asks for both at once.
    const std::string both = writeSettings("010000111", std::to_string(freeTcpPort()));
    std::ofstream(both, std::ios::binary | std::ios::app) << "rfc2217=1\r\n";
    start({"--check-settings", QString::fromStdString(both)});
    ASSERT_TRUE(finished());
    EXPECT_EQ(process.exitCode(), 1);
    EXPECT_NE(out().find(std::string("error: ") + refusal), std::string::npos) << stdoutText;

    // Started with the same file, the service refuses with 78 and the same words on stderr.
    start({"--settings", QString::fromStdString(both), "--device", "/dev/velmaro-none"});
    ASSERT_TRUE(finished());
    EXPECT_EQ(process.exitCode(), 78);
    const std::string err = process.readAllStandardError().toStdString();
    EXPECT_NE(err.find(refusal), std::string::npos) << err;

    // Overwrites the same test.ini without the rfc2217 line, so the gateway runs alone.
    const std::string gatewayAlone = writeSettings("010000111", "4001");
    stdoutText.clear();
    start({"--check-settings", QString::fromStdString(gatewayAlone)});
    ASSERT_TRUE(finished());
    EXPECT_EQ(process.exitCode(), 0) << out();
}

// --check-settings says good exactly when velmarod starts with the file: each file below is
// checked, then run.
namespace {

// One settings file for the comparison of --check-settings with a real start.
struct TruthCase
{
    const char *name;
    std::string keys; // after device=, port= and listen=127.0.0.1
    const char *says; // nullptr: good
};

// Gives gtest the case's name for failure messages instead of a dump of its bytes.
void PrintTo(const TruthCase &c, std::ostream *os)
{
    *os << c.name;
}

class CheckTellsTheTruthTest : public HeadlessTest, public testing::WithParamInterface<TruthCase>
{
};

} // namespace

TEST_P(CheckTellsTheTruthTest, GoodExactlyWhenTheRunStarts)
{
    const TruthCase &c = GetParam();
    process.setProgram(VELMAROD_BINARY);
    PtyPair pty;
    // Made for every case; only KeyFileThatIsAPipe names it, to see that a named pipe is refused
    // as a key file.
    ASSERT_EQ(::mkfifo((dir / "cert.pem").c_str(), 0600), 0); // a key file that is a named pipe
    const fs::path ini = dir / "truth.ini";
    std::ofstream(ini, std::ios::binary)
        << "device=" << pty.device() << "\nport=" << freeTcpPort() << "\nlisten=127.0.0.1\n"
        << c.keys;
    start({"--check-settings", QString::fromStdString(ini.string())});
    ASSERT_TRUE(finished());
    const std::string report = out();
    // says decides both the expected status and, when set, the words the report must hold.
    EXPECT_EQ(process.exitCode(), c.says ? 1 : 0) << report;
    if (c.says) {
        EXPECT_NE(report.find(c.says), std::string::npos) << report;
    }

    stdoutText.clear();
    start({"--settings", QString::fromStdString(ini.string())});
    // A good file must really open the session and end cleanly on SIGTERM.
    if (!c.says) {
        EXPECT_TRUE(waitUntil([&] { return out().find("Port opened") != std::string::npos; }))
            << stdoutText << process.readAllStandardError().toStdString();
        process.terminate();
        ASSERT_TRUE(finished());
        EXPECT_EQ(process.exitCode(), 0);
        return;
    }
    // A bad file must end the run with 78, say the same thing on stderr, and never open the port.
    ASSERT_TRUE(finished());
    EXPECT_EQ(process.exitCode(), 78);
    const std::string err = process.readAllStandardError().toStdString();
    EXPECT_NE(err.find(c.says), std::string::npos) << err;
    EXPECT_EQ(out().find("Port opened"), std::string::npos) << stdoutText;
}

// The last argument makes each test's name from the case's name field.
INSTANTIATE_TEST_SUITE_P(Files, CheckTellsTheTruthTest,
    testing::Values(TruthCase {"Keys", "role=tcp-server\nline=8N2\nallow = 127.0.0.0/8\n", nullptr},
        TruthCase {"MisspeltKey", "max_client=10\n", "unknown key 'max_client'"},
        TruthCase {"KeyGivenTwice", "role=tcp-server\nrole=tcp-client\n", "role= again"},
        TruthCase {"BadValue", "baud=fast\n", "baud takes a whole number"},
        TruthCase {"BadCodedDigit",
            "[0Z0400]\n{010000101}\n(011000100)\n#127.0.0.1#\n$5001$\n%41%\n&600&\n/30/"
            "\n*0*\n!0!\n",
            "position 2 (baud rate) is 'Z'"},
        TruthCase {"KeyFileThatIsAPipe", "tls_cert=cert.pem\ntls_key=cert.pem\n",
            "tls_cert=: Path/File access error"}),
    [](const testing::TestParamInfo<TruthCase> &info) { return std::string(info.param.name); });

TEST_F(HeadlessTest, TheServiceRunsWithoutASettingsFileWhenTheDeviceIsGiven)
{
    process.setProgram(VELMAROD_BINARY);
    // As root the service looks for its file in /etc/velmaro, so a real file there would change
    // what this run does.
    if (::geteuid() == 0 && fs::exists("/etc/velmaro/VL20.ini"))
        GTEST_SKIP() << "this machine has /etc/velmaro/VL20.ini";
    // Run as root (or from a folder of its own), without --settings: nothing there, the device
    // and the port from the command line, the defaults for the rest (Bridging mode).
    PtyPair pty;
    const quint16 port = freeTcpPort();
    // A working directory of its own, so no settings file is found through a relative path.
    process.setWorkingDirectory(QString::fromStdString(dir.string()));
    start({"--device", QString::fromStdString(pty.device()), "--listen",
        QString("127.0.0.1:%1").arg(port)});
    ASSERT_TRUE(waitUntil([&] { return out().find("Port opened") != std::string::npos; }))
        << stdoutText << process.readAllStandardError().toStdString();
    // Line settings not given fall back to the defaults, shown as 9600,N,8,1.
    EXPECT_NE(stdoutText.find("9600,N,8,1"), std::string::npos) << stdoutText;
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(waitUntil([&] { return client.state() == QAbstractSocket::ConnectedState; }));
    client.write("net");
    EXPECT_EQ(pty.readExactly(3), "net");
    // SIGHUP has no file to read: it says so, and the session goes on.
    ::kill(static_cast<pid_t>(process.processId()), SIGHUP);
    // With no file, SIGHUP only reports so; the client keeps its connection and the next bytes
    // still reach the device.
    ASSERT_TRUE(waitUntil([&] {
        return out().find("no settings file to read again") != std::string::npos;
    })) << stdoutText;
    client.write("on");
    EXPECT_EQ(pty.readExactly(2), "on");
    process.terminate();
    ASSERT_TRUE(finished());
    EXPECT_EQ(process.exitCode(), 0);
    // Even as root the run created no file.
    if (::geteuid() == 0) {
        EXPECT_FALSE(fs::exists("/etc/velmaro/VL20.ini"));
    }

    // Without the device there is nothing to run: it says where it looked.
    start({"--listen", "7000"});
    // Without --device there is nothing to run: status 78.
    ASSERT_TRUE(finished());
    EXPECT_EQ(process.exitCode(), 78);
    const std::string err = process.readAllStandardError().toStdString();
    if (::geteuid() == 0) {
        EXPECT_NE(err.find("settings file /etc/velmaro/VL20.ini not found"), std::string::npos)
            << err;
    }
    // The message names the option to give, not the program's installed path.
    EXPECT_EQ(err.find("/usr/bin/"), std::string::npos) << err;
    EXPECT_NE(err.find("--device DEVICE"), std::string::npos) << err;
}

TEST_F(HeadlessTest, AServiceSettingsPathThatIsNotAFileSaysWhatItIs)
{
    process.setProgram(VELMAROD_BINARY);
    const fs::path fifo = dir / "pipe.ini";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Three kinds of path that are not regular files, each with the word the program uses for it.
    const struct
    {
        fs::path path;
        const char *kind;
    } cases[] = {{dir, "a folder"}, {fifo, "a named pipe"}, {"/dev/null", "a device"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path.string());
        for (const char *option : {"--settings", "--check-settings"}) {
            start(
                {option, QString::fromStdString(c.path.string()), "--device", "/dev/velmaro-none"});
            ASSERT_TRUE(finished()); // never waits on the pipe
            // --settings refuses with 78, --check-settings with 1.
            EXPECT_EQ(process.exitCode(), std::string(option) == "--settings" ? 78 : 1);
            // The words may come on either stream, so both are searched, and stdoutText is cleared
            // after each run.
            const std::string said = process.readAllStandardError().toStdString() + out();
            EXPECT_NE(said.find(c.path.string() + " is " + c.kind), std::string::npos) << said;
            EXPECT_EQ(said.find("not found"), std::string::npos) << said;
            stdoutText.clear();
        }
    }
}

TEST_F(HeadlessTest, WriteDefaultSettingsTakesTheOptionsIntoTheFile)
{
    process.setProgram(VELMAROD_BINARY);
    PtyPair pty;
    const quint16 port = freeTcpPort();
    const fs::path ini = dir / "opts.ini";
    // The options go into the new file as key lines.
    start({"--write-default-settings", QString::fromStdString(ini.string()), "--device",
        QString::fromStdString(pty.device()), "--listen", QString("127.0.0.1:%1").arg(port),
        "--line", "8N2", "--set", "max_clients=4"});
    ASSERT_TRUE(finished());
    ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    const std::string written = fileText(ini.string());
    for (const std::string &line : {"\r\ndevice=" + pty.device() + "\r\n",
             "\r\nport=" + std::to_string(port) + "\r\n", std::string("\r\nlisten=127.0.0.1\r\n"),
             std::string("\r\nline=8N2\r\n"), std::string("\r\nmax_clients=4\r\n")})
        EXPECT_NE(written.find(line), std::string::npos) << line << written;
    // An option that does not fit writes nothing.
    const fs::path bad = dir / "bad.ini";
    // 9X1 is no line setting: status 2 and no file written.
    start({"--write-default-settings", QString::fromStdString(bad.string()), "--line", "9X1"});
    ASSERT_TRUE(finished());
    EXPECT_EQ(process.exitCode(), 2);
    EXPECT_FALSE(fs::exists(bad));

    // The file runs as written.
    start({"--settings", QString::fromStdString(ini.string())});
    // Run from the written file alone, the session opens on the port the file names.
    ASSERT_TRUE(waitUntil([&] { return out().find("Port opened") != std::string::npos; }))
        << stdoutText << process.readAllStandardError().toStdString();
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(waitUntil([&] { return client.state() == QAbstractSocket::ConnectedState; }));
    client.write("ok");
    EXPECT_EQ(pty.readExactly(2), "ok");
    process.terminate();
    ASSERT_TRUE(finished());
}

// The README's steps for the systemd unit, run in order as written on a fresh install: the
// package's folder is a temporary one, systemctl runs what the installed unit says (ExecStart,
// ExecReload), sudoedit changes keys.
TEST_F(HeadlessTest, TheReadmeServiceStepsWorkAsWritten)
{
    std::ifstream readmeFile(std::string(VELMARO_SOURCE_DIR) + "/README.md");
    const std::string readme((std::istreambuf_iterator<char>(readmeFile)), {});
    // Takes the first sh block after the heading; open + 6 skips the fence and its newline.
    const std::size_t section = readme.find("### With systemd");
    ASSERT_NE(section, std::string::npos);
    const std::size_t open = readme.find("```sh\n", section);
    const std::size_t close = readme.find("```\n", open + 6);
    ASSERT_NE(close, std::string::npos);
    std::vector<std::string> steps;
    std::istringstream block(readme.substr(open + 6, close - open - 6));
    // Trailing comments (two spaces and #) and trailing spaces are cut; blank lines stay in the
    // list and are skipped below.
    for (std::string line; std::getline(block, line);) {
        if (const std::size_t comment = line.find("  #"); comment != std::string::npos)
            line.resize(comment);
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
        steps.push_back(line);
    }
    ASSERT_GE(steps.size(), 5u);

    // A fresh install of the service, and the folder the package makes.
    const fs::path prefix = dir / "prefix";
    QProcess install;
    // Installs only the service component under prefix, as a fresh install would.
    install.start("cmake",
        {"--install", VELMARO_BUILD_DIR, "--prefix", QString::fromStdString(prefix.string()),
            "--component", "service"});
    ASSERT_TRUE(install.waitForFinished(60000));
    ASSERT_EQ(install.exitCode(), 0) << install.readAllStandardError().toStdString();
    const fs::path etc = dir / "etc" / "velmaro";
    fs::create_directories(etc);
    const std::string unit = fileText((prefix / "lib/systemd/system/velmarod@.service").string());
    // Value of a unit line: at points to the newline before the key, so the value starts
    // key.size() + 2 further on, e.g. 11 for ExecStart, and runs to the next newline.
    auto unitLine = [&](const std::string &key) {
        const std::size_t at = unit.find("\n" + key + "=");
        EXPECT_NE(at, std::string::npos) << key;
        return at == std::string::npos
            ? std::string()
            : unit.substr(at + key.size() + 2, unit.find('\n', at + 1) - at - key.size() - 2);
    };
    // What a step's words become here.
    PtyPair pty;
    // Maps a step's words into this install: the binary under prefix, /etc/velmaro to etc, %i to
    // the instance; the search resumes after each replacement, so inserted text is not scanned
    // again.
    auto local = [&](std::string text, const std::string &instance) {
        auto replaceAll = [&](const std::string &from, const std::string &to) {
            for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos;
                 at += to.size())
                text.replace(at, from.size(), to);
        };
        replaceAll("/usr/bin/velmarod", (prefix / "bin/velmarod").string());
        replaceAll("/etc/velmaro", etc.string());
        replaceAll("%i", instance);
        return text;
    };
    // Splits on whitespace only; quoted words are not kept together.
    auto words = [](const std::string &text) {
        QStringList list;
        std::istringstream in(text);
        for (std::string w; in >> w;)
            list << QString::fromStdString(w);
        return list;
    };
    const quint16 port = freeTcpPort();
    int edits = 0;
    bool running = false;
    QTcpSocket client;
    auto speed = [&] {
        termios line {};
        tcgetattr(pty.slaveFd(), &line);
        return cfgetospeed(&line);
    };
    for (std::string step : steps) {
        SCOPED_TRACE(step);
        // sudo is dropped: the steps run as the test's own user.
        if (step.rfind("sudo ", 0) == 0)
            step.erase(0, 5);
        const QStringList w = words(step);
        if (w.isEmpty())
            continue;
        if (w[0] == "velmarod") {
            // substr(9) drops "velmarod "; the value after --device becomes the pseudo-terminal.
            QStringList args = words(local(step.substr(9), ""));
            const int device = static_cast<int>(args.indexOf("--device"));
            if (device >= 0 && device + 1 < args.size())
                args[device + 1] = QString::fromStdString(pty.device()); // the adapter here
            QProcess command;
            command.start(QString::fromStdString((prefix / "bin/velmarod").string()), args);
            ASSERT_TRUE(command.waitForFinished(10000));
            EXPECT_EQ(command.exitCode(), 0) << command.readAllStandardOutput().toStdString()
                                             << command.readAllStandardError().toStdString();
        } else if (w[0] == "sudoedit") {
            // Plays the editor: the first edit sets port, listen and mode, any later one sets baud
            // to 19200.
            const std::string file = local(w[1].toStdString(), "");
            std::string text = fileText(file);
            auto setKey = [&](const std::string &key, const std::string &value) {
                // Keys are found and replaced as whole CRLF lines, as the default file writes
                // them.
                const std::size_t at = text.find("\r\n" + key + "=");
                ASSERT_NE(at, std::string::npos) << key;
                text.replace(at + 2, text.find("\r\n", at + 2) - at - 2, key + "=" + value);
            };
            if (edits++ == 0) {
                setKey("port", std::to_string(port));
                setKey("listen", "127.0.0.1");
                setKey("mode", "debugging");
            } else {
                setKey("baud", "19200");
            }
            std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
        } else if (w[0] == "systemctl" && w.contains("enable")) {
            // The instance is the part of the unit's name after "velmarod@", put in place of %i in
            // ExecStart.
            const std::string instance
                = w.last().toStdString().substr(std::string("velmarod@").size());
            // ExecStart's command runs as the fixture's process, so TearDown stops it if an
            // assertion fails.
            const QStringList start = words(local(unitLine("ExecStart"), instance));
            process.setProgram(start[0]);
            process.setArguments(start.mid(1));
            process.start();
            ASSERT_TRUE(process.waitForStarted(5000));
            ASSERT_TRUE(waitUntil([&] { return out().find("Port opened") != std::string::npos; }))
                << stdoutText << process.readAllStandardError().toStdString();
            running = true;
            client.connectToHost(QHostAddress::LocalHost, port);
            ASSERT_TRUE(
                waitUntil([&] { return client.state() == QAbstractSocket::ConnectedState; }));
            client.write("hello");
            EXPECT_EQ(pty.readExactly(5), "hello");
        } else if (w[0] == "journalctl") {
            ASSERT_TRUE(running);
            // The traffic log: Debugging mode shows the bytes.
            EXPECT_TRUE(waitUntil([&] {
                // Debugging mode logs "hello" in hex as 68 65 6C 6C 6F.
                return out().find("TCP -> COM]: 68 65 6C 6C 6F") != std::string::npos;
            })) << stdoutText;
        } else if (w[0] == "systemctl" && w.contains("reload")) {
            ASSERT_TRUE(running);
            // ExecReload's command runs with $MAINPID replaced by the service's process id; the
            // new rate must then reach the port while the client stays.
            QStringList reload = words(unitLine("ExecReload"));
            reload.replaceInStrings("$MAINPID", QString::number(process.processId()));
            QProcess kill;
            kill.start(reload[0], reload.mid(1));
            ASSERT_TRUE(kill.waitForFinished(5000));
            EXPECT_TRUE(waitUntil([&] { return speed() == static_cast<speed_t>(B19200); }))
                << out() << process.readAllStandardError().toStdString();
            client.write("again");
            EXPECT_EQ(pty.readExactly(5), "again");
        } else {
            // Any step not handled here fails, so a README step this code does not run cannot pass
            // unnoticed.
            ADD_FAILURE() << "a step this test does not know";
        }
    }
    // Both sudoedit steps ran, and the service was started.
    EXPECT_EQ(edits, 2);
    ASSERT_TRUE(running);
    process.terminate();
    ASSERT_TRUE(finished());
    EXPECT_EQ(process.exitCode(), 0);
}

TEST_F(HeadlessTest, TheServiceLinksNoDesktopLibrary)
{
    QProcess ldd;
    ldd.start("ldd", {VELMAROD_BINARY});
    ASSERT_TRUE(ldd.waitForFinished(10000));
    const std::string libs = ldd.readAllStandardOutput().toStdString();
    // ldd lists the shared libraries the service binary loads: QtCore must be there, and none of
    // the desktop, GL or X ones.
    ASSERT_NE(libs.find("libQt6Core"), std::string::npos) << libs;
    for (const char *desktop :
        {"libQt6Gui", "libQt6Widgets", "libQt6Svg", "libGL", "libX11", "libxcb"})
        EXPECT_EQ(libs.find(desktop), std::string::npos) << desktop << " in\n" << libs;
}

TEST_F(HeadlessTest, AStalledReaderOfTheLogHoldsNothingUp)
{
    // Standard output is a pipe nobody reads until the end: Debugging mode logs every packet.
    int pipeFds[2];
    // The parent keeps the read end and reads it only after the data has run.
    ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
    const int writeEnd = pipeFds[1];
    // dup2 runs in the child before exec and leaves the new descriptor 1 open across exec; the
    // parent closes its write end right after start, so reading later meets end of file once the
    // child exits.
    process.setChildProcessModifier([writeEnd] { ::dup2(writeEnd, 1); });
    process.setProgram(VELMAROD_BINARY);
    PtyPair pty;
    const quint16 port = freeTcpPort();
    const std::string ini = writeSettings("010000101", std::to_string(port));
    start({"--settings", QString::fromStdString(ini), "--device",
        QString::fromStdString(pty.device()), "--mode", "debugging", "--format", "ascii"});
    ::close(writeEnd);
    QTcpSocket client;
    // Connects again whenever an attempt fell back to unconnected, until one succeeds.
    ASSERT_TRUE(waitUntil([&] {
        if (client.state() == QAbstractSocket::UnconnectedState)
            client.connectToHost(QHostAddress::LocalHost, port);
        return client.state() == QAbstractSocket::ConnectedState;
    }));

    // 2 MB each way, in packets of 1 KiB: far more log than the pipe and the 1 MiB buffer hold.
    const std::size_t total = 2 * 1024 * 1024;
    std::string down, up;
    // Letters cycle a-z one way and A-Z the other, so any loss, duplicate or reordering shows in
    // the comparison.
    for (std::size_t i = 0; i < total; ++i) {
        down += static_cast<char>('a' + i % 26);
        up += static_cast<char>('A' + i % 26);
    }
    client.write(down.data(), static_cast<qint64>(down.size()));
    std::string atDevice, atClient;
    std::size_t written = 0;
    ASSERT_TRUE(waitUntil(
        [&] {
            // The device side writes at most 16 KiB per check, while both directions are read each
            // time.
            if (written < up.size()) {
                const std::size_t n = std::min<std::size_t>(16 * 1024, up.size() - written);
                pty.write(up.substr(written, n));
                written += n;
            }
            atDevice += pty.readAvailable();
            atClient += client.readAll().toStdString();
            return atDevice.size() >= total && atClient.size() >= total;
        },
        60000))
        << atDevice.size() << " bytes reached the device, " << atClient.size() << " the client";
    EXPECT_TRUE(atDevice == down);
    EXPECT_TRUE(atClient == up);

    // Now the reader wakes up: the log says how many lines it could not keep.
    process.terminate();
    std::string log;
    // Non-blocking, so the loop can drain and recheck; read gives 0 only once the child has exited
    // and no writer is left.
    fcntl(pipeFds[0], F_SETFL, O_NONBLOCK);
    ASSERT_TRUE(waitUntil(
        [&] {
            char buf[65536];
            ssize_t n;
            while ((n = ::read(pipeFds[0], buf, sizeof buf)) > 0)
                log.append(buf, static_cast<std::size_t>(n));
            // Ends when the child has stopped and the pipe reports end of file, so the whole log
            // is read.
            return process.state() == QProcess::NotRunning && n == 0;
        },
        10000));
    ::close(pipeFds[0]);
    EXPECT_EQ(process.exitCode(), 0);
    // The log reports the lines it dropped instead of holding up the data.
    EXPECT_NE(log.find(" lines dropped: standard output did not keep up\n"), std::string::npos)
        << log.substr(0, 300);
    EXPECT_NE(log.find("* * COM Port and TCP/IP Port closed * *"), std::string::npos);
}

TEST_F(HeadlessTest, PeersCannotWriteTerminalSequencesOrForgeLogLines)
{
    process.setProgram(VELMAROD_BINARY);
    PtyPair pty;
    const quint16 port = freeTcpPort();
    const std::string ini = writeSettings("010000101", std::to_string(port));
    start({"--settings", QString::fromStdString(ini), "--device",
        QString::fromStdString(pty.device()), "--format", "ascii"});
    ASSERT_TRUE(waitUntil([&] { return out().find("Port opened") != std::string::npos; }));
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(waitUntil([&] { return client.state() == QAbstractSocket::ConnectedState; }));
    // An escape sequence, BEL, NUL, CR LF and text shaped like a log line.
    static constexpr char kEvil[] = "\x1b]0;owned\x07\x00\r\n00:00:01.000 [COM -> TCP]: forged";
    // sizeof - 1 drops only the terminating zero; the embedded NUL is kept because the length is
    // given.
    const std::string evil(kEvil, sizeof kEvil - 1);
    client.write(evil.data(), static_cast<qint64>(evil.size()));
    // The bytes reach the device unchanged; only the log rewrites them.
    EXPECT_EQ(pty.readExactly(evil.size()), evil);
    ASSERT_TRUE(waitUntil([&] { return out().find("forged\n") != std::string::npos; }))
        << stdoutText;
    // Control bytes appear as names in angle brackets, so the made-up line stays on the tail of
    // the real one.
    EXPECT_NE(
        stdoutText.find(
            " / TCP -> COM]: <ESC>]0;owned<BEL><NUL><CR><LF>00:00:01.000 [COM -> TCP]: forged\n"),
        std::string::npos)
        << stdoutText;
    // No raw ESC byte reaches standard output.
    EXPECT_EQ(stdoutText.find('\x1b'), std::string::npos);
}

TEST_F(HeadlessTest, SystemdLearnsReadinessAndTheWatchdogIsFed)
{
    const int notify = notifySocket();
    ASSERT_GE(notify, 0);
    // WATCHDOG_USEC is in microseconds: 200000 is 200 ms.
    QProcessEnvironment env = process.processEnvironment();
    env.insert("WATCHDOG_USEC", "200000"); // fed every 100 ms
    process.setProcessEnvironment(env);
    process.setProgram(VELMAROD_BINARY);
    PtyPair pty;
    const std::string ini = writeSettings("010000101", std::to_string(freeTcpPort()));
    start({"--settings", QString::fromStdString(ini), "--device",
        QString::fromStdString(pty.device())});

    std::vector<std::string> messages;
    auto receive = [&] {
        char buf[512];
        ssize_t n;
        while ((n = ::recv(notify, buf, sizeof buf, 0)) > 0)
            messages.emplace_back(buf, static_cast<std::size_t>(n));
    };
    auto count = [&](const std::string &start) {
        return std::count_if(messages.begin(), messages.end(),
            [&](const std::string &m) { return m.rfind(start, 0) == 0; });
    };
    ASSERT_TRUE(waitUntil([&] {
        receive();
        // Exactly one READY=1 and at least three WATCHDOG=1 datagrams.
        return count("READY=1") == 1 && count("WATCHDOG=1") >= 3;
    })) << messages.size()
        << " messages";
    // The READY=1 datagram also carries STATUS= on a later line, naming the device and the port.
    EXPECT_NE(messages[std::find_if(messages.begin(), messages.end(),
                           [](const std::string &m) { return m.rfind("READY=1", 0) == 0; })
                  - messages.begin()]
                  .find("\nSTATUS=" + pty.device() + " <-> port "),
        std::string::npos);
    process.terminate();
    ASSERT_TRUE(finished());
    receive();
    // SIGTERM brings exactly one STOPPING=1.
    EXPECT_EQ(count("STOPPING=1"), 1);
    ::close(notify);
}

// The notification socket may be in the abstract namespace ("@name", as systemd hands it to
// services in containers).
TEST_F(HeadlessTest, SystemdLearnsReadinessThroughAnAbstractSocket)
{
    // The process id in the name keeps runs in parallel apart.
    const std::string name = "velmaro-notify-" + std::to_string(::getpid());
    const int notify = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    ASSERT_GE(notify, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, name.data(), name.size()); // sun_path[0] == 0: abstract
    // An abstract name is exactly the bytes given, with no ending zero: sun_path sits at offset 2,
    // so a 19-byte name gives 2 + 1 + 19 = 22.
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    ASSERT_EQ(::bind(notify, reinterpret_cast<sockaddr *>(&address), length), 0);
    QProcessEnvironment env = process.processEnvironment();
    // The leading @ tells the program that the name is abstract.
    env.insert("NOTIFY_SOCKET", QString::fromStdString("@" + name));
    process.setProcessEnvironment(env);
    process.setProgram(VELMAROD_BINARY);
    PtyPair pty;
    const std::string ini = writeSettings("010000101", std::to_string(freeTcpPort()));
    start({"--settings", QString::fromStdString(ini), "--device",
        QString::fromStdString(pty.device())});
    std::string message;
    ASSERT_TRUE(waitUntil([&] {
        char buf[512];
        const ssize_t n = ::recv(notify, buf, sizeof buf, 0);
        if (n > 0)
            message.assign(buf, static_cast<std::size_t>(n));
        // Each datagram replaces the last; the check passes once one begins with READY=1.
        return message.rfind("READY=1\n", 0) == 0;
    })) << message;
    process.terminate();
    ASSERT_TRUE(finished());
    ::close(notify);
}

TEST_F(HeadlessTest, UnderSystemdErrorLinesCarryTheJournalPriority)
{
    // Standard error is the journal's stream: JOURNAL_STREAM names its device and inode.
    int pipeFds[2];
    ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
    struct stat st = {};
    // The pipe's device and inode identify the stream; JOURNAL_STREAM carries them as
    // device:inode.
    ASSERT_EQ(::fstat(pipeFds[1], &st), 0);
    const int writeEnd = pipeFds[1];
    process.setChildProcessModifier([writeEnd] { ::dup2(writeEnd, 2); });
    QProcessEnvironment env = process.processEnvironment();
    env.insert("JOURNAL_STREAM", QString("%1:%2").arg(st.st_dev).arg(st.st_ino));
    process.setProcessEnvironment(env);
    process.setProgram(VELMAROD_BINARY);
    const std::string ini = writeSettings("010000101", std::to_string(freeTcpPort()));
    start({"--settings", QString::fromStdString(ini), "--device", "/dev/velmaro-none"});
    ::close(writeEnd);
    // The parent's write end is already closed, so the blocking read below stops at end of file
    // once the child exits.
    ASSERT_TRUE(finished());
    EXPECT_EQ(process.exitCode(), 1);
    std::string err;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(pipeFds[0], buf, sizeof buf)) > 0)
        err.append(buf, static_cast<std::size_t>(n));
    ::close(pipeFds[0]);
    // <3> opens the error line when stderr is that stream.
    EXPECT_EQ(err.rfind("<3>Activate / De-Activate: Error Number: 8002 ", 0), 0u) << err;
}

TEST_F(HeadlessTest, TheWindowTakesQtsOwnOptions)
{
    QProcessEnvironment env = process.processEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    process.setProcessEnvironment(env);
    // Port 0 and the offscreen platform let the window start without a screen.
    const std::string ini = writeSettings("010000101", "0");
    // -style is one of Qt's own options; a refused option would end the run at once with status 2,
    // so still running after 1.5 s means it was taken, and TearDown kills the window.
    start({"-style", "fusion", "--settings", QString::fromStdString(ini)});
    // Bad options end the program at once with status 2; the window stays.
    EXPECT_FALSE(finished(1500)) << process.readAllStandardError().toStdString();
}

namespace {

// CPU time (user and system) a process has used so far, in seconds.
double cpuSeconds(qint64 pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command name in parentheses may hold spaces, so parsing starts after the last ')'; + 2
    // skips it and the following space, leaving field 3 first.
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    // Fields 14 and 15 are user and system time in clock ticks.
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14)
            utime = std::stoull(field);
        if (i == 15)
            stime = std::stoull(field);
    }
    // Ticks divided by ticks per second: e.g. 25 ticks at 100 per second is 0.25 s.
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

} // namespace

TEST_F(HeadlessTest, RunningOutOfDescriptorsPausesAcceptingWithoutSpinning)
{
    // 48 descriptors for the whole process: well below the clients that come.
    process.setChildProcessModifier([] {
        // Set in the child before exec: 48 descriptors in all.
        rlimit files {48, 48};
        ::setrlimit(RLIMIT_NOFILE, &files);
    });
    process.setProgram(VELMAROD_BINARY);
    PtyPair pty;
    const quint16 port = freeTcpPort();
    const std::string ini = writeSettings("010000101", std::to_string(port));
    // max_clients=500 keeps the client limit out of the way, so descriptors run out first.
    start({"--settings", QString::fromStdString(ini), "--device",
        QString::fromStdString(pty.device()), "--set", "max_clients=500"});
    ASSERT_TRUE(waitUntil([&] { return out().find("Port opened") != std::string::npos; }));
    std::vector<int> clients;
    // 80 connections: the system completes them in the listen backlog whether or not the program
    // accepts them.
    for (int i = 0; i < 80; ++i)
        clients.push_back(
            connectTo(port)); // the system completes them; the program cannot take all
    ASSERT_TRUE(waitUntil([&] {
        return out().find(" [TCP/IP]: New connections wait: ") != std::string::npos;
    })) << stdoutText.substr(stdoutText.size() > 1500 ? stdoutText.size() - 1500 : 0)
        << process.readAllStandardError().toStdString();
    // The pause lets the last accepts settle before the CPU time is sampled.
    spin(300); // the last accepts settle
    // A program that retried at once would burn about a CPU second per second.
    const double before = cpuSeconds(process.processId());
    spin(1000);
    const double used = cpuSeconds(process.processId()) - before;
    // Under 0.2 CPU seconds in one second means it waits rather than retrying at once.
    EXPECT_LT(used, 0.2) << "CPU seconds in 1 s while out of descriptors";
    const std::size_t waits = [&] {
        std::size_t n = 0;
        // Counts every occurrence; p moves past each match so the next search starts beyond it.
        for (std::size_t p = 0;
             (p = stdoutText.find("New connections wait: ", p)) != std::string::npos; ++p)
            ++n;
        return n;
    }();
    EXPECT_EQ(waits, 1u) << "told once, not at every retry";

    // Clients leave: the ones that waited are taken, and a new one is served.
    for (int i = 0; i < 60; ++i)
        ::close(clients[static_cast<std::size_t>(i)]);
    ASSERT_TRUE(waitUntil(
        [&] { return out().find(" [TCP/IP]: Accepting connections again") != std::string::npos; },
        5000))
        << stdoutText.substr(stdoutText.size() > 3000 ? stdoutText.size() - 3000 : 0);
    // A newcomer after the others have left must be served.
    const int fresh = connectTo(port);
    ASSERT_GE(fresh, 0);
    // The byte is sent again at each check, with neither blocking nor SIGPIPE, until the device
    // sees it.
    ASSERT_TRUE(waitUntil(
        [&] {
            ::send(fresh, "y", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            return pty.readAvailable().find('y') != std::string::npos;
        },
        5000));
    ::close(fresh);
    for (std::size_t i = 60; i < clients.size(); ++i)
        ::close(clients[i]);
}

// ---- the TCP client role's server by name or IPv6 address -----------------------------------

namespace {

// One way of naming the server of the TCP client role.
struct ServerAddressCase
{
    const char *name;
    const char *connect; // --connect, with %1 for the port
    QHostAddress::SpecialAddress listenOn;
    const char *logged; // how the log names the server, with %1 for the port
};

class ServerAddressTest : public HeadlessTest, public testing::WithParamInterface<ServerAddressCase>
{
};

} // namespace

TEST_P(ServerAddressTest, TheTcpClientRoleConnectsAndCarriesData)
{
    const ServerAddressCase &c = GetParam();
    QTcpServer server;
    // If the address cannot be listened on, an IPv6 loopback case is skipped and any other fails.
    if (!server.listen(c.listenOn, 0)) {
        if (c.listenOn == QHostAddress::LocalHostIPv6)
            GTEST_SKIP() << "no IPv6 loopback here: " << server.errorString().toStdString();
        FAIL() << server.errorString().toStdString();
    }
    const QString port = QString::number(server.serverPort());
    process.setProgram(VELMAROD_BINARY);
    PtyPair pty;
    const std::string ini = writeSettings("010000101", "5001");
    // --connect with the port filled in; with no --role this is the client role.
    start({"--settings", QString::fromStdString(ini), "--device",
        QString::fromStdString(pty.device()), "--connect", QString(c.connect).arg(port), "--mode",
        "debugging", "--format", "ascii"});
    ASSERT_TRUE(waitUntil([&] { return server.hasPendingConnections(); }))
        << out() << process.readAllStandardError().toStdString();
    QTcpSocket *peer = server.nextPendingConnection();
    ASSERT_TRUE(waitUntil([&] { return out().find("Port opened") != std::string::npos; }))
        << stdoutText << process.readAllStandardError().toStdString();
    peer->write("down");
    EXPECT_EQ(pty.readExactly(4), "down");
    pty.write("up");
    std::string got;
    ASSERT_TRUE(waitUntil([&] {
        got += peer->readAll().toStdString();
        return got == "up";
    })) << got;

    // The server ends the connection: the log names it as given.
    peer->close();
    // The server closing the connection ends the client role with status 3.
    ASSERT_TRUE(finished());
    EXPECT_EQ(process.exitCode(), 3);
    // The log names the server as given, e.g. localhost and the port, not the address it resolved
    // to.
    const std::string closed
        = " [TCP/IP]: Server " + QString(c.logged).arg(port).toStdString() + " closed connection";
    EXPECT_NE(out().find(closed), std::string::npos) << closed << "\n" << stdoutText;
}

INSTANTIATE_TEST_SUITE_P(Servers, ServerAddressTest,
    testing::Values(
        ServerAddressCase {"IPv4Address", "127.0.0.1:%1", QHostAddress::LocalHost, "127.0.0.1:%1"},
        // localhost may resolve to ::1 first: the next address is tried when it refuses.
        ServerAddressCase {"HostName", "localhost:%1", QHostAddress::LocalHost, "localhost:%1"},
        ServerAddressCase {"IPv6Address", "[::1]:%1", QHostAddress::LocalHostIPv6, "[::1]:%1"}),
    [](const testing::TestParamInfo<ServerAddressCase> &info) {
        // Each test is named after its case.
        return std::string(info.param.name);
    });

// An address that is not one: the options refuse it and say how to write it; a settings file's
// address that is neither an address nor a host name is refused at activation.
TEST_F(HeadlessTest, AServerAddressThatIsNoneIsRefusedWithHowToWriteIt)
{
    process.setProgram(VELMAROD_BINARY);
    const std::string ini = writeSettings("010000101", "5001");
    // An IPv6 address without brackets is an option error, status 2, with the bracketed form
    // shown.
    start({"--settings", QString::fromStdString(ini), "--device", "/dev/velmaro-none", "--connect",
        "::1:7999"});
    ASSERT_TRUE(finished());
    EXPECT_EQ(process.exitCode(), 2);
    const std::string err = process.readAllStandardError().toStdString();
    EXPECT_NE(err.find("an IPv6 address goes in brackets: [::1]:7999"), std::string::npos) << err;

    PtyPair pty;
    const fs::path bad = dir / "bad-host.ini";
    // A coded file whose remote address is neither an address nor a host name.
    std::ofstream(bad, std::ios::binary)
        << "[060400]\r\n{100000101}\r\n(011000100)\r\n@5001@\r\n#no such/host#\r\n$7999$\r\n"
           "%41%\r\n&600&\r\n/30/\r\n*0*\r\n!0!\r\n";
    start({"--settings", QString::fromStdString(bad.string()), "--device",
        QString::fromStdString(pty.device())});
    ASSERT_TRUE(finished());
    EXPECT_EQ(process.exitCode(), 1);
    // Activation refuses it with status 1 and exactly this line on stderr.
    EXPECT_EQ(process.readAllStandardError().toStdString(), "Velmaro: Invalid IP Address!\n");
}

// ---- under systemd: priorities in the journal, and the status ----------------------------------

namespace {

// Standard output and error as the journal's stream, the way the unit runs the service:
// JOURNAL_STREAM names the stream's device and inode.
class JournalStream
{
public:
    // Must be made before start: it hands the child the pipe as both stdout and stderr and names
    // the pipe in JOURNAL_STREAM. A failed pipe leaves both ends -1 and the environment untouched.
    explicit JournalStream(QProcess &process)
    {
        if (::pipe2(ends_, O_CLOEXEC) != 0)
            return;
        // fstat on the write end gives the device and inode the program compares with
        // JOURNAL_STREAM.
        struct stat st = {};
        ::fstat(ends_[1], &st);
        const int writeEnd = ends_[1];
        process.setChildProcessModifier([writeEnd] {
            ::dup2(writeEnd, 1);
            ::dup2(writeEnd, 2);
        });
        QProcessEnvironment env = process.processEnvironment();
        env.insert("JOURNAL_STREAM", QString("%1:%2").arg(st.st_dev).arg(st.st_ino));
        process.setProcessEnvironment(env);
    }
    // Closes whichever ends are still open.
    ~JournalStream()
    {
        for (int fd : ends_)
            if (fd >= 0)
                ::close(fd);
    }
    // Copies are refused because the object owns the two descriptors.
    JournalStream(const JournalStream &) = delete;
    JournalStream &operator=(const JournalStream &) = delete;

    // Once the program runs: only it writes to the stream.
    void started()
    {
        ::close(ends_[1]);
        // With the parent's write end closed, end of file comes when the child exits; the read end
        // turns non-blocking so lines() returns once the pipe is empty.
        ends_[1] = -1;
        ::fcntl(ends_[0], F_SETFL, O_NONBLOCK);
    }
    // What came so far.
    const std::string &lines()
    {
        char buf[4096];
        ssize_t n;
        // Drains what is in the pipe and keeps it, so lines() returns everything since start.
        while ((n = ::read(ends_[0], buf, sizeof buf)) > 0)
            text_.append(buf, static_cast<std::size_t>(n));
        return text_;
    }
    // Whether a line with this priority ("<4>") holds the text.
    bool logged(const std::string &priority, const std::string &text)
    {
        lines();
        // Each match is checked against the start of its own line: in "<6>a", newline, "<5>b x",
        // the text "b x" is at 8, the newline before it at 4, so the line starts at 5 and begins
        // with <5>.
        for (std::size_t p = 0; (p = text_.find(text, p)) != std::string::npos; ++p) {
            const std::size_t start = text_.rfind('\n', p);
            const std::size_t begin = start == std::string::npos ? 0 : start + 1;
            if (text_.compare(begin, priority.size(), priority) == 0)
                return true;
        }
        return false;
    }

private:
    // Read end and write end; -1 once closed or never opened.
    int ends_[2] = {-1, -1};
    std::string text_;
};

} // namespace

// The way the unit runs it: standard output and error are the journal's stream and
// NOTIFY_SOCKET the service manager's datagram socket. Every log line carries its priority, and
// STATUS= follows the session through a client that comes and goes idle, a refused peer, and a
// device that vanishes and comes back.
TEST_F(HeadlessTest, UnderSystemdLinesCarryTheirPriorityAndTheStatusFollowsTheSession)
{
    JournalStream journal(process);
    // Both calls add to the same environment, so JOURNAL_STREAM and NOTIFY_SOCKET both reach the
    // child.
    const int notify = notifySocket();
    ASSERT_GE(notify, 0);
    process.setProgram(VELMAROD_BINARY);

    // The device by a stable name of its own, as /dev/serial/by-id/ would give it.
    PtyPair pty;
    const std::string stable = (dir / "usb-adapter").string();
    // The device is reached through a symlink, so the same name can later point to a new
    // pseudo-terminal.
    ASSERT_EQ(::symlink(pty.device().c_str(), stable.c_str()), 0);
    const quint16 port = freeTcpPort();
    const std::string ini = writeSettings("010000101", std::to_string(port));
    start({"--settings", QString::fromStdString(ini), "--device", QString::fromStdString(stable),
        "--listen", QString("127.0.0.1:%1").arg(port), "--format", "ascii", "--set",
        "allow=127.0.0.1", "--set", "idle_timeout_s=1"});
    // Right after start, so only the child holds the write end.
    journal.started();

    std::vector<std::string> messages;
    auto receive = [&] {
        char buf[4096];
        ssize_t n;
        while ((n = ::recv(notify, buf, sizeof buf, 0)) > 0)
            messages.emplace_back(buf, static_cast<std::size_t>(n));
    };
    // The status prefix: the device as given, the port and the mode.
    const std::string session = stable + " <-> port " + std::to_string(port) + " (Debugging)";
    // The last status told.
    auto status = [&] {
        for (auto m = messages.rbegin(); m != messages.rend(); ++m) {
            // A STATUS= with no newline after it runs to the end of its datagram, since substr
            // clamps the length.
            const std::size_t at = m->find("STATUS=");
            if (at != std::string::npos)
                return m->substr(at + 7, m->find('\n', at) - at - 7);
        }
        return std::string();
    };
    auto logged = [&](const std::string &priority, const std::string &text) {
        return journal.logged(priority, text);
    };
    // Every wait drains the notification socket first, so status() sees the latest datagram.
    auto waitFor = [&](auto done) {
        return waitUntil([&] {
            receive();
            return done();
        });
    };

    ASSERT_TRUE(waitFor([&] { return status() == session + ": 0 clients"; })) << status() << "\n"
                                                                              << journal.lines();
    EXPECT_EQ(messages.front().rfind("READY=1\n", 0), 0u) << messages.front();

    // A client: counted, its traffic at info; idle for a second, it is closed (notice).
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, port);
    // One client is written in the singular, "1 client".
    ASSERT_TRUE(waitFor([&] { return status() == session + ": 1 client"; })) << status();
    client.write("hi");
    EXPECT_EQ(pty.readExactly(2), "hi");
    ASSERT_TRUE(waitFor([&] { return logged("<6>", " / TCP -> COM]: hi\n"); })) << journal.lines();
    // idle_timeout_s=1 closes the silent client at notice priority, and the count goes back to 0.
    ASSERT_TRUE(waitFor([&] {
        return logged("<5>", " sent nothing for 1 s, connection closed\n")
            && status() == session + ": 0 clients";
    })) << journal.lines()
        << status();

    // A peer allow= does not list (warning).
    const int stranger = connectBetween("127.0.0.2", "127.0.0.1", port);
    ASSERT_TRUE(waitFor([&] {
        return logged("<4>", " [TCP/IP]: Connection from 127.0.0.2 refused: not in allow=\n");
    })) << journal.lines();
    // The helper may give -1; only a real descriptor is closed.
    if (stranger >= 0)
        ::close(stranger);

    // The device vanishes (warning), and the status says so; back (notice).
    pty.closeMaster();
    // Closing the master makes the device vanish: a warning, and the status says it is away.
    ASSERT_TRUE(waitFor([&] {
        return logged("<4>", stable + " vanished; waiting for it to return")
            && status() == session + ": " + stable + " away, waiting for it to return; 0 clients";
    })) << journal.lines()
        << status();
    PtyPair plugged;
    // symlink will not replace an existing path, so the old link is removed first.
    ASSERT_EQ(::unlink(stable.c_str()), 0);
    ASSERT_EQ(::symlink(plugged.device().c_str(), stable.c_str()), 0);
    ASSERT_TRUE(waitFor([&] {
        // Reopened with the same line settings, at notice priority.
        return logged("<5>", stable + " is back: reopened with 9600,N,8,1")
            && status() == session + ": 0 clients";
    })) << journal.lines()
        << status();

    process.terminate();
    ASSERT_TRUE(finished());
    EXPECT_EQ(process.exitCode(), 0);
    receive();
    ::close(notify);
    // Every line says its priority: the session's course, the banners, the traffic.
    std::istringstream each(journal.lines());
    // Each line opens with a one-digit priority in angle brackets.
    for (std::string line; std::getline(each, line);)
        EXPECT_TRUE(line.size() >= 3 && line[0] == '<' && line[2] == '>') << line;
    EXPECT_TRUE(logged("<6>", "* * COM Port and TCP/IP Port closed * *")) << journal.lines();
    EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                  [](const std::string &m) { return m.find("STOPPING=1") != std::string::npos; }),
        1);
}

// A Modbus device that does not answer is a warning: the master gets exception 0B.
TEST_F(HeadlessTest, UnderSystemdAModbusTimeOutIsAWarning)
{
    JournalStream journal(process);
    process.setProgram(VELMAROD_BINARY);
    PtyPair pty; // nothing answers on the line
    const quint16 port = freeTcpPort();
    const std::string ini = writeSettings("010000101", std::to_string(port));
    // The RTU gateway with a 100 ms reply timeout.
    start({"--settings", QString::fromStdString(ini), "--device",
        QString::fromStdString(pty.device()), "--gateway", "rtu", "--mode", "bridging", "--set",
        "modbus_timeout_ms=100"});
    journal.started();
    QTcpSocket master;
    // Connects again until the gateway accepts.
    ASSERT_TRUE(waitUntil([&] {
        if (master.state() == QAbstractSocket::UnconnectedState)
            master.connectToHost(QHostAddress::LocalHost, port);
        return master.state() == QAbstractSocket::ConnectedState;
    })) << journal.lines();
    // A 12-byte request to a line where nothing answers; the reply below is compared byte for
    // byte.
    const std::string request("\x00\x01\x00\x00\x00\x06\x11\x03\x00\x00\x00\x02", 12);
    master.write(request.data(), static_cast<qint64>(request.size()));
    std::string reply;
    ASSERT_TRUE(waitUntil([&] {
        reply += master.readAll().toStdString();
        return reply.size() >= 9;
    })) << journal.lines();
    EXPECT_EQ(reply, std::string("\x00\x01\x00\x00\x00\x03\x11\x83\x0B", 9));
    ASSERT_TRUE(waitUntil([&] {
        // The timeout is logged as a warning, <4>, naming the time and the exception.
        return journal.logged("<4>", " No reply within 100 ms, exception 0B to the master\n");
    })) << journal.lines();
    process.terminate();
    ASSERT_TRUE(finished());
}

// ---- memory: what a key does not ask for stays unloaded ----------------------------------------

// Each instance of the service is one serial port: libraries it maps without need cost every
// instance their relocated pages. TLS (libssl, libcrypto, Qt's TLS plugin) is loaded only when a
// key asks for it, and the service manager is spoken to without libsystemd (and the libraries
// that brings: libgcrypt, liblz4, ...).
TEST_F(HeadlessTest, LibrariesAreLoadedOnlyWhenAKeyAsksForThem)
{
    process.setProgram(VELMAROD_BINARY);
    // Looks for a name anywhere in the child's memory map.
    auto mapped = [&](const char *library) {
        std::ifstream maps("/proc/" + std::to_string(process.processId()) + "/maps");
        const std::string text {std::istreambuf_iterator<char>(maps), {}};
        return text.find(library) != std::string::npos;
    };
    PtyPair pty;
    const quint16 port = freeTcpPort();
    const std::string ini = writeSettings("010000101", std::to_string(port));
    start({"--settings", QString::fromStdString(ini), "--device",
        QString::fromStdString(pty.device())});
    ASSERT_TRUE(waitUntil([&] { return out().find("Port opened") != std::string::npos; }))
        << process.readAllStandardError().toStdString();
    QTcpSocket client; // a client and traffic: the whole data path has run
    client.connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(waitUntil([&] { return client.state() == QAbstractSocket::ConnectedState; }));
    client.write("net");
    EXPECT_EQ(pty.readExactly(3), "net");
    // None of the TLS or service-manager libraries is mapped, even after the whole data path has
    // run.
    for (const char *library :
        {"libssl", "libcrypto", "/tls/", "libsystemd", "libgcrypt", "liblz4", "libgpg-error"})
        EXPECT_FALSE(mapped(library)) << library;
    process.terminate();
    ASSERT_TRUE(finished());

    // With a certificate and key, TLS is there: the look above can tell.
    const fs::path key = dir / "server.key", cert = dir / "server.pem";
    QProcess openssl;
    // A short-lived self-signed key and certificate; without a working openssl command the rest is
    // skipped.
    openssl.start("openssl",
        {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
            "-keyout", QString::fromStdString(key.string()), "-out",
            QString::fromStdString(cert.string()), "-days", "2", "-subj", "/CN=127.0.0.1"});
    if (!openssl.waitForFinished(20000) || openssl.exitCode() != 0)
        GTEST_SKIP() << "the openssl command could not make a test certificate";
    stdoutText.clear();
    start({"--settings", QString::fromStdString(ini), "--device",
        QString::fromStdString(pty.device()), "--set",
        QString::fromStdString("tls_cert=" + cert.string()), "--set",
        QString::fromStdString("tls_key=" + key.string())});
    ASSERT_TRUE(waitUntil([&] { return out().find("Port opened") != std::string::npos; }))
        << stdoutText << process.readAllStandardError().toStdString();
    // With tls_cert and tls_key set libssl is mapped, which shows the map check can see it.
    EXPECT_TRUE(mapped("libssl"));
}
