// SPDX-License-Identifier: MIT
// The operator's commands in the window: the packet sender with its key filters, the options
// dialog and the log files.
#include "console/rtf.h"
#include "console/window_fixture.h"
#include "settings/frm_options.h"
#include "settings/options_controls.h"
#include "support/socket_read.h"
#include "ui/desktop_service.h"

#include <QTabWidget>
#include <QTcpSocket>

using namespace velmaro;

namespace {

class OperatorTest : public MainWindowTest
{
protected:
    // Clicks the activate button and requires the caption to turn into "De-activate". On failure,
    // the first notice shown is streamed into the assertion message, so the reason for a refused
    // start appears in the output. Because this is a gtest fatal assertion inside a void helper, a
    // failure only returns from this helper, and the calling test carries on.
    void activate()
    {
        click(kActivateButton);
        ASSERT_EQ(find<QPushButton>(kActivateButton)->text(), "De-activate")
            << (messages.shown.empty() ? "" : messages.shown[0].text);
    }
    // Focuses the box first, then sends real key events. Unlike setText, key events pass through
    // the box's key filters and focus handling, so the text left in the box is what the filters
    // let through.
    void type(const QString &box, const QString &keys)
    {
        QLineEdit *b = this->box(box);
        b->setFocus();
        QTest::keyClicks(b, keys);
    }
    // Opens the options dialog through its menu action and fetches it from the window. The check
    // is non-fatal, so this can return null; tests that go on to use the dialog stop on their own
    // ASSERT_NE.
    frmOptions *openOptions()
    {
        action(kOptionsItem)->trigger();
        auto *dialog = qobject_cast<frmOptions *>(window->optionsDialog());
        EXPECT_NE(dialog, nullptr);
        return dialog;
    }
    // Looks up a named child of the dialog. A missing widget is reported together with its name,
    // but the helper still returns null, so the next use of it will fail.
    template<class T = QWidget> T *in(QWidget *dialog, const QString &name)
    {
        T *w = dialog->findChild<T *>(name);
        EXPECT_NE(w, nullptr) << name.toStdString();
        return w;
    }
};

} // namespace

// Sends one packet in each notation to the COM side and checks both the bytes that arrive on the
// pty and the log line.
TEST_F(OperatorTest, SendsToTheComPortInEachNotation)
{
    start();
    activate();
    click(IndexedName(kSendTargetButtons, 1)); // target COM
    // One row per notation: the format button to click, the text for the first send box, the
    // optional codes for the second box, the exact bytes expected on the pty and the expected log
    // line.
    struct Step
    {
        QString format;
        QString text, codes;
        std::string bytes, logLine;
    };
    // Worked rows: hex "41 42 0d" becomes A, B, CR and is logged in upper case. Decimal 65 and 66
    // are also AB, logged padded to three digits. Octal 101 = 65 and 102 = 66. Binary 1000001 = 65
    // = "A", logged with eight digits. In the text row, the codes "d,a" append CR LF, which the
    // log shows as <CR><LF>.
    const Step steps[] = {
        {IndexedName(kFormatButtons, 0), "41 42 0d", "", "AB\r", " [LOCAL -> COM]: 41 42 0D \n"},
        {IndexedName(kFormatButtons, 1), "65,66", "", "AB", " [LOCAL -> COM]: 065 066 \n"},
        {IndexedName(kFormatButtons, 2), "101 102", "", "AB", " [LOCAL -> COM]: 101 102 \n"},
        {IndexedName(kFormatButtons, 3), "1000001", "", "A", " [LOCAL -> COM]: 01000001 \n"},
        {IndexedName(kFormatButtons, 4), "AT1", "d,a", "AT1\r\n", " [LOCAL -> COM]: AT1<CR><LF>\n"},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.format.toStdString());
        click(s.format);
        // Both boxes are emptied each round, so text or codes from the previous notation cannot
        // join the next packet.
        box(IndexedName(kSendBoxes, 0))->clear();
        box(IndexedName(kSendBoxes, 1))->clear();
        type(IndexedName(kSendBoxes, 0), s.text);
        if (!s.codes.isEmpty())
            type(IndexedName(kSendBoxes, 1), s.codes);
        QTest::keyClick(box(IndexedName(kSendBoxes, 0)), Qt::Key_Return); // Enter runs Send
        // Reads exactly as many bytes as expected. Any extra bytes would stay on the pty and break
        // the next row's comparison.
        EXPECT_EQ(pty.readExactly(s.bytes.size()), s.bytes);
        EXPECT_TRUE(window->logText().toStdString().find(s.logLine) != std::string::npos)
            << window->logText().toStdString();
    }
    // None of the five valid packets may raise a notice.
    EXPECT_TRUE(messages.shown.empty());
    EXPECT_TRUE(window->logText().contains("# # # Ready to send commands to: COM # # # "));
}

