// SPDX-License-Identifier: MIT
// The tool windows on the offscreen platform: the calculator window, ping, the resolver and the
// about box with its link label.
#include "about/about_controls.h"
#include "about/cls_link_label.h"
#include "about/frm_about.h"
#include "app/build_info.h"
#include "support/qt_print.h"
#include "support/wait.h"
#include "tools/checksum/checksum_controls.h"
#include "tools/checksum/frm_checksum.h"
#include "tools/net/cls_resolve.h"
#include "tools/net/frm_host_name.h"
#include "tools/net/frm_ping.h"
#include "tools/net/icmp_echo.h"
#include "tools/net/net_controls.h"
#include "ui/control_names.h"
#include "ui/desktop_service.h"
#include "ui/message_service.h"

#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <gtest/gtest.h>

#include <QFocusEvent>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

#include <unistd.h>

using namespace velmaro;

namespace {

// A window's control by the name the window defines (*_controls.h); an element of a family is
// IndexedName(family, i).
template<class T = QWidget> T *child(QWidget *w, const QString &name)
{
    // Looks the control up by object name among all of the window's descendants; a missing one is
    // recorded as a non-fatal failure naming it, and the null pointer is still returned.
    T *c = w->findChild<T *>(name);
    EXPECT_NE(c, nullptr) << name.toStdString();
    return c;
}

// Shows the window and waits up to 2000 ms for it to become the active window, so that focus moves
// and the focus-out checks behave as they would for a user; the outcome of the wait is not checked
// here.
void activate(QWidget *w)
{
    w->show();
    w->activateWindow();
    waitUntil([&] { return w->isActiveWindow(); }, 2000);
}

} // namespace

TEST(ChecksumWindow, FormatsOperatorsAndTheLeaveRewrite)
{
    using namespace checksum_controls;
    RecordingMessageService messages;
    frmChecksum w(messages);
    // The window lives on the stack, so it must not delete itself if it gets closed during the
    // test.
    w.setAttribute(Qt::WA_DeleteOnClose, false);
    activate(&w);
    auto *operands = child<QLineEdit>(&w, kOperandsBox);
    EXPECT_FALSE(child(&w, kCalculateButton)->isEnabled());

    // ASCII leaves CRC-16 and LRC and selects CRC-16.
    child<QRadioButton>(&w, IndexedName(kFormatButtons, 4))->click();
    // Clicking the ASCII format alone moves the operator choice to operator 7, which the format
    // change selects.
    EXPECT_TRUE(child<QRadioButton>(&w, IndexedName(kOperatorButtons, 7))->isChecked());
    EXPECT_FALSE(child(&w, IndexedName(kOperatorButtons, 0))->isEnabled());
    EXPECT_TRUE(child(&w, IndexedName(kOperatorButtons, 8))->isEnabled());
    EXPECT_EQ(child<QLabel>(&w, kOperandsHint)->text(), "Input operands (e.g. Hello World)");
    EXPECT_TRUE(child(&w, kModbusNote)->isVisibleTo(&w));
    operands->setText("123456789");
    child<QPushButton>(&w, kCalculateButton)->click();
    // The result box lists bytes as upper-case hex, each followed by a comma.
    EXPECT_EQ(child<QLineEdit>(&w, kResultBox)->text(), "4B,37,");

    // Back to Hex: every operator usable, CRC-16 still selected.
    child<QRadioButton>(&w, IndexedName(kFormatButtons, 0))->click();
    EXPECT_TRUE(child(&w, IndexedName(kOperatorButtons, 0))->isEnabled());
    EXPECT_TRUE(child<QRadioButton>(&w, IndexedName(kOperatorButtons, 7))->isChecked());

    // Typing: lower-case hex turns upper case, spaces and other letters are dropped; leaving the
    // box keeps only comma-terminated operands.
    child<QRadioButton>(&w, IndexedName(kOperatorButtons, 3))->click();
    operands->setFocus();
    QTest::keyClicks(operands, "0a, 1g,2");
    // Traced: '0' stays, 'a' becomes 'A', ',' stays, ' ' is dropped, '1' stays, 'g' is dropped,
    // ',' and '2' stay, giving "0A,1,2".
    EXPECT_EQ(operands->text(), "0A,1,2");
    child<QLineEdit>(&w, kNumberBox)->setFocus();
    // Moving the focus to the number box is what triggers the rewrite: the trailing "2" has no
    // comma, so it is cut.
    EXPECT_EQ(operands->text(), "0A,1,");
    child<QPushButton>(&w, kCalculateButton)->click();
    // Only the two comma-terminated operands 0A and 1 take part in the calculation.
    EXPECT_EQ(child<QLineEdit>(&w, kResultBox)->text(), "B");

    // An empty operand is refused on leaving, and the focus stays.
    operands->setFocus();
    // The two adjacent commas leave an empty operand between them.
    operands->setText("1,,2,");
    child<QLineEdit>(&w, kNumberBox)->setFocus();
    ASSERT_FALSE(messages.shown.empty());
    EXPECT_EQ(messages.shown.back().title, "Error:");
    // The focus comes back after the error, not at once, hence the wait instead of a direct check.
    EXPECT_TRUE(waitUntil([&] { return operands->hasFocus(); }, 1000)); // given back
}

