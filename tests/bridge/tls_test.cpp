// SPDX-License-Identifier: MIT
// TLS on the network side, with the peers the field uses: openssl s_client against the TCP
// server, socat's OPENSSL-LISTEN for the TCP client role. Certificates are made for each run by
// the openssl command (a CA, a server certificate for 127.0.0.1, a client certificate it signed,
// and one it did not).
#include "bridge/session_fixture.h"
#include "support/raw_socket.h"
#include "support/temp_dir.h"

#include <QProcess>
#include <QSslSocket>
#include <QTcpServer>

#include <fstream>

using namespace velmaro;

namespace {

// Makes one set of certificates per suite, in a temporary directory that all its tests share.
// ready_ is true only if every openssl command succeeded, and SetUp skips each test otherwise.
class TlsTest : public SessionFixture
{
protected:
    static void SetUpTestSuite()
    {
        // Owned raw and deleted in TearDownTestSuite. It lives for the whole suite, so the paths
        // from file() stay valid in every test.
        certs_ = new TempDir("tls");
        const std::string d = certs_->path().string();
        // A step counts as done only if openssl finishes within 20 s with exit code 0. The &&
        // chains below stop at the first failure.
        auto run = [&](const QStringList &args) {
            QProcess p;
            p.setWorkingDirectory(QString::fromStdString(d));
            p.start("openssl", args);
            return p.waitForFinished(20000) && p.exitCode() == 0;
        };
        // P-256 EC keys, written unencrypted (-nodes), so openssl never asks for a pass phrase.
        const QStringList ec {
            "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
        // Two self-signed certificates: the CA that signs server and client, and rogue, which
        // signs nothing and stands for an unknown party.
        ready_ = run(QStringList {"req", "-x509"} + ec
                     + QStringList {"-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj",
                         "/CN=Velmaro test CA"})
            && run(QStringList {"req", "-x509"} + ec
                + QStringList {"-keyout", "rogue.key", "-out", "rogue.pem", "-days", "2", "-subj",
                    "/CN=rogue"});
        for (const char *name : {"server", "client"}) {
            const QString n(name);
            // Written before the x509 step that reads it through -extfile.
            std::ofstream(d + "/" + name + ".ext") << "subjectAltName=IP:127.0.0.1\n";
            ready_ = ready_
                && run(QStringList {"req"} + ec
                    + QStringList {"-keyout", n + ".key", "-out", n + ".csr", "-subj",
                        "/CN=127.0.0.1"})
                && run({"x509", "-req", "-in", n + ".csr", "-CA", "ca.pem", "-CAkey", "ca.key",
                    "-CAcreateserial", "-out", n + ".pem", "-days", "2", "-extfile", n + ".ext"});
        }
    }
    static void TearDownTestSuite()
    {
        delete certs_;
        certs_ = nullptr;
    }
    void SetUp() override
    {
        if (!ready_)
            GTEST_SKIP() << "the openssl command could not make the test certificates";
        if (!QSslSocket::supportsSsl())
            GTEST_SKIP() << "Qt has no TLS backend here";
    }
    static std::string file(const char *name) { return (certs_->path() / name).string(); }

    // openssl s_client to the TCP server; extra arguments such as -cert.
    void startClient(QProcess &client, int port, const QStringList &extra = {})
    {
        // -quiet passes the program's stdin and stdout through as plain data. -verify_return_error
        // makes s_client abort when the server certificate does not check against ca.pem.
        client.start("openssl",
            QStringList {"s_client", "-connect", QString("127.0.0.1:%1").arg(port), "-quiet",
                "-verify_return_error", "-CAfile", QString::fromStdString(file("ca.pem"))}
                + extra);
        ASSERT_TRUE(client.waitForStarted(5000));
    }

    static TempDir *certs_;
    static bool ready_;
};

TempDir *TlsTest::certs_ = nullptr;
bool TlsTest::ready_ = false;

} // namespace

TEST_F(TlsTest, TheServerSpeaksTlsBothWays)
{
    settings.TlsCert = file("server.pem");
    settings.TlsKey = file("server.key");
    setRole(NetworkMode::TcpServer);
    activate();
    QProcess client;
    startClient(client, bridge->serverSlot(0).localPort());
    ASSERT_TRUE(waitUntil([&] { return bridge->ConnectedClients() == 1; }, 10000))
        << client.readAllStandardError().toStdString();
    // The length is explicit because the literal starts with a NUL, which would otherwise end it.
    // NUL, 0xFF, a space, "tls" and CR LF make 8 bytes.
    std::string data("\x00\xFF tls\r\n", 8);
    client.write(data.data(), static_cast<qint64>(data.size()));
    EXPECT_EQ(pty.readExactly(data.size()), data);
    pty.write("from the device");
    std::string got;
    // Output is gathered over several polls, since the text may arrive in more than one read.
    ASSERT_TRUE(waitUntil([&] {
        got += client.readAllStandardOutput().toStdString();
        return got.find("from the device") != std::string::npos;
    })) << got;
    client.kill();
    client.waitForFinished();
}

TEST_F(TlsTest, WithACaOnlyClientsWithACertificateItSignedGetIn)
{
    settings.TlsCert = file("server.pem");
    settings.TlsKey = file("server.key");
    settings.TlsCa = file("ca.pem");
    setRole(NetworkMode::TcpServer);
    activate();
    const int port = bridge->serverSlot(0).localPort();
    // Two strangers are tried: one with no certificate and one with the rogue self-signed one.
    // Each must fail its handshake, never count as a client, and pass nothing to the device.
    for (const auto &[cert, key] : {std::pair {"", ""}, std::pair {"rogue.pem", "rogue.key"}}) {
        SCOPED_TRACE(*cert ? cert : "no certificate");
        console.log.clear();
        QProcess stranger;
        startClient(stranger, port,
            *cert ? QStringList {"-cert", QString::fromStdString(file(cert)), "-key",
                QString::fromStdString(file(key))}
                  : QStringList {});
        // Written before the handshake is over; the empty pty read below shows these bytes never
        // got through.
        stranger.write("sneak");
        ASSERT_TRUE(waitUntil(
            [&] {
                return console.log.find(" [TCP/IP]: TLS with 127.0.0.1:") != std::string::npos
                    && console.log.find(" failed: ") != std::string::npos;
            },
            10000))
            << console.log << stranger.readAllStandardError().toStdString()
            << stranger.readAllStandardOutput().toStdString();
        EXPECT_EQ(bridge->ConnectedClients(), 0);
        EXPECT_EQ(pty.readAvailable(), "");
        stranger.kill();
        stranger.waitForFinished();
    }
    // A client with the certificate the CA signed must get in and reach the device.
    QProcess member;
    startClient(member, port,
        {"-cert", QString::fromStdString(file("client.pem")), "-key",
            QString::fromStdString(file("client.key"))});
    ASSERT_TRUE(waitUntil([&] { return bridge->ConnectedClients() == 1; }, 10000))
        << member.readAllStandardError().toStdString() << console.log;
    member.write("in");
    EXPECT_EQ(pty.readExactly(2), "in");
    member.kill();
    member.waitForFinished();
}

TEST_F(TlsTest, TheClientRoleChecksTheServerItConnectsTo)
{
    // Listening on port 0 and closing again yields a free port for socat to bind.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    QProcess server; // socat as a TLS device server, echoing what it gets with a mark
    // socat forks for each connection. verify=0 asks no certificate from the bridge, and sed -u
    // prefixes each line with "echo-" without buffering.
    server.start("socat",
        {QString("OPENSSL-LISTEN:%1,bind=127.0.0.1,reuseaddr,fork,cert=%2,key=%3,verify=0")
                .arg(port)
                .arg(QString::fromStdString(file("server.pem")),
                    QString::fromStdString(file("server.key"))),
            "SYSTEM:sed -u s/^/echo-/"});
    ASSERT_TRUE(server.waitForStarted(5000));
    ASSERT_TRUE(waitUntil([&] { // listening: a probe connection gets in (and leaves at once)
        const int probe = connectTo(port);
        if (probe >= 0)
            ::close(probe);
        return probe >= 0;
    }));

    setRole(NetworkMode::TcpClient);
    console.address = "127.0.0.1";
    console.port = std::to_string(port);
    settings.Tls = true;
    settings.TlsCa = file("ca.pem");
    activate();
    pty.write("ping\n");
    // "echo-ping\n" is 10 bytes, read with a 10 s limit.
    EXPECT_EQ(pty.readExactly(10, 10000), "echo-ping\n");
    deactivate();

    // A CA that did not sign the server's certificate: no connection.
    settings.TlsCa = file("rogue.pem");
    console.messages.clear();
    bridge->ActivateOrDeactivate(console.request(settings));
    // Waits for either a message or the failure line, then requires the log line itself.
    ASSERT_TRUE(waitUntil(
        [&] {
            return !console.messages.empty()
                || console.log.find("TLS with 127.0.0.1 failed") != std::string::npos;
        },
        10000));
    EXPECT_NE(console.log.find(" [TCP/IP]: TLS with 127.0.0.1 failed: "), std::string::npos)
        << console.log;
    // With no connection, nothing comes back through socat, so the device reads nothing.
    pty.write("secret\n");
    spin(300);
    EXPECT_EQ(pty.readAvailable(), "");
    server.kill();
    server.waitForFinished();
}

namespace {

// Whether the server closed the connection without a byte (TLS or other) having come from it.
bool closedUnheard(int fd, int timeoutMs = 2000)
{
    // This polls a non-blocking recv. Closed means end of stream (0) or any error other than
    // would-block, such as a reset. Any byte received sets heard, so a close after data counts as
    // false, and so does a time-out.
    bool heard = false;
    const bool closed = waitUntil(
        [&] {
            char c;
            const ssize_t n = ::recv(fd, &c, 1, MSG_DONTWAIT);
            heard = heard || n > 0;
            return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
        },
        timeoutMs);
    return closed && !heard;
}

} // namespace

TEST_F(TlsTest, PeersAreCheckedBeforeAnyTlsByte)
{
    settings.TlsCert = file("server.pem");
    settings.TlsKey = file("server.key");
    settings.Allow = "127.0.0.1";
    settings.MaxClients = 1;
    setRole(NetworkMode::TcpServer);
    activate();
    const int port = bridge->serverSlot(0).localPort();

    // Neither sends a byte: a peer outside allow= and one beyond max_clients are closed at once,
    // not after a handshake or its time-out.
    const int outsider = connectBetween("127.0.0.2", "127.0.0.1", port);
    ASSERT_GE(outsider, 0);
    EXPECT_TRUE(closedUnheard(outsider));
    QProcess member;
    startClient(member, port);
    ASSERT_TRUE(waitUntil([&] { return bridge->ConnectedClients() == 1; }, 10000))
        << member.readAllStandardError().toStdString();
    // A second connection while the member holds the only place under max_clients=1.
    const int extra = connectTo(port);
    ASSERT_GE(extra, 0);
    EXPECT_TRUE(closedUnheard(extra));
    EXPECT_NE(
        console.log.find("Connection from 127.0.0.2 refused: not in allow="), std::string::npos)
        << console.log;
    EXPECT_NE(console.log.find(" refused: 1 clients connected, max_clients=1"), std::string::npos)
        << console.log;
    EXPECT_EQ(bridge->ConnectedClients(), 1);
    ::close(outsider);
    ::close(extra);
    member.kill();
    member.waitForFinished();
}

TEST_F(TlsTest, StalledHandshakesNeitherKeepAClientOutNorStay)
{
    settings.TlsCert = file("server.pem");
    settings.TlsKey = file("server.key");
    settings.TlsHandshakeTimeoutMs = 20000; // the stalled ones outlast the test unless given up
    setRole(NetworkMode::TcpServer);
    activate();
    const int port = bridge->serverSlot(0).localPort();

    // 200 connections from the client's own address that never say a word.
    std::vector<int> stalled;
    // Every 20 connections (i = 19, 39, ...) spin(0) lets the event loop accept those waiting.
    for (int i = 0; i < 200; ++i) {
        stalled.push_back(connectTo(port));
        ASSERT_GE(stalled.back(), 0);
        if (i % 20 == 19)
            spin(0);
    }
    QSslSocket client;
    QSslConfiguration tls = client.sslConfiguration();
    tls.setCaCertificates(QSslCertificate::fromPath(QString::fromStdString(file("ca.pem"))));
    client.setSslConfiguration(tls);
    client.connectToHostEncrypted("127.0.0.1", static_cast<quint16>(port));
    // Well within the stalled ones' time-out: they do not hold the port.
    EXPECT_TRUE(waitUntil([&] { return client.isEncrypted(); }, 3000)) << console.log;
    EXPECT_TRUE(waitUntil([&] { return bridge->ConnectedClients() == 1; }));
    // The oldest were given up to make room; the log names each peer with its port.
    EXPECT_TRUE(closedUnheard(stalled.front()));
    EXPECT_NE(console.log.find(" [TCP/IP]: TLS with 127.0.0.1:"), std::string::npos);
    EXPECT_NE(console.log.find(" failed: given up: "), std::string::npos) << console.log;
    for (int fd : stalled)
        ::close(fd);
}

TEST_F(TlsTest, AHandshakeThatDoesNotFinishInItsTimeIsClosedAndLoggedWithItsPeer)
{
    settings.TlsCert = file("server.pem");
    settings.TlsKey = file("server.key");
    settings.TlsHandshakeTimeoutMs = 300;
    setRole(NetworkMode::TcpServer);
    activate();
    const int silent = connectTo(bridge->serverSlot(0).localPort());
    ASSERT_GE(silent, 0);
    // The local port of this socket is the peer port the server logs. ntohs turns it from network
    // byte order.
    sockaddr_in local {};
    socklen_t length = sizeof local;
    ASSERT_EQ(::getsockname(silent, reinterpret_cast<sockaddr *>(&local), &length), 0);
    // 3 s leaves ample room for the 300 ms handshake limit.
    EXPECT_TRUE(closedUnheard(silent, 3000));
    EXPECT_NE(console.log.find(" [TCP/IP]: TLS with 127.0.0.1:"
                  + std::to_string(ntohs(local.sin_port)) + " failed: no handshake within 300 ms"),
        std::string::npos)
        << console.log;
    ::close(silent);
}