TEST_F(OperatorTest, SendsToEveryConnectedClientOrSaysItFailed)
{
    start();
    activate();
    // With the default target and no client connected yet, the send fails and only a failure line
    // is logged.
    type(IndexedName(kSendBoxes, 0), "41");
    click(kSendButton);
    EXPECT_TRUE(window->logText().contains(" [LOCAL -> TCP]: Failed to send 41 \n"));

    // Clients connect to the port the window's first server slot actually listens on.
    const auto port = static_cast<quint16>(window->bridge().serverSlot(0).localPort());
    std::vector<std::unique_ptr<QTcpSocket>> clients;
    for (int i = 0; i < 3; ++i) {
        clients.push_back(std::make_unique<QTcpSocket>());
        clients.back()->connectToHost(QHostAddress::LocalHost, port);
    }
    // Waits until all three clients are counted as connected; a send issued before that could
    // reach only some of them.
    ASSERT_TRUE(waitUntil([&] { return window->bridge().ConnectedClients() == 3; }));
    // The box still holds "41", so this resends it. Each client must receive 0x41 ("A"), yet the
    // log records the send only once, not once per client.
    click(kSendButton);
    for (auto &c : clients)
        EXPECT_EQ(ReadAtLeast(*c, 1), "A");
    EXPECT_EQ(window->logText().count(" [LOCAL -> TCP]: 41 \n"), 1);
}

TEST_F(OperatorTest, RefusedInputIsNeitherSentNorLogged)
{
    start();
    activate();
    click(IndexedName(kSendTargetButtons, 1));
    // The log is captured so the rejected send can be shown to leave it untouched.
    const QString before = window->logText();
    // setText skips the key filters, so the empty field between the two commas reaches the send
    // command's own check.
    box(IndexedName(kSendBoxes, 0))->setText("41,,42");
    click(kSendButton);
    ASSERT_EQ(messages.shown.size(), 1u);
    // The refusal names both the rejected codes and the data format in force.
    EXPECT_EQ(messages.shown[0].text,
        "Invalid command codes, please check and then try again!\r\n"
        "Command Codes: 41,,42\r\nData format: HexaDecimal\r\n");
    EXPECT_EQ(window->logText(), before);
    box(IndexedName(kSendBoxes, 0))
        ->setText("43"); // what is sent next is the first to reach the line
    click(kSendButton);
    // Exactly one byte, "C", arrives, which shows the rejected input put nothing on the line ahead
    // of it.
    EXPECT_EQ(pty.readExactly(1), "C");

    // Nothing at all without a session.
    click(kActivateButton);
    // Deactivation is asynchronous, so the test waits for the caption to return to "Activate"
    // before trying to send.
    ASSERT_TRUE(
        waitUntil([&] { return find<QPushButton>(kActivateButton)->text() == "Activate"; }));
    box(IndexedName(kSendBoxes, 0))->setText("41");
    window->findChild<QPushButton *>(kSendButton)->click();
    // Gives any stray write 50 ms to reach the pty before checking that nothing arrived.
    spin(50);
    EXPECT_EQ(pty.readAvailable(), "");
}