TEST(ChecksumWindow, EnterWithoutACommaIsRefusedAndKeepsTheInput)
{
    using namespace checksum_controls;
    RecordingMessageService messages;
    frmChecksum w(messages);
    w.setAttribute(Qt::WA_DeleteOnClose, false);
    activate(&w);
    child<QRadioButton>(&w, IndexedName(kFormatButtons, 0))->click(); // Hex
    child<QRadioButton>(&w, IndexedName(kOperatorButtons, 0))->click(); // And
    auto *operands = child<QLineEdit>(&w, kOperandsBox);
    operands->setFocus();
    QTest::keyClicks(operands, "10");
    // Return submits "10" with no closing comma, which the window refuses instead of rewriting.
    QTest::keyClick(operands, Qt::Key_Return);
    ASSERT_FALSE(messages.shown.empty());
    EXPECT_EQ(messages.shown.back().text, "Invalid data, please try again!");
    EXPECT_EQ(operands->text(), "10"); // not erased
    EXPECT_EQ(child<QLineEdit>(&w, kResultBox)->text(), ""); // and no 7FFFFFFF
}

TEST(ChecksumWindow, SwitchingToAnotherWindowChecksNothing)
{
    using namespace checksum_controls;
    RecordingMessageService messages;
    frmChecksum w(messages);
    w.setAttribute(Qt::WA_DeleteOnClose, false);
    activate(&w);
    auto *operands = child<QLineEdit>(&w, kOperandsBox);
    operands->setFocus();
    operands->setText("1,,2,"); // not acceptable on leaving
    // These reasons mean the focus is leaving for another window or a popup; the events are sent
    // straight to the box without moving the real focus.
    for (const Qt::FocusReason away : {Qt::ActiveWindowFocusReason, Qt::PopupFocusReason}) {
        QFocusEvent out(QEvent::FocusOut, away);
        QCoreApplication::sendEvent(operands, &out);
    }
    // The streamed front() is evaluated only when the expectation fails, that is when a message
    // exists.
    EXPECT_TRUE(messages.shown.empty()) << messages.shown.front().text;
    QFocusEvent tab(QEvent::FocusOut, Qt::TabFocusReason); // the focus moves inside the window
    QCoreApplication::sendEvent(operands, &tab);
    // Exactly one error comes from the tab focus-out; the two earlier events added none.
    ASSERT_EQ(messages.shown.size(), 1u);
    EXPECT_EQ(messages.shown[0].title, "Error:");
}

