// SPDX-License-Identifier: MIT
// The README's pictures: the main window during a TCP server session in Debugging mode and the
// traffic monitor, with a pseudo-terminal as the device and a client on 127.0.0.1 exchanging
// Modbus-like frames with it for a while. Run by hand on Qt's offscreen platform:
//
//   QT_QPA_PLATFORM=offscreen velmaro_screenshots docs/
#include "bridge/serial/qt_serial_port.h"
#include "codecs/checksums.h"
#include "console/frm_main.h"
#include "console/frm_traffic.h"
#include "support/pseudo_terminal.h"
#include "ui/message_service.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

using namespace velmaro;

namespace {

void Turn(int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QString out = argc > 1 ? argv[1] : ".";
    QTemporaryDir home;

    const PseudoTerminal line(PseudoTerminal::Master::NonBlocking);
    const int device = line.master();
    const std::string &path = line.device();

    Settings settings;
    RecordingMessageService messages;
    frmMain window(settings, (home.path() + "/VL20.ini").toStdString(), messages,
        std::make_unique<QtSerialPort>(), [path] {
            return std::vector<SerialDeviceInfo> {{path, {}, {}}};
        });
    window.Startup();
    settings.ModbusGateway = true; // RTU, the unit id passed through
    settings.ModbusTimeoutMs = 100;
    window.resize(1200, 620);
    window.show();
    window.findChild<QLineEdit *>("Text1_1")->setText("0");
    window.findChild<QRadioButton *>("Option3_1")->click(); // Debugging
    window.findChild<QPushButton *>("Command1")->click();
    QTcpSocket client;
    client.connectToHost(
        QHostAddress::LocalHost, static_cast<quint16>(window.bridge().serverSlot(0).localPort()));
    client.waitForConnected(2000);
    window.findChild<QAction *>("mnuTraffic")->trigger();
    auto *monitor = qobject_cast<frmTraffic *>(window.toolWindow("frmTraffic"));
    window.bridge().setHistoryIntervalForTesting(50);
    monitor->setSampleInterval(50);
    monitor->resize(640, 420);

    // A Modbus master polls a block of registers through the gateway; the device answers most
    // requests, refuses some (exception 2) and misses a few (time-out). The poll rate swells
    // and ebbs, so the plot has something to show.
    std::string reply("\x01\x03\x20", 3);
    for (int i = 0; i < 32; ++i)
        reply += static_cast<char>(i * 7);
    auto withCrc = [](std::string frame) {
        const std::uint16_t crc = Crc16Modbus(frame);
        frame += static_cast<char>(crc & 0xFF); // low byte first
        frame += static_cast<char>(crc >> 8);
        return frame;
    };
    reply = withCrc(reply);
    std::string refusal("\x01\x83\x02", 3);
    refusal = withCrc(refusal);
    int transaction = 0;
    auto poll = [&] {
        ++transaction;
        QByteArray request = QByteArray::fromHex("0000"
                                                 "0000"
                                                 "0006"
                                                 "01"
                                                 "03"
                                                 "0000"
                                                 "0010");
        request[0] = char(transaction >> 8);
        request[1] = char(transaction);
        client.write(request);
        // The request on the line, then the device's answer.
        std::string heard;
        QElapsedTimer clock;
        clock.start();
        while (heard.size() < 8 && clock.elapsed() < 500) {
            Turn(1);
            char buffer[256];
            for (ssize_t n; (n = ::read(device, buffer, sizeof buffer)) > 0;)
                heard.append(buffer, static_cast<std::size_t>(n));
        }
        if (transaction % 97 == 0) {
            Turn(140); // no answer: the gateway answers with exception 0B after 100 ms
        } else {
            const std::string &answer = transaction % 41 == 0 ? refusal : reply;
            if (::write(device, answer.data(), answer.size())
                != static_cast<ssize_t>(answer.size()))
                std::printf("the device could not answer poll %d\n", transaction);
        }
        clock.restart();
        while (client.bytesAvailable() == 0 && clock.elapsed() < 500)
            Turn(1);
        client.readAll();
    };
    const int steps = argc > 2 ? std::atoi(argv[2]) : 300;
    for (int step = 0; step < steps; ++step) {
        const int burst = 1 + static_cast<int>(3 + 3 * std::sin(step / 25.0));
        QElapsedTimer clock;
        clock.start();
        for (int k = 0; k < burst; ++k)
            poll();
        Turn(std::max<int>(1, 50 - static_cast<int>(clock.elapsed())));
    }

    const bool a = window.grab().save(out + "/main-window.png");
    const bool b = monitor->grab().save(out + "/traffic-monitor.png");
    std::printf("%s %s\n", a ? "main-window.png" : "main-window.png FAILED",
        b ? "traffic-monitor.png" : "traffic-monitor.png FAILED");
    window.findChild<QPushButton *>("Command1")->click();
    Turn(1200);
    std::printf("%d polls\n", transaction);
    return a && b ? 0 : 1;
}