TEST_F(OperatorTest, KeyFiltersAndFocusColours)
{
    start();
    activate();
    // In the default hex notation, "4b,x z" becomes "4B, ": letters are upper-cased, the comma and
    // space are kept, and x and z are dropped.
    type(IndexedName(kSendBoxes, 0), "4b,x z");
    EXPECT_EQ(box(IndexedName(kSendBoxes, 0))->text(), "4B, "); // hex: upper case, others dropped
    // The focused send box is painted yellow.
    EXPECT_EQ(
        box(IndexedName(kSendBoxes, 0))->palette().color(QPalette::Base).rgb(), qRgb(255, 255, 0));
    click(IndexedName(kFormatButtons, 1));
    box(IndexedName(kSendBoxes, 0))->clear();
    // In decimal, digits, space and comma pass, and letters are dropped: "12x3 a," becomes "123
    // ,".
    type(IndexedName(kSendBoxes, 0), "12x3 a,");
    EXPECT_EQ(box(IndexedName(kSendBoxes, 0))->text(), "123 ,");
    click(IndexedName(kFormatButtons, 3));
    box(IndexedName(kSendBoxes, 0))->clear();
    // In binary, only 0 and 1 pass: "10201" becomes "1001".
    type(IndexedName(kSendBoxes, 0), "10201");
    EXPECT_EQ(box(IndexedName(kSendBoxes, 0))->text(), "1001");
    // Moving the focus away turns the box background back to white.
    find(kSendButton)->setFocus();
    EXPECT_EQ(box(IndexedName(kSendBoxes, 0))->palette().color(QPalette::Base).rgb(),
        qRgb(255, 255, 255));
}

TEST_F(OperatorTest, AddressAndPortBoxesTakeDigitsAndEnterActivates)
{
    start();
    box(IndexedName(kAddressBoxes, 0))->clear();
    // The address box keeps digits and dots and drops the trailing letter.
    type(IndexedName(kAddressBoxes, 0), "127.0.0.1x");
    EXPECT_EQ(box(IndexedName(kAddressBoxes, 0))->text(), "127.0.0.1");
    box(IndexedName(kAddressBoxes, 1))->clear();
    // The port box keeps digits only; a port of 0 is enough to start the session below.
    type(IndexedName(kAddressBoxes, 1), "0a");
    EXPECT_EQ(box(IndexedName(kAddressBoxes, 1))->text(), "0");
    // Return in the port box starts the session without clicking the button.
    QTest::keyClick(box(IndexedName(kAddressBoxes, 1)), Qt::Key_Return);
    EXPECT_EQ(find<QPushButton>(kActivateButton)->text(), "De-activate");
}