TEST(ChecksumWindow, ConverterLimitsAndEnter)
{
    using namespace checksum_controls;
    RecordingMessageService messages;
    frmChecksum w(messages);
    w.setAttribute(Qt::WA_DeleteOnClose, false);
    activate(&w);
    auto *input = child<QLineEdit>(&w, kNumberBox);
    // In decimal mode five digits are enough for the largest 2-byte value, 65535.
    EXPECT_EQ(input->maxLength(), 5);
    input->setFocus();
    // 65536 fits in five digits but is one more than 65535, so it is refused on Return.
    QTest::keyClicks(input, "65536");
    QTest::keyClick(input, Qt::Key_Return);
    ASSERT_EQ(messages.shown.size(), 1u);
    EXPECT_EQ(messages.shown[0].text, "Error: data over 2 bytes!");
    EXPECT_TRUE(child<QLineEdit>(&w, kConvertedBox)->text().isEmpty());

    child<QRadioButton>(&w, IndexedName(kFromButtons, 1))->click(); // From Hex
    // Changing the input base empties the box, so no decimal text is reread as hex.
    EXPECT_TRUE(input->text().isEmpty());
    // Four hex digits cover 2 bytes, from 0 to FFFF.
    EXPECT_EQ(input->maxLength(), 4);
    child<QRadioButton>(&w, IndexedName(kToButtons, 3))->click(); // To Bin
    // The MSB label shows only when binary output is chosen.
    EXPECT_TRUE(child(&w, kMsbLabel)->isVisibleTo(&w));
    input->setFocus();
    QTest::keyClicks(input, "fgf");
    // 'g' is dropped and each 'f' becomes 'F'.
    EXPECT_EQ(input->text(), "FF");
    QTest::keyClick(input, Qt::Key_Return);
    // FF converts to eight ones, with the most significant bit first.
    EXPECT_EQ(child<QLineEdit>(&w, kConvertedBox)->text(), "11111111");
}

TEST(Ping, LoopbackAnswersWithTheEchoedData)
{
    IcmpEcho echo;
    std::optional<EchoReply> reply;
    QObject::connect(&echo, &IcmpEcho::finished, [&](const EchoReply &r) { reply = r; });
    // start fails synchronously when no ICMP socket is available; the reply itself arrives later
    // through finished.
    if (!echo.start("127.0.0.1", "Ping 123")) {
        // No ICMP socket for this user: the reason is told, nothing is pretended.
        EXPECT_NE(echo.error().find("ping_group_range"), std::string::npos);
        // GTEST_SKIP ends the test here, so nothing below runs without a socket.
        GTEST_SKIP() << echo.error();
    }
    ASSERT_TRUE(waitUntil([&] { return reply.has_value(); }, 2000));
    EXPECT_EQ(reply->status, 0);
    EXPECT_EQ(reply->data, "Ping 123");
    // "Ping 123" is 8 bytes long.
    EXPECT_EQ(reply->dataSize, 8);
    // The bytes 127, 0, 0, 1 read as a little-endian 32-bit number give 1·2^24 + 127 = 16777343.
    EXPECT_EQ(AddressAsDecimal(reply->address), 16777343); // 127.0.0.1
    EXPECT_LT(reply->roundTripMs, 500);
}

TEST(Ping, StatusTextsAndAddressNumber)
{
    EXPECT_STREQ(StatusText(0), "success");
    // 11010 is the status a reply carries when no answer arrived in time, as the time-out test
    // below expects.
    EXPECT_STREQ(StatusText(11010), "req timed out");
    EXPECT_STREQ(StatusText(-1), "bad IP format");
    // A code with no text of its own falls back to the generic text.
    EXPECT_STREQ(StatusText(4242), "unknown msg returned");
    // The value itself is returned as a number: 0x0101A8C0 = 16777216 + 65536 + 43008 + 192 =
    // 16885952.
    EXPECT_EQ(AddressAsDecimal(0x0101A8C0), 16885952); // 192.168.1.1 in network order
}

