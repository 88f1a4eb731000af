// SPDX-License-Identifier: MIT
#include "bridge/net/socket.h"

#include "settings/settings_file.h"

#include <QNetworkInterface>
#include <QSslKey>
#include <QSslSocket>

namespace velmaro {

// Qt errors without their own entry here, such as a host lookup failure, all fall through to
// NetworkDown.
SocketErrorCode ErrorCodeOf(QAbstractSocket::SocketError e)
{
    switch (e) {
    case QAbstractSocket::AddressInUseError:
        return SocketErrorCode::AddressInUse;
    case QAbstractSocket::SocketAccessError:
        return SocketErrorCode::PermissionDenied;
    case QAbstractSocket::SocketAddressNotAvailableError:
        return SocketErrorCode::AddressNotAvailable;
    case QAbstractSocket::ConnectionRefusedError:
        return SocketErrorCode::ConnectionRefused;
    case QAbstractSocket::RemoteHostClosedError:
        return SocketErrorCode::ConnectionReset;
    case QAbstractSocket::DatagramTooLargeError:
        return SocketErrorCode::MessageTooLong;
    case QAbstractSocket::NetworkError:
        return SocketErrorCode::NetworkUnreachable;
    default:
        return SocketErrorCode::NetworkDown;
    }
}

QHostAddress BindHostAddress(const std::string &bindAddress)
{
    // An empty setting binds every IPv4 address only, so IPv6 clients cannot reach it; "::" must
    // be given explicitly for both families.
    if (bindAddress.empty())
        return QHostAddress(QHostAddress::AnyIPv4);
    if (bindAddress == "::")
        return QHostAddress(QHostAddress::Any); // both families
    QHostAddress address;
    // setAddress parses literal addresses only, so a host name such as "localhost" is rejected
    // here rather than resolved.
    if (!address.setAddress(QString::fromStdString(bindAddress)))
        throw SocketError(SocketErrorCode::AddressNotAvailable,
            "listen address \"" + bindAddress + "\" is not an IP address");
    return address;
}

std::string BoundAddressText(const QHostAddress &address)
{
    // Qt writes the address of both families as "0.0.0.0", the one of IPv4 alone.
    if (address.protocol() == QAbstractSocket::AnyIPProtocol)
        return "::";
    return address.toString().toStdString();
}

QHostAddress PlainAddress(const QHostAddress &address)
{
    bool v4 = false;
    const quint32 ip = address.toIPv4Address(&v4);
    return v4 ? QHostAddress(ip) : address;
}

QSslConfiguration TlsConfiguration(const TlsSettings &tls, bool server)
{
    // Starting from Qt's defaults keeps the system CA list, which a connection without a CA file
    // verifies the server against.
    QSslConfiguration c = QSslConfiguration::defaultConfiguration();
    c.setProtocol(QSsl::TlsV1_2OrLater);
    // A key file is a small regular file: a named pipe there is not waited for, nor a device
    // read without end.
    auto readFile = [](const std::string &path, const char *what) {
        std::string bytes;
        // ReadSmallFile hands back an error only on failure, and reading stops at
        // kMaxSettingsFileBytes.
        if (const auto error = ReadSmallFile(path, kMaxSettingsFileBytes, bytes))
            throw SocketError(SocketErrorCode::InvalidPropertyValue,
                std::string("TLS: cannot read the ") + what + ": " + error->description);
        return QByteArray::fromStdString(bytes);
    };
    if (!tls.certificateFile.empty()) {
        const QList<QSslCertificate> chain
            = QSslCertificate::fromData(readFile(tls.certificateFile, "certificate"));
        if (chain.isEmpty())
            throw SocketError(SocketErrorCode::InvalidPropertyValue,
                "TLS: no PEM certificate in " + tls.certificateFile);
        c.setLocalCertificateChain(chain);
    }
    if (!tls.keyFile.empty()) {
        const QByteArray pem = readFile(tls.keyFile, "private key");
        QSslKey key;
        // Each algorithm is tried in turn until one parses. No passphrase is passed, so an
        // encrypted key yields a null key for every algorithm and ends in the throw below.
        for (const QSsl::KeyAlgorithm algorithm : {QSsl::Rsa, QSsl::Ec, QSsl::Dsa}) {
            key = QSslKey(pem, algorithm);
            if (!key.isNull())
                break;
        }
        if (key.isNull())
            throw SocketError(SocketErrorCode::InvalidPropertyValue,
                "TLS: no unencrypted PEM private key in " + tls.keyFile);
        c.setPrivateKey(key);
    }
    if (!tls.caFile.empty()) {
        const QList<QSslCertificate> ca
            = QSslCertificate::fromData(readFile(tls.caFile, "CA certificate"));
        if (ca.isEmpty())
            throw SocketError(
                SocketErrorCode::InvalidPropertyValue, "TLS: no PEM certificate in " + tls.caFile);
        // This replaces the system list, so only certificates signed by this CA are then accepted,
        // for a server's clients and for a client's server alike.
        c.setCaCertificates(ca);
    }
    // A server asks for client certificates only when it has a CA to check them with.
    c.setPeerVerifyMode(
        server && tls.caFile.empty() ? QSslSocket::VerifyNone : QSslSocket::VerifyPeer);
    return c;
}

Socket::Socket(QObject *parent)
    : QObject(parent)
{ }

Socket::~Socket() = default;

std::string Socket::LocalIP()
{
    // The result depends on the order in which the system lists its interfaces.
    for (const QHostAddress &a : QNetworkInterface::allAddresses()) {
        if (a.protocol() == QAbstractSocket::IPv4Protocol && !a.isLoopback())
            return a.toString().toStdString();
    }
    return "127.0.0.1";
}

void Socket::wrongState()
{
    // Subclasses call this wherever a request does not fit the current state.
    throw SocketError(SocketErrorCode::WrongState);
}

std::uint16_t Socket::checkedPort(std::int32_t port)
{
    // Port 0 passes this check.
    if (port < 0 || port > 65535)
        throw SocketError(SocketErrorCode::InvalidPropertyValue, "port " + std::to_string(port));
    return static_cast<std::uint16_t>(port);
}

void Socket::SendData(std::string_view)
{
    // Socket kinds that send must override this; any other rejects every send with WrongState.
    wrongState();
}

} // namespace velmaro