TEST_F(OperatorTest, OptionsFillSaveAndTakeEffect)
{
    start("[060400]\r\n{010000101}\r\n(011005100)\r\n@5001@\r\n#1.2.3.4#\r\n$5001$\r\n"
          "%41 42%\r\n&0&\r\n/70000/\r\n*3*\r\n!4!\r\n");
    // The dialog is filled from the settings text passed to start.
    frmOptions *dialog = openOptions();
    ASSERT_NE(dialog, nullptr);
    // Out-of-range intervals show as 600; a direction of 5 shows as 2-way.
    EXPECT_EQ(in<QLineEdit>(dialog, options_controls::kKeepaliveIntervalBox)->text(), "600");
    EXPECT_EQ(in<QLineEdit>(dialog, options_controls::kReconnectIntervalBox)->text(), "600");
    EXPECT_TRUE(
        in<QRadioButton>(dialog, IndexedName(options_controls::kDirectionButtons, 0))->isChecked());
    EXPECT_EQ(in<QLineEdit>(dialog, options_controls::kKeepalivePacketBox)->text(), "41 42");
    EXPECT_EQ(in<QLineEdit>(dialog, options_controls::kSlaveIdBox)->text(), "3");
    EXPECT_EQ(in<QLineEdit>(dialog, options_controls::kUnitIdBox)->text(), "4");
    EXPECT_TRUE(in<QCheckBox>(dialog, options_controls::kDetectCtsCheck)->isChecked());

    // The COM lists changed in the window are not what the options write.
    find<QComboBox>(IndexedName(kComLists, 1))->setCurrentIndex(13);

    // The keep-alive packet box filters keys like the hex send box: "0d 0a zz" becomes "0D 0A ".
    QLineEdit *packet = in<QLineEdit>(dialog, options_controls::kKeepalivePacketBox);
    packet->clear();
    packet->setFocus();
    QTest::keyClicks(packet, "0d 0a zz");
    EXPECT_EQ(packet->text(), "0D 0A ");
    // 65535 is the top of the 1 to 65535 range the interval boxes warn about.
    in<QLineEdit>(dialog, options_controls::kKeepaliveIntervalBox)->setText("65535");
    in<QRadioButton>(dialog, IndexedName(options_controls::kDirectionButtons, 1))->click();
    in<QCheckBox>(dialog, options_controls::kModbusGatewayCheck)->setChecked(true);
    in<QRadioButton>(dialog, IndexedName(options_controls::kModbusFramingButtons, 1))->click();
    in<QCheckBox>(dialog, options_controls::kDetectDcdCheck)->setChecked(true);
    // A successful Save reports an information notice and closes the dialog.
    ASSERT_TRUE(dialog->Save());
    ASSERT_FALSE(messages.shown.empty());
    EXPECT_EQ(messages.shown.back().text, "Options saved successfully!");
    EXPECT_EQ(messages.shown.back().icon, Notice::Icon::Information);
    EXPECT_TRUE(waitUntil([&] { return window->optionsDialog() == nullptr; }, 1000))
        << "closed and gone";

    // The whole file is rewritten from what the dialog holds. The 70000 that was shown as 600 is
    // stored as 600, and the first line is unchanged despite the COM list edit.
    EXPECT_EQ(fileText(),
        "[060400]\r\n{010000110}\r\n(011101100)\r\n@5001@\r\n#1.2.3.4#\r\n"
        "$5001$\r\n%0D 0A %\r\n&65535&\r\n/600/\r\n*3*\r\n!4!\r\n");
    // The in-memory settings change along with the file.
    EXPECT_EQ(settings.Direction, Direction::NoOutputToNetwork);
    EXPECT_TRUE(settings.ModbusGateway);
    EXPECT_FALSE(settings.ModbusRtu);
    EXPECT_TRUE(settings.DetectDcd);
}

TEST_F(OperatorTest, GatewayTimeOutsAreKeysOfTheSettingsFile)
{
    // The settings file is the default text plus one extra key line.
    start(DefaultSettingsText() + "modbus_turnaround_ms=40\r\n");
    frmOptions *dialog = openOptions();
    ASSERT_NE(dialog, nullptr);
    QLineEdit *timeout = in<QLineEdit>(dialog, options_controls::kResponseTimeoutBox);
    QLineEdit *turnaround = in<QLineEdit>(dialog, options_controls::kTurnaroundBox);
    // The time-out box shows 1000 when the file has no such key; the turnaround box shows the
    // file's 40.
    EXPECT_EQ(timeout->text(), "1000");
    EXPECT_EQ(turnaround->text(), "40");
    EXPECT_EQ(timeout->accessibleName(), "Response time-out (ms)");

    timeout->setText("5"); // below the key's range: refused, nothing taken over
    // A valid edit in another box is used to show that a failed Save takes over nothing.
    in<QLineEdit>(dialog, options_controls::kSlaveIdBox)->setText("9");
    const std::string before = fileText();
    EXPECT_FALSE(dialog->Save());
    // The range refusal comes back as a numbered error notice, and the file and settings stay as
    // before.
    EXPECT_EQ(messages.shown.back().text, "Error Number: 6\r\nDescription: Overflow");
    EXPECT_EQ(fileText(), before);
    EXPECT_EQ(settings.ModbusSlaveId, "0");

    timeout->setText("250");
    ASSERT_TRUE(dialog->Save());
    EXPECT_EQ(settings.ModbusTimeoutMs, 250);
    // The default text with its last 10 characters swapped for the two closing lines carrying the
    // new id. The key already in the file keeps its place, and the new key is appended after it.
    EXPECT_EQ(fileText(),
        DefaultSettingsText().substr(0, DefaultSettingsText().size() - 10)
            + "*9*\r\n!0!\r\n"
              "modbus_turnaround_ms=40\r\nmodbus_timeout_ms=250\r\n");
}