TEST(Ping, AnIcmpErrorAnswersOnlyTheRequestItQuotes)
{
    // Destination unreachable about an echo request to 10.0.0.7 with id 0x1234, sequence 5.
    auto error = [](std::uint8_t protocol, const char *destination, std::uint8_t quotedType,
                     std::uint16_t id, std::uint16_t sequence) {
        // 36 bytes: the 8-byte ICMP error header, the quoted 20-byte IPv4 header and the first 8
        // bytes of the quoted ICMP message.
        std::string m(8 + 20 + 8, '\0');
        m[0] = 3; // destination unreachable
        m[1] = 1; // host
        m[8] = 0x45; // IPv4, 20-byte header
        // Byte 9 of the quoted IPv4 header holds its protocol.
        m[8 + 9] = static_cast<char>(protocol);
        in_addr to {};
        inet_pton(AF_INET, destination, &to);
        // Bytes 16 to 19 of the quoted IPv4 header hold its destination address, copied as
        // inet_pton wrote it, in network order.
        std::memcpy(m.data() + 8 + 16, &to, 4);
        // Type of the quoted ICMP message: 8 is an echo request, 0 an echo reply.
        m[28] = static_cast<char>(quotedType);
        // Identifier and sequence sit at offsets 4 and 6 of the quoted ICMP header, high byte
        // first.
        m[32] = static_cast<char>(id >> 8);
        m[33] = static_cast<char>(id);
        m[34] = static_cast<char>(sequence >> 8);
        m[35] = static_cast<char>(sequence);
        return m;
    };
    in_addr target {};
    inet_pton(AF_INET, "10.0.0.7", &target);
    // Network byte order, in the same form that the builder stores in the quoted header.
    const std::uint32_t t = target.s_addr;
    EXPECT_TRUE(
        IcmpErrorQuotesRequest(error(IPPROTO_ICMP, "10.0.0.7", 8, 0x1234, 5), t, 0x1234, 5));
    EXPECT_FALSE(IcmpErrorQuotesRequest(
        error(IPPROTO_ICMP, "10.0.0.7", 8, 0x1234, 6), t, 0x1234, 5)); // an older ping
    EXPECT_FALSE(IcmpErrorQuotesRequest(
        error(IPPROTO_ICMP, "10.0.0.7", 8, 0x4321, 5), t, 0x1234, 5)); // another program
    EXPECT_FALSE(IcmpErrorQuotesRequest(
        error(IPPROTO_ICMP, "10.0.0.8", 8, 0x1234, 5), t, 0x1234, 5)); // another host
    EXPECT_FALSE(IcmpErrorQuotesRequest(
        error(IPPROTO_UDP, "10.0.0.7", 8, 0x1234, 5), t, 0x1234, 5)); // a UDP datagram
    EXPECT_FALSE(IcmpErrorQuotesRequest(
        error(IPPROTO_ICMP, "10.0.0.7", 0, 0x1234, 5), t, 0x1234, 5)); // not a request
    // Cut to 30 bytes, the message ends inside the quoted ICMP header and loses the identifier and
    // sequence, so it cannot match.
    EXPECT_FALSE(IcmpErrorQuotesRequest(
        error(IPPROTO_ICMP, "10.0.0.7", 8, 0x1234, 5).substr(0, 30), t, 0x1234, 5));
}

TEST(Ping, WindowRefusesABadAddressAndShowsAReply)
{
    using namespace ping_controls;
    RecordingMessageService messages;
    frmPing w(messages);
    w.setAttribute(Qt::WA_DeleteOnClose, false);
    // 300 is beyond the largest octet, 255.
    child<QLineEdit>(&w, kAddressBox)->setText("300.1.1.1");
    w.Ping();
    ASSERT_EQ(messages.shown.size(), 1u);
    EXPECT_EQ(messages.shown[0].text, "Invalid IP Address!");
    // Result box 0 stays empty because no request is sent for a refused address.
    EXPECT_TRUE(child<QLineEdit>(&w, IndexedName(kResultBoxes, 0))->text().isEmpty());

    child<QLineEdit>(&w, kAddressBox)->setText("127.0.0.1");
    bool replied = false;
    QObject::connect(&w, &frmPing::replied, [&] { replied = true; });
    w.Ping();
    // A second message means the ping could not start, for instance with no ICMP socket, so the
    // test is skipped.
    if (messages.shown.size() > 1)
        GTEST_SKIP() << messages.shown.back().text;
    ASSERT_TRUE(waitUntil([&] { return replied; }, 2000));
    EXPECT_EQ(child<QLineEdit>(&w, IndexedName(kResultBoxes, 0))->text(), "0   [ success ]");
    EXPECT_EQ(child<QLineEdit>(&w, IndexedName(kResultBoxes, 3))->text(), "8 bytes");
    EXPECT_EQ(child<QLineEdit>(&w, IndexedName(kResultBoxes, 4))->text(), "Ping 123");
}

TEST(Ping, AnAddressThatDoesNotAnswerTimesOut)
{
    // A network namespace of our own whose loopback ignores echo requests.
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root for a network namespace";
    QProcess probe;
    // Inside a new network namespace the loopback is brought up and told to ignore echo requests,
    // then the shell is replaced by the probe program, so the request can only time out.
    probe.start("unshare",
        {"--net", "sh", "-c",
            "ip link set lo up && echo 1 > /proc/sys/net/ipv4/icmp_echo_ignore_all && "
            "exec " VELMARO_PING_PROBE " 127.0.0.1"});
    // At most 10 s; the probe itself should finish after about the 500 ms time-out.
    ASSERT_TRUE(probe.waitForFinished(10000));
    const std::string out = probe.readAllStandardOutput().toStdString();
    // 77 is the probe's exit status for having no ICMP socket.
    if (probe.exitCode() == 77)
        GTEST_SKIP() << out;
    // The first line is the status and its text, the second the elapsed milliseconds.
    const std::size_t end = out.find('\n');
    ASSERT_NE(end, std::string::npos) << out << probe.readAllStandardError().toStdString();
    EXPECT_EQ(out.substr(0, end), "11010 req timed out");
    // The answer comes with the time-out (500 ms), not long after it.
    const long elapsedMs = std::atol(out.c_str() + end + 1);
    // 50 ms below the time-out leaves room for timer slack; the upper bound of 1500 ms catches a
    // reply that only comes long after the time-out.
    EXPECT_GE(elapsedMs, IcmpEcho::kTimeoutMs - 50) << out;
    EXPECT_LT(elapsedMs, 1500) << out;
}

TEST(Resolver, BothWays)
{
    std::vector<Notice> notices;
    clsResolve resolve([&](const Notice &n) { notices.push_back(n); });
    EXPECT_EQ(resolve.GetIPFromHostName("localhost"), "127.0.0.1");
    // A name under .invalid never resolves, so the result is empty.
    EXPECT_EQ(resolve.GetIPFromHostName("no-such-host.invalid"), "");
    EXPECT_TRUE(notices.empty()); // not found: no message
    EXPECT_FALSE(resolve.GetHostNameFromIP("127.0.0.1").empty());
    // Three parts are not a full dotted IPv4 address, and this refusal, unlike the unknown name,
    // sends a notice.
    EXPECT_EQ(resolve.GetHostNameFromIP("10.0.0"), "");
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].text, "Invalid IP address");
}

TEST(Resolver, WindowRefusesAnInvalidAddress)
{
    using namespace host_name_controls;
    RecordingMessageService messages;
    frmHostName w(messages);
    w.setAttribute(Qt::WA_DeleteOnClose, false);
    child<QLineEdit>(&w, kAddressToResolveBox)->setText("10.0.0");
    // Called directly instead of through a button click.
    w.GetHostName();
    ASSERT_EQ(messages.shown.size(), 1u);
    EXPECT_EQ(messages.shown[0].text, "Invalid IP Address!");
    child<QLineEdit>(&w, kNameToResolveBox)->setText("localhost");
    w.GetIPAddress();
    // Resolving goes through the same path as the resolver test above, so localhost yields
    // 127.0.0.1.
    EXPECT_EQ(child<QLineEdit>(&w, kAddressFoundBox)->text(), "127.0.0.1");
    child<QLineEdit>(&w, kNameToResolveBox)->setText("localhos");
    EXPECT_TRUE(
        child<QLineEdit>(&w, kAddressFoundBox)->text().isEmpty()); // typing empties the result
}