TEST_F(OperatorTest, ReopeningTheComPortIsAnOptionOffByDefaultInTheWindow)
{
    start();
    frmOptions *dialog = openOptions();
    QCheckBox *reopen = in<QCheckBox>(dialog, options_controls::kReopenCheck);
    EXPECT_FALSE(reopen->isChecked());
    ASSERT_TRUE(dialog->Save());
    EXPECT_EQ(fileText().find("reopen="), std::string::npos); // untouched: the file keeps "auto"

    dialog = openOptions();
    in<QCheckBox>(dialog, options_controls::kReopenCheck)->setChecked(true);
    ASSERT_TRUE(dialog->Save());
    // After saving with the box checked, ReopenComPort reports true for these settings.
    EXPECT_TRUE(ReopenComPort(settings, false));
    EXPECT_NE(fileText().find("\r\nreopen=1\r\n"), std::string::npos);

    dialog = openOptions();
    // A reopened dialog shows the saved state. Unchecking then writes an explicit reopen=0 instead
    // of removing the key.
    EXPECT_TRUE(in<QCheckBox>(dialog, options_controls::kReopenCheck)->isChecked());
    in<QCheckBox>(dialog, options_controls::kReopenCheck)->setChecked(false);
    ASSERT_TRUE(dialog->Save());
    EXPECT_NE(fileText().find("\r\nreopen=0\r\n"), std::string::npos);
}

TEST_F(OperatorTest, TheNetworkTabHoldsWhoMayConnectAsKeys)
{
    start();
    frmOptions *dialog = openOptions();
    QLineEdit *listen = in<QLineEdit>(dialog, options_controls::kListenBox);
    QLineEdit *allow = in<QLineEdit>(dialog, options_controls::kAllowBox);
    // Without keys in the file, the listen box is empty and the client limit and idle time-out
    // show 0.
    EXPECT_EQ(listen->text(), "");
    EXPECT_EQ(in<QLineEdit>(dialog, options_controls::kMaxClientsBox)->text(), "0");
    EXPECT_EQ(in<QLineEdit>(dialog, options_controls::kIdleTimeoutBox)->text(), "0");
    EXPECT_EQ(allow->accessibleName(), "Allowed peers");

    listen->setText("127.0.0.1");
    allow->setText("192.168.1.0/24, 10.0.0.0/33"); // no such prefix
    const std::string before = fileText();
    // One bad range makes the whole Save fail.
    EXPECT_FALSE(dialog->Save());
    EXPECT_EQ(messages.shown.back().text,
        "Allowed peers takes a comma list of IPv4 or IPv6 addresses and ADDRESS/PREFIX ranges.");
    EXPECT_EQ(fileText(), before); // nothing taken over, not even the good box
    // The listen edit is dropped as well, even though that box was valid.
    EXPECT_EQ(settings.Listen, "");

    // A mix of IPv4 and IPv6 ranges is accepted.
    allow->setText("192.168.1.0/24, fd00::/8");
    in<QLineEdit>(dialog, options_controls::kMaxClientsBox)->setText("8");
    in<QCheckBox>(dialog, options_controls::kTlsCheck)->setChecked(true);
    in<QCheckBox>(dialog, options_controls::kRfc2217Check)->setChecked(true);
    ASSERT_TRUE(dialog->Save());
    EXPECT_TRUE(settings.Tls);
    EXPECT_TRUE(settings.Rfc2217);
    EXPECT_EQ(settings.Allow, "192.168.1.0/24, fd00::/8");
    EXPECT_EQ(settings.MaxClients, 8);
    // The network keys follow one another in this order, and the allow list is stored exactly as
    // typed, spaces included.
    EXPECT_NE(fileText().find("\r\nlisten=127.0.0.1\r\nallow=192.168.1.0/24, "
                              "fd00::/8\r\nmax_clients=8\r\nrfc2217=1\r\ntls=1\r\n"),
        std::string::npos)
        << fileText();
}