TEST(LinkLabel, ColoursThroughEnterPressReleaseAndLeave)
{
    using namespace about_controls;
    RecordingMessageService messages;
    RecordingDesktopService desktop;
    frmAbout w(desktop, messages);
    w.setAttribute(Qt::WA_DeleteOnClose, false);
    activate(&w);
    auto *label = child<QLabel>(&w, kLinkLabel);
    const auto colour = [&] { return label->palette().color(QPalette::WindowText).rgb(); };
    EXPECT_EQ(label->cursor().shape(), Qt::PointingHandCursor);

    // Local, window and global positions of the pointer, all at point (2, 2) of the label.
    QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), label->mapToGlobal(QPointF(2, 2)));
    QCoreApplication::sendEvent(label, &enter);
    // Entering paints the text green, pressing paints it red, and release or leave paints it blue.
    EXPECT_EQ(colour(), qRgb(0, 255, 0));
    QTest::mousePress(label, Qt::LeftButton, {}, QPoint(2, 2));
    EXPECT_EQ(colour(), qRgb(255, 0, 0));
    QTest::mouseRelease(label, Qt::LeftButton, {}, QPoint(2, 2));
    EXPECT_EQ(colour(), qRgb(0, 0, 255));
    ASSERT_EQ(desktop.opened.size(), 1u);
    // A release inside the label opens the label's own link path through the desktop service.
    EXPECT_EQ(desktop.opened[0], w.link()->LinkPath);

    // Dragged off before the release: nothing opens.
    QCoreApplication::sendEvent(label, &enter);
    QTest::mousePress(label, Qt::LeftButton, {}, QPoint(2, 2));
    // A release at (-50, -50) falls outside the label, so nothing opens.
    QTest::mouseRelease(label, Qt::LeftButton, {}, QPoint(-50, -50));
    EXPECT_EQ(desktop.opened.size(), 1u);
    EXPECT_EQ(colour(), qRgb(0, 0, 255));

    // Over and off without a click: blue again, nothing opened.
    QCoreApplication::sendEvent(label, &enter);
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(label, &leave);
    EXPECT_EQ(colour(), qRgb(0, 0, 255));
    EXPECT_EQ(desktop.opened.size(), 1u);

    // A link the desktop cannot open is reported.
    desktop.openResult = false;
    QCoreApplication::sendEvent(label, &enter);
    QTest::mousePress(label, Qt::LeftButton, {}, QPoint(2, 2));
    QTest::mouseRelease(label, Qt::LeftButton, {}, QPoint(2, 2));
    ASSERT_EQ(messages.shown.size(), 1u);
    EXPECT_EQ(messages.shown[0].title, "Execute Link Error");
}

TEST(AboutBox, ShowsTheBuildsVersionAndTheProgramsIcon)
{
    using namespace about_controls;
    RecordingMessageService messages;
    RecordingDesktopService desktop;
    frmAbout w(desktop, messages);
    w.setAttribute(Qt::WA_DeleteOnClose, false);
    EXPECT_EQ(child<QLabel>(&w, kVersionLabel)->text(), QString("Version ") + kVersion);
    const QImage picture = child<QLabel>(&w, kProductPicture)->pixmap().toImage();
    ASSERT_EQ(picture.size(), QSize(66, 66));
    // The centre pixel of the 66×66 picture must be at least partly opaque.
    EXPECT_GT(qAlpha(picture.pixel(33, 33)), 0);
}

TEST(AboutBox, SystemInfoStartsAToolOrSaysItIsUnavailable)
{
    RecordingMessageService messages;
    RecordingDesktopService desktop;
    frmAbout w(desktop, messages);
    w.setAttribute(Qt::WA_DeleteOnClose, false);
    // With no system information tool installed, only the message is shown.
    w.StartSysInfo();
    ASSERT_EQ(messages.shown.size(), 1u);
    EXPECT_EQ(messages.shown[0].text, "System Information Is Unavailable At This Time");
    // Once a tool is reported installed, it is started and no further message appears.
    desktop.installed = {"hardinfo"};
    w.StartSysInfo();
    EXPECT_EQ(desktop.started, std::vector<std::string> {"hardinfo"});
    EXPECT_EQ(messages.shown.size(), 1u);
}