TEST_F(OperatorTest, CancelAndCloseBoxDiscardEdits)
{
    start();
    const std::string before = fileText();
    frmOptions *dialog = openOptions();
    in<QCheckBox>(dialog, options_controls::kClearLogOnOpenCheck)->setChecked(true);
    in<QLineEdit>(dialog, options_controls::kReconnectIntervalBox)->setText("99");
    // Cancel closes the dialog without touching the settings or the file.
    in<QPushButton>(dialog, options_controls::kCancelButton)->click();
    EXPECT_TRUE(waitUntil([&] { return window->optionsDialog() == nullptr; }, 1000));
    EXPECT_FALSE(settings.ClearLogOnOpen);
    EXPECT_EQ(fileText(), before);

    dialog = openOptions(); // filled afresh
    EXPECT_FALSE(in<QCheckBox>(dialog, options_controls::kClearLogOnOpenCheck)->isChecked());
    // The reconnect box shows 30 again, not the discarded 99.
    EXPECT_EQ(in<QLineEdit>(dialog, options_controls::kReconnectIntervalBox)->text(), "30");
    // Closing the window box likewise makes the window drop the dialog.
    dialog->close();
    EXPECT_TRUE(waitUntil([&] { return window->optionsDialog() == nullptr; }, 1000));
}

TEST_F(OperatorTest, RangeWarningsAndAFailedSaveKeepTheFile)
{
    start();
    const std::string before = fileText();
    frmOptions *dialog = openOptions();
    QLineEdit *interval = in<QLineEdit>(dialog, options_controls::kKeepaliveIntervalBox);
    interval->setFocus();
    interval->selectAll();
    QTest::keyClick(interval, Qt::Key_Backspace); // empty: below 1
    // The warning appears at the moment the box becomes empty.
    ASSERT_EQ(messages.shown.size(), 1u);
    EXPECT_EQ(messages.shown[0].text, "Please enter a number between 1 and 65535");
    // 70000 is above 65535; the box then holds its whole text selected. Any notice from this step
    // is cleared below.
    QTest::keyClicks(interval, "70000");
    EXPECT_EQ(interval->selectedText(), interval->text()); // selected for correction
    messages.shown.clear();

    QLineEdit *slave = in<QLineEdit>(dialog, options_controls::kSlaveIdBox);
    slave->setFocus();
    slave->selectAll();
    QTest::keyClick(slave, Qt::Key_Backspace); // empty counts as 0: no warning
    EXPECT_TRUE(messages.shown.empty());
    // With the interval valid again, Save still fails; the one other edit is the emptied slave id
    // box.
    interval->setText("60");
    EXPECT_FALSE(dialog->Save());
    ASSERT_EQ(messages.shown.size(), 1u);
    // The failure comes as an "Error" notice with a number and description.
    EXPECT_EQ(messages.shown[0].title, "Error");
    EXPECT_EQ(messages.shown[0].text, "Error Number: 13\r\nDescription: Type mismatch");
    EXPECT_EQ(fileText(), before); // the old file stands
    EXPECT_EQ(window->optionsDialog(), dialog); // and the dialog stays open
    EXPECT_EQ(settings.KeepaliveInterval, "600"); // nothing is taken over, not even the good boxes
    EXPECT_EQ(settings.ModbusSlaveId, "0");
    dialog->close();
}

TEST_F(OperatorTest, SaveLogAsTextAndAsRtfAndOpenThemAgain)
{
    start();
    activate();
    // The line mixes Latin-1 bytes with the RTF special characters {, } and \, so the saves below
    // must carry them through unchanged.
    window->AppendLog(
        std::string("Caf\xe9 {x} \\y\xa0z\r\nsecond line\r\n")); // A0h: a no-break space
    const fs::path txt = dir / "log.txt";
    const fs::path rtf = dir / "log.rtf";

    // During a session too: the log so far.
    const fs::path during = dir / "during.txt";
    // Each queued FileChoice answers the next file dialog; the number is the chosen filter index.
    messages.files.push_back(FileChoice {during.string(), 2});
    // Saving is allowed while a session is open.
    ASSERT_TRUE(action(kSaveLogItem)->isEnabled());
    action(kSaveLogItem)->trigger();
    ASSERT_EQ(messages.requests.size(), 1u);
    {
        std::ifstream in(during, std::ios::binary);
        const std::string sofar(
            (std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The file saved mid-session holds the log so far, including the line reporting that the
        // ports were opened.
        EXPECT_NE(sofar.find("COM Port and TCP/IP Port opened"), std::string::npos) << sofar;
        EXPECT_NE(sofar.find("second line\r\n"), std::string::npos);
    }
    messages.requests.clear();

    messages.files.push_back(FileChoice {txt.string(), 2}); // the text filter
    click(kActivateButton);
    ASSERT_TRUE(
        waitUntil([&] { return find<QPushButton>(kActivateButton)->text() == "Activate"; }));
    // The log after deactivation is the reference for both round trips below.
    const QString log = window->logText();

    action(kSaveLogItem)->trigger();
    ASSERT_EQ(messages.requests.size(), 1u);
    // The chosen filter index is passed to the dialog, which offers four filters.
    EXPECT_EQ(messages.requests[0].filterIndex, 2);
    EXPECT_EQ(messages.requests[0].filters.size(), 4u);
    std::string plain;
    {
        std::ifstream in(txt, std::ios::binary);
        plain.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // The text save writes the bytes as they are: é and the no-break space stay single bytes, and
    // braces and the backslash are not escaped.
    EXPECT_NE(plain.find("Caf\xe9 {x} \\y\xa0z\r\nsecond line\r\n"), std::string::npos) << plain;

    messages.files.push_back(FileChoice {rtf.string(), 4});
    action(kSaveLogItem)->trigger();
    std::string rich;
    {
        std::ifstream in(rtf, std::ios::binary);
        rich.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // rfind with position 0 only matches at the start, so this checks that the file begins with
    // the RTF header.
    ASSERT_EQ(rich.rfind("{\\rtf1", 0), 0u);
    // ReadRtf decodes the file back to bytes; read as Latin-1, they must equal the log exactly.
    EXPECT_EQ(QString::fromLatin1(ReadRtf(rich)->c_str()), log);

    // Open: the RTF replaces the log; the text file does too and says when it was loaded.
    window->ClearLog();
    messages.files.push_back(FileChoice {rtf.string(), 4});
    action(kOpenLogItem)->trigger();
    // Opening uses a file dialog with its own title.
    EXPECT_EQ(messages.requests.back().title, "Load Text File...");
    // The RTF content replaces the log outright.
    EXPECT_EQ(window->logText(), log);
    messages.files.push_back(FileChoice {txt.string(), 2});
    // The text file also replaces the log, followed by a line saying when it was loaded.
    action(kOpenLogItem)->trigger();
    EXPECT_TRUE(window->logText().startsWith(log + "Above history log loaded on "))
        << window->logText().toStdString();

    // An upper-case .TXT is read as RTF: a text file is no RTF, so the log stays as it was.
    const fs::path upper = dir / "LOG.TXT";
    fs::copy_file(txt, upper);
    const QString kept = window->logText();
    // Filter index 1 is chosen for this file.
    messages.files.push_back(FileChoice {upper.string(), 1});
    action(kOpenLogItem)->trigger();
    EXPECT_EQ(window->logText(), kept);
}

TEST_F(OperatorTest, ALongLogOpensWholeAndSavedBackKeepsEveryLine)
{
    start(); // the default bound: 100,000 lines in view
    const fs::path file = dir / "long.txt";
    std::string stored;
    // 150,000 lines, half again above the 100,000-line bound on the view.
    for (int i = 0; i < 150000; ++i)
        stored += "line " + std::to_string(i) + "\r\n";
    std::ofstream(file, std::ios::binary) << stored;

    messages.files.push_back(FileChoice {file.string(), 2});
    action(kOpenLogItem)->trigger();
    const QStringList shown = window->logText().split('\n');
    // Splitting on '\n' gives 150,001 parts: every stored line, with its CR LF shown as a single
    // break, plus the loaded-on line. The bound does not trim an opened file.
    ASSERT_EQ(shown.size(), 150001);
    EXPECT_EQ(shown[0], "line 0");
    EXPECT_TRUE(shown[150000].startsWith("Above history log loaded on "));

    messages.files.push_back(FileChoice {file.string(), 2});
    // The file already exists, so the overwrite question is answered Yes.
    messages.answers.push_back(Answer::Yes);
    action(kSaveLogItem)->trigger();
    std::ifstream in(file, std::ios::binary);
    const std::string saved {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // The saved file starts with the original bytes, CR LF included, and the loaded-on line
    // follows right after them.
    EXPECT_EQ(saved.substr(0, stored.size()), stored);
    EXPECT_EQ(saved.find("Above history log loaded on "), stored.size());
}

TEST_F(OperatorTest, OverwriteQuestionHasThreeAnswers)
{
    start();
    const fs::path file = dir / "existing.txt";
    // A pre-existing file makes every save below ask the overwrite question.
    std::ofstream(file) << "old";
    const auto content = [&] {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    window->AppendLog("new log\r\n");

    // No: nothing saved.
    messages.files.push_back(FileChoice {file.string(), 2});
    // No leaves the old content in place.
    messages.answers.push_back(Answer::No);
    action(kSaveLogItem)->trigger();
    EXPECT_EQ(content(), "old");
    ASSERT_EQ(messages.asked.size(), 1u);
    EXPECT_EQ(messages.asked[0].text, "File already exist, do you want to overwrite it?");

    // Cancel: the dialog comes back; cancelling it ends the command.
    messages.files.push_back(FileChoice {file.string(), 2});
    // nullopt answers the second file dialog as cancelled.
    messages.files.push_back(std::nullopt);
    messages.answers.push_back(Answer::Cancel);
    const std::size_t requests = messages.requests.size();
    action(kSaveLogItem)->trigger();
    // Cancel reopens the file dialog once, so two file requests are recorded and nothing is
    // written.
    EXPECT_EQ(messages.requests.size(), requests + 2);
    EXPECT_EQ(content(), "old");

    // Yes: written.
    messages.files.push_back(FileChoice {file.string(), 2});
    // Yes overwrites the file with the log text.
    messages.answers.push_back(Answer::Yes);
    action(kSaveLogItem)->trigger();
    EXPECT_EQ(content(), "new log\r\n");
}

TEST_F(OperatorTest, ToolsAndHelpEntriesOpenOneInstanceEach)
{
    start();
    // The recording service collects in opened whatever the window asks it to open.
    RecordingDesktopService desktop;
    window->setDesktopService(&desktop);
    // Each menu entry is paired with the object name of the tool window it opens.
    const std::pair<const char *, const char *> entries[]
        = {{kChecksumItem, "frmChecksum"}, {kPingItem, "frmPing"}, {kResolveItem, "frmHostName"},
            {kAboutItem, "frmAbout"}, {kTrafficItem, "frmTraffic"}};
    for (const auto &[entry, name] : entries) {
        action(entry)->trigger();
        QWidget *first = window->toolWindow(name);
        ASSERT_NE(first, nullptr) << name;
        EXPECT_TRUE(first->isVisible());
        // Tool windows are not modal, so the main window stays usable while they are open.
        EXPECT_FALSE(first->isModal());
        action(entry)->trigger();
        // Triggering the entry again brings back the same instance instead of creating a second
        // one.
        EXPECT_EQ(window->toolWindow(name), first) << name;
        first->close();
        EXPECT_TRUE(waitUntil([&] { return window->toolWindow(name) == nullptr; }, 1000))
            << name; // closed: the next opening starts afresh
    }
    EXPECT_EQ(action(kChecksumItem)->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_N));
    // The captions as the menu shows them; "&" only marks the letter of the entry.
    EXPECT_EQ(action(kResolveItem)->text().remove('&'), "Reslove IP Address /  Host Name...");
    // The Contents entry goes through the desktop service, which records exactly one request.
    action(kContentsItem)->trigger();
    ASSERT_EQ(desktop.opened.size(), 1u);
    EXPECT_TRUE(action(kContentsItem)->text().remove('&').endsWith(" on the Web..."));
}
