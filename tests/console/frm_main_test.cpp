// SPDX-License-Identifier: MIT
// The main window on Qt's offscreen platform, with a pseudo-terminal as its only COM port.
#include "console/window_fixture.h"

#include "console/frm_traffic.h"
#include "console/traffic_controls.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QElapsedTimer>
#include <QTcpSocket>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSystemTrayIcon>
#include <QTest>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

using namespace velmaro;
namespace fs = std::filesystem;

// On first start the window shows its defaults and writes them to the settings file exactly as
// DefaultSettingsText. It selects the fixture's pseudo-terminal in the device list and leaves the
// packet sender disabled, because no session is open.
TEST_F(MainWindowTest, FirstStartShowsDefaultsAndWritesTheFile)
{
    start();
    EXPECT_EQ(window->windowTitle(), "Velmaro");
    // The program's icon, built into the program, on the window and the tray.
    const QImage icon = window->windowIcon().pixmap(32, 32).toImage();
    ASSERT_FALSE(icon.isNull());
    // The centre pixel must be at least partly opaque, which shows that an image was actually
    // drawn rather than an empty pixmap of the right size.
    EXPECT_GT(qAlpha(icon.pixel(16, 16)), 0);
    // The tray shows the same image as the window.
    EXPECT_TRUE(window->trayIcon()->icon().pixmap(32, 32).toImage() == icon);
    EXPECT_EQ(fileText(), DefaultSettingsText());
    EXPECT_EQ(
        find<QComboBox>(IndexedName(kComLists, 0))->currentText().toStdString(), pty.device());
    EXPECT_TRUE(find<QComboBox>(IndexedName(kComLists, 0))->isEditable());
    EXPECT_EQ(find<QComboBox>(IndexedName(kComLists, 1))->currentText(), "9600");
    EXPECT_EQ(find<QComboBox>(IndexedName(kComLists, 2))->currentText(), "None");
    EXPECT_EQ(find<QComboBox>(IndexedName(kComLists, 3))->currentText(), "8");
    EXPECT_EQ(find<QComboBox>(IndexedName(kComLists, 4))->currentText(), "1");
    EXPECT_EQ(find<QComboBox>(IndexedName(kComLists, 5))->currentText(), "None");
    EXPECT_TRUE(find<QRadioButton>(IndexedName(kRoleButtons, 0))->isChecked());
    EXPECT_TRUE(find<QRadioButton>(IndexedName(kModeButtons, 1))->isChecked());
    EXPECT_TRUE(find<QRadioButton>(IndexedName(kFormatButtons, 0))->isChecked());
    EXPECT_EQ(find<QLabel>(IndexedName(kAddressCaptions, 0))->text(), "Local IP Address");
    EXPECT_EQ(
        box(IndexedName(kAddressBoxes, 0))->text().toStdString(), window->bridge().LocalAddress());
    // Panel 1 names the chosen device, panel 3 sums up its serial settings, and panel 7 shows the
    // local address with the default port 5001.
    EXPECT_EQ(window->panelText(1).toStdString(), "COM Port (" + pty.device() + ") Status:");
    EXPECT_EQ(window->panelText(2), "Closed");
    EXPECT_EQ(window->panelPicture(2), StatusPicture::Closed);
    EXPECT_EQ(window->panelText(3), "COM Port Settings: 9600,N,8,1 Handshaking: None");
    EXPECT_EQ(window->panelText(5), "Closed");
    EXPECT_EQ(window->panelText(7).toStdString(), window->bridge().LocalAddress() + ":5001");
    EXPECT_TRUE(window->logText().isEmpty());
    // A first start must produce no message at all, not even an informational one.
    EXPECT_TRUE(messages.shown.empty());
    // Idle in Debugging mode: the packet sender waits for a session.
    EXPECT_FALSE(find<QGroupBox>(kPacketSenderFrame)->isEnabled());
    EXPECT_TRUE(find<QComboBox>(IndexedName(kComLists, 0))->isEnabled());
}

// Activating opens the COM port and the TCP/IP side together. It locks the controls that define
// the session while leaving the mode, the data format and the sender usable, and a second click
// closes everything.
TEST_F(MainWindowTest, ActivateButtonOpensAndClosesTheSession)
{
    start();
    click(kActivateButton);
    // If a message did appear, the first one is printed to explain the failure.
    ASSERT_TRUE(messages.shown.empty()) << messages.shown[0].text;
    EXPECT_EQ(find<QPushButton>(kActivateButton)->text(), "De-activate");
    for (const QString &name : {IndexedName(kComLists, 0), IndexedName(kComLists, 5),
             IndexedName(kRoleButtons, 0), IndexedName(kRoleButtons, 1),
             IndexedName(kAddressBoxes, 0), IndexedName(kAddressBoxes, 1), QString(kUdpCheck)})
        EXPECT_FALSE(find(name)->isEnabled()) << name.toStdString();
    for (const char *name : {kOpenLogItem, kSaveSettingsItem, kOptionsItem})
        EXPECT_FALSE(action(name)->isEnabled()) << name;
    EXPECT_TRUE(action(kSaveLogItem)->isEnabled()); // the log so far can be kept at any time
    EXPECT_TRUE(find(IndexedName(kSendBoxes, 0))->isEnabled());
    EXPECT_TRUE(find(IndexedName(kFormatButtons, 4))->isEnabled());
    EXPECT_TRUE(find(IndexedName(kModeButtons, 0))->isEnabled()); // the mode stays changeable
    EXPECT_EQ(window->panelText(2), "Ready");
    EXPECT_EQ(window->panelPicture(2), StatusPicture::Ready);
    EXPECT_EQ(window->panelText(5), "Listening");
    EXPECT_EQ(window->panelPicture(5), StatusPicture::Ready);
    EXPECT_TRUE(window->logText().contains("* * COM Port and TCP/IP Port opened * *"));
    EXPECT_TRUE(window->logText().contains("Operating mode: Debugging; Data format: Hex\n"));

    click(kActivateButton);
    // The port is already closed right after the second click, but the button label is waited for
    // rather than read at once.
    EXPECT_FALSE(window->bridge().serialPort().portOpen());
    ASSERT_TRUE(
        waitUntil([&] { return find<QPushButton>(kActivateButton)->text() == "Activate"; }));
    EXPECT_TRUE(find(IndexedName(kComLists, 0))->isEnabled());
    EXPECT_TRUE(action(kSaveSettingsItem)->isEnabled());
    EXPECT_FALSE(find(IndexedName(kSendBoxes, 0))->isEnabled());
    EXPECT_EQ(window->panelText(2), "Closed");
    EXPECT_EQ(window->panelText(5), "Closed");
    // The closing banner, followed by a blank line, must be the very last text in the log.
    EXPECT_TRUE(
        window->logText().endsWith("* * COM Port and TCP/IP Port closed * * * * * * * * * * \n\n"));
}

// An address with only three fields is refused with a message before any port opens, and the
// button stays at Activate.
TEST_F(MainWindowTest, InvalidAddressRefusesAndFocusesTheBox)
{
    start();
    box(IndexedName(kAddressBoxes, 0))->setText("1.2.3");
    click(kActivateButton);
    ASSERT_EQ(messages.shown.size(), 1u);
    EXPECT_EQ(messages.shown[0].text, "Invalid IP Address!");
    EXPECT_EQ(find<QPushButton>(kActivateButton)->text(), "Activate");
    EXPECT_FALSE(window->bridge().serialPort().portOpen());
}

// Switching to the client role relabels both captions and loads the client's stored remote address
// and port. Text typed into a box but never used to open a session is discarded, so switching back
// brings back the server's stored port 5001.
TEST_F(MainWindowTest, RoleButtonsRestoreEachRolesStoredValues)
{
    start();
    box(IndexedName(kAddressBoxes, 1))
        ->setText("1234"); // typed, never activated: dropped on a switch
    click(IndexedName(kRoleButtons, 1));
    EXPECT_EQ(find<QLabel>(IndexedName(kAddressCaptions, 0))->text(), "Remote IP Address");
    EXPECT_EQ(find<QLabel>(IndexedName(kAddressCaptions, 1))->text(), "Remote Port");
    EXPECT_EQ(box(IndexedName(kAddressBoxes, 0))->text(), "192.168.1.111");
    EXPECT_EQ(box(IndexedName(kAddressBoxes, 1))->text(), "5001");
    EXPECT_FALSE(settings.IsServer);
    click(IndexedName(kRoleButtons, 0));
    EXPECT_EQ(find<QLabel>(IndexedName(kAddressCaptions, 1))->text(), "Local Port");
    EXPECT_EQ(
        box(IndexedName(kAddressBoxes, 0))->text().toStdString(), window->bridge().LocalAddress());
    EXPECT_EQ(box(IndexedName(kAddressBoxes, 1))->text(), "5001");
    EXPECT_TRUE(settings.IsServer);
}

// Port 0 lets the system choose a free port. A session opened with it stores "0" as the local
// port, so switching roles away and back restores "0" rather than the earlier default.
TEST_F(MainWindowTest, TheAddressesASessionStoodUpWithAreTheOnesKept)
{
    start();
    box(IndexedName(kAddressBoxes, 1))->setText("0"); // the system picks the port
    click(kActivateButton);
    ASSERT_EQ(find<QPushButton>(kActivateButton)->text(), "De-activate");
    EXPECT_EQ(settings.LocalPort, "0");
    click(kActivateButton);
    ASSERT_TRUE(
        waitUntil([&] { return find<QPushButton>(kActivateButton)->text() == "Activate"; }));
    click(IndexedName(kRoleButtons, 1));
    click(IndexedName(kRoleButtons, 0));
    EXPECT_EQ(box(IndexedName(kAddressBoxes, 1))->text(), "0");
}

// Each coarse traffic event is applied in session order. After each one the test checks what it
// made of the RX and TX lamps and the COM (2) and network (5) panels.
TEST_F(MainWindowTest, TheEnginesTrafficShowsOnTheLampsAndPanels)
{
    using Traffic = SessionView::Traffic;
    start();
    click(kActivateButton);
    ASSERT_EQ(find<QPushButton>(kActivateButton)->text(), "De-activate");
    // In order, as a session goes: what each coarse event makes of the RX and TX lamps and of
    // the COM (2) and network (5) panels.
    const struct
    {
        // The event to apply, the expected RX and TX lamp states, the expected texts of panels 2
        // and 5, and panel 2's expected picture.
        Traffic traffic;
        bool rx, tx;
        const char *com, *net;
        StatusPicture comPicture;
    } steps[] = {
        {Traffic::FromSerial, true, false, "Receiving...", "Sending...", StatusPicture::Busy},
        {Traffic::FromSerialDone, false, false, "Ready", "Ready", StatusPicture::Ready},
        {Traffic::ToSerial, false, true, "Sending", "Receiving...", StatusPicture::Busy},
        {Traffic::ToSerialDone, false, false, "Ready", "Ready", StatusPicture::Ready},
        {Traffic::CommandToSerial, false, false, "Ready", "Ready", StatusPicture::Ready},
        {Traffic::DeviceAway, false, false, "Waiting for the device", "Ready",
            StatusPicture::Closed},
        {Traffic::DeviceBack, false, false, "Ready", "Ready", StatusPicture::Ready},
    };
    for (const auto &step : steps) {
        // Labels any failure with the event's numeric value, so the failing step can be told
        // apart.
        SCOPED_TRACE(static_cast<int>(step.traffic));
        window->ShowTraffic(step.traffic);
        EXPECT_EQ(window->ledOn(LedRx), step.rx);
        EXPECT_EQ(window->ledOn(LedTx), step.tx);
        EXPECT_EQ(window->panelText(2).toStdString(), step.com);
        EXPECT_EQ(window->panelPicture(2), step.comPicture);
        EXPECT_EQ(window->panelText(5).toStdString(), step.net);
    }
    // After both lamps are lit, AllOff must darken every lamp up to kLedCount, not only RX and TX.
    window->ShowTraffic(Traffic::FromSerial);
    window->ShowTraffic(Traffic::ToSerial);
    window->ShowTraffic(Traffic::AllOff);
    for (int led = 0; led < kLedCount; ++led)
        EXPECT_FALSE(window->ledOn(led)) << led;
}

// Switching to bridging during a session disables the packet sender, the format buttons, the lamps
// and the COM states frame, and turns a lit lamp off. Switching back to debugging enables the
// sender again.
TEST_F(MainWindowTest, BridgingDuringASessionGreysTheSenderAndDarkensTheLamps)
{
    start();
    click(kActivateButton);
    ASSERT_EQ(find<QPushButton>(kActivateButton)->text(), "De-activate");
    window->SetLed(LedRx, true);
    EXPECT_TRUE(window->ledOn(LedRx));
    click(IndexedName(kModeButtons, 0));
    EXPECT_TRUE(settings.IsBridging);
    EXPECT_FALSE(window->ledOn(LedRx));
    for (const QString &name :
        {QString(kPacketSenderFrame), IndexedName(kSendBoxes, 0), QString(kSendButton),
            IndexedName(kFormatButtons, 0), IndexedName(kLedPictures, 0), QString(kComStatesFrame)})
        EXPECT_FALSE(find(name)->isEnabled()) << name.toStdString();
    click(IndexedName(kModeButtons, 1));
    EXPECT_TRUE(find(IndexedName(kSendBoxes, 0))->isEnabled());
}

TEST_F(MainWindowTest, DataFormatButtonsLayOutTheInputRowAndMarkTheLog)
{
    start();
    click(kActivateButton); // the data format is chosen during a session
    ASSERT_EQ(find<QPushButton>(kActivateButton)->text(), "De-activate");
    // The log is cleared first, so the format-change marker must make up the whole log.
    window->ClearLog();
    // Format button 4 selects ASCII: this stores 4 as DataFormat, shows the second send box and
    // changes the hint to one that mixes ASCII with hex control codes.
    click(IndexedName(kFormatButtons, 4));
    EXPECT_EQ(settings.DataFormat, 4);
    EXPECT_TRUE(find(IndexedName(kSendBoxes, 1))->isVisibleTo(window.get()));
    EXPECT_EQ(find<QLabel>(kSendHint)->text(),
        "Input ASCII (e.g. AT1) and/or control codes in Hex format (e.g. D,A,)");
    EXPECT_EQ(window->logText(), "\n# # # Data format changed to: ASCII # # # \n\n");
    click(IndexedName(kFormatButtons, 1));
    EXPECT_FALSE(find(IndexedName(kSendBoxes, 1))->isVisibleTo(window.get()));
    EXPECT_TRUE(window->logText().endsWith("# # # Data format changed to: Dec # # # \n\n"));
}

// Saving writes the baud selection to the file at once. An address typed into the box is not kept,
// so the file still holds the stored default address. Only the first ten characters, the bracketed
// header and its CRLF, are compared.
TEST_F(MainWindowTest, SaveSettingsWritesTheListsAsShown)
{
    start();
    find<QComboBox>(IndexedName(kComLists, 1))->setCurrentIndex(13); // 115200
    box(IndexedName(kAddressBoxes, 0))->setText("10.1.1.1"); // not kept until a session opens
    action(kSaveSettingsItem)->trigger();
    ASSERT_EQ(messages.shown.size(), 1u);
    EXPECT_EQ(messages.shown[0].text, "Settings saved successfully!");
    EXPECT_EQ(messages.shown[0].icon, Notice::Icon::Information);
    const std::string text = fileText();
    EXPECT_EQ(text.substr(0, 10), "[0D0400]\r\n");
    EXPECT_NE(text.find("#192.168.1.111#"), std::string::npos);
}

// Pointing the settings path into a folder that does not exist makes the save fail. The messages
// from the second start are cleared, so only the failure is counted, and its text must start with
// the error number and a description.
TEST_F(MainWindowTest, SaveSettingsFailureIsReported)
{
    start();
    path = dir / "missing" / kSettingsFileName;
    window.reset();
    // The window is rebuilt so that it picks up the new path.
    start(); // the window now points into a folder that does not exist
    messages.shown.clear();
    action(kSaveSettingsItem)->trigger();
    ASSERT_EQ(messages.shown.size(), 1u);
    EXPECT_EQ(messages.shown[0].title, "Error");
    EXPECT_EQ(messages.shown[0].text.rfind("Error Number: 76\r\nDescription: ", 0), 0u);
}

// The log box width follows the client width as (client * 15 - 4680 - 300) / 15, and the packet
// sender frame takes the same width. For a client width of 1200 this gives (18000 - 4980) / 15 =
// 868.
TEST_F(MainWindowTest, LayoutFollowsTheWindowAndSkipsNegativeSizes)
{
    start();
    window->resize(1200, 700);
    QCoreApplication::processEvents();
    auto *log = find<QPlainTextEdit>(kLogBox);
    const int client = window->centralWidget()->width();
    EXPECT_EQ(log->width(), (client * 15 - 4680 - 300) / 15);
    EXPECT_EQ(find(kPacketSenderFrame)->width(), log->width());
    const QSize before = log->size();

    // Far too small (the window's minimum size keeps it from that; the client area can still be
    // squeezed): sizes that would go negative stay as they were.
    window->centralWidget()->resize(8, 5);
    QCoreApplication::processEvents();
    // The layout skips sizes that would go negative instead of applying them, so the log keeps its
    // earlier size.
    EXPECT_EQ(log->size(), before);
}

// Closing the window saves the settings, so the file's header now reflects the list selection made
// just before the close.
TEST_F(MainWindowTest, ExitSavesWhenAskedTo)
{
    start();
    find<QComboBox>(IndexedName(kComLists, 2))->setCurrentIndex(2);
    window->close();
    EXPECT_EQ(fileText().substr(0, 10), "[062400]\r\n");
}

// The test only runs on a desktop without a notification area. There, minimising must leave the
// window shown, with the tray icon invisible but still carrying the program name as its tooltip.
TEST_F(MainWindowTest, MinimisingWithoutANotificationAreaKeepsTheWindow)
{
    start();
    if (QSystemTrayIcon::isSystemTrayAvailable())
        GTEST_SKIP() << "this desktop has a notification area";
    window->showMinimized();
    spin(50);
    EXPECT_FALSE(window->isHidden());
    EXPECT_FALSE(window->trayIcon()->isVisible());
    EXPECT_EQ(window->trayIcon()->toolTip(), "Velmaro");
}

// The test starts the window with a fixed device list, so it decides which devices exist. It
// checks that the saved device is found again by its path after the list changes, and that a baud
// from the file that is missing from the list is shown, used and written back.
TEST_F(MainWindowTest, TheChosenDeviceAndABaudBeyondTheListComeBackAfterARestart)
{
    PtyPair other;
    const std::string a = pty.device(), b = other.device();
    // Each start builds a new window over the same settings object and file. The device source is
    // a lambda returning the given paths, with the other two fields empty.
    auto startWith = [&](std::vector<std::string> names) {
        std::vector<SerialDeviceInfo> devices;
        for (const std::string &name : names)
            devices.push_back({name, {}, {}});
        window = std::make_unique<frmMain>(settings, path, messages,
            std::make_unique<QtSerialPort>(), [devices] { return devices; });
        window->Startup();
    };
    startWith({a, b});
    // The list is in natural order; which pseudo-terminal comes second depends on the numbers
    // the system handed out.
    find<QComboBox>(IndexedName(kComLists, 0))->setCurrentIndex(1);
    const std::string chosen
        = find<QComboBox>(IndexedName(kComLists, 0))->currentText().toStdString();
    action(kSaveSettingsItem)->trigger();
    EXPECT_NE(fileText().find("\r\ndevice=" + chosen + "\r\n"), std::string::npos) << fileText();

    // The list changed meanwhile (the other device is gone): the device is found by its path,
    // not its position.
    window.reset();
    // Settings are reset so the next start reads everything from the file rather than from the
    // previous window's values.
    settings = Settings {};
    startWith({chosen});
    EXPECT_EQ(find<QComboBox>(IndexedName(kComLists, 0))->currentText().toStdString(), chosen);
    // The device is still selected although the list changed.
    EXPECT_EQ(find<QComboBox>(IndexedName(kComLists, 0))->currentIndex(), 0);

    // A rate the list does not offer, from the file: shown, used, and kept with the old position.
    window.reset();
    settings = Settings {};
    std::string text = fileText();
    text.replace(2, 1, "D"); // the baud list position: 115200
    {
        std::ofstream out(path, std::ios::binary);
        out << text << "baud=921600\r\n";
    }
    // The header now names a classic list position while baud= asks for a rate beyond the list,
    // and the baud= rate wins.
    startWith({a, b});
    EXPECT_EQ(find<QComboBox>(IndexedName(kComLists, 1))->currentText(), "921600");
    EXPECT_EQ(window->comSelections().baud, "921600");
    action(kSaveSettingsItem)->trigger();
    // After saving, the header keeps its list position next to the baud= line.
    EXPECT_EQ(fileText().substr(0, 4), "[1D0");
    EXPECT_NE(fileText().find("\r\nbaud=921600\r\n"), std::string::npos) << fileText();
}

// The list offers rates up to 921600. Picking one of them keeps the classic position in the header
// and adds a baud= line. A typed rate is filtered to digits, and choosing a classic rate again
// removes the baud= line.
TEST_F(MainWindowTest, TheBaudListOffersFastRatesAndTakesATypedOne)
{
    start();
    auto *baud = find<QComboBox>(IndexedName(kComLists, 1));
    ASSERT_GE(baud->findText("921600"), 0);
    ASSERT_GE(baud->findText("460800"), 0);
    ASSERT_GE(baud->findText("230400"), 0);

    baud->setCurrentIndex(baud->findText("460800"));
    action(kSaveSettingsItem)->trigger();
    EXPECT_EQ(fileText().substr(0, 4), "[060"); // the classic position stays (9600) for old readers
    EXPECT_NE(fileText().find("\r\nbaud=460800\r\n"), std::string::npos) << fileText();

    baud->setFocus();
    baud->lineEdit()->selectAll();
    QTest::keyClicks(baud, "25x0000"); // only digits are taken
    // The x was refused, so only the six digits reached the list.
    EXPECT_EQ(baud->currentText(), "250000");
    EXPECT_EQ(window->comSelections().baud, "250000");
    action(kSaveSettingsItem)->trigger();
    EXPECT_NE(fileText().find("\r\nbaud=250000\r\n"), std::string::npos) << fileText();

    baud->setCurrentIndex(13); // 115200, a classic rate: its position, and no baud= any more
    action(kSaveSettingsItem)->trigger();
    EXPECT_EQ(fileText().substr(0, 4), "[0D0");
    EXPECT_EQ(fileText().find("baud="), std::string::npos) << fileText();
}

// The server roles listen where listen= says, every IPv4 address unless it is set: the banner
// and the status bar show that address, and the address box (this PC's address) says where the
// listen address is set.
struct ListenCase
{
    const char *settingsText;
    const char *listened;
};

class ListenAddressTest : public MainWindowTest, public testing::WithParamInterface<ListenCase>
{
};

// In the server role the address box has a tooltip, also used as its accessible description, that
// points to listen= in Options and names the address. The banner and panel 7 show the listen
// address and the real port, read from server slot 0 because port 0 lets the system pick.
TEST_P(ListenAddressTest, BannerAndStatusShowTheAddressListenedOn)
{
    start(GetParam().settingsText);
    click(IndexedName(kRoleButtons, 0));
    QLineEdit *address = box(IndexedName(kAddressBoxes, 0));
    EXPECT_TRUE(address->toolTip().contains("Options")) << address->toolTip().toStdString();
    EXPECT_TRUE(address->toolTip().contains("listen=")) << address->toolTip().toStdString();
    // A listened address starting with '0' is the every-address case, which the tooltip describes
    // in words.
    EXPECT_TRUE(address->toolTip().contains(
        GetParam().listened[0] == '0' ? "every IPv4 address" : GetParam().listened))
        << address->toolTip().toStdString();
    EXPECT_EQ(QAccessible::queryAccessibleInterface(address)->text(QAccessible::Description),
        address->toolTip());
    // The listen address comes from listen=, not from this box, so any text in it is ignored here.
    address->setText("127.0.0.1"); // whatever the box holds
    box(IndexedName(kAddressBoxes, 1))->setText("0");

    click(kActivateButton);
    ASSERT_TRUE(messages.shown.empty()) << messages.shown[0].text;
    ASSERT_EQ(window->panelText(5), "Listening");
    const std::string port = std::to_string(window->bridge().serverSlot(0).localPort());
    const QString banner = QString("TCP/IP mode: TCP Server; Local IP: %1 (Port: %2)\n")
                               .arg(GetParam().listened, QString::fromStdString(port));
    EXPECT_TRUE(window->logText().contains(banner)) << window->logText().toStdString();
    EXPECT_EQ(window->panelText(7).toStdString(), GetParam().listened + (":" + port));
    click(kActivateButton);
    ASSERT_TRUE(
        waitUntil([&] { return find<QPushButton>(kActivateButton)->text() == "Activate"; }));

    // The client role's box is the remote address.
    click(IndexedName(kRoleButtons, 1));
    // In the client role the box holds the remote address, so the listen tooltip is gone.
    EXPECT_TRUE(address->toolTip().isEmpty());
}

// The empty settings text leaves listen= unset; the second case sets it to the loopback address.
INSTANTIATE_TEST_SUITE_P(Listen, ListenAddressTest,
    testing::Values(
        ListenCase {"", "0.0.0.0"}, ListenCase {"[060400]\r\nlisten=127.0.0.1\r\n", "127.0.0.1"}));

// The baud list is in ascending order, also with a rate from the file that joins it.
TEST_F(MainWindowTest, TheBaudListIsInAscendingOrder)
{
    // A rate from the file that the list lacks is inserted in numeric order, here right between
    // 230400 and 256000.
    start("[060400]\r\nbaud=250000\r\n");
    auto *baud = find<QComboBox>(IndexedName(kComLists, 1));
    EXPECT_EQ(baud->currentText(), "250000");
    QStringList rates;
    for (int i = 0; i < baud->count(); ++i)
        rates << baud->itemText(i);
    for (int i = 1; i < baud->count(); ++i)
        EXPECT_LT(rates[i - 1].toLongLong(), rates[i].toLongLong())
            << rates.join(' ').toStdString();
    // indexOf plus one checks that the two rates sit next to each other.
    EXPECT_EQ(rates.indexOf("230400") + 1, rates.indexOf("250000"))
        << rates.join(' ').toStdString();
    EXPECT_EQ(rates.indexOf("250000") + 1, rates.indexOf("256000"))
        << rates.join(' ').toStdString();
    // A classic position from the file still selects its rate.
    window.reset();
    settings = Settings {};
    // With no baud= line, the header's classic position alone selects the rate.
    start("[0C0400]\r\n");
    EXPECT_EQ(find<QComboBox>(IndexedName(kComLists, 1))->currentText(), "57600");
}

// A typed rate is taken as typed: no completion to a longer rate of the list, no digit cut
// off; a number no rate can be is refused, with the message for a bad setting, when the port
// is opened.
struct TypedBaud
{
    // The text typed into the baud box, and whether opening the port must fail for it.
    const char *typed;
    bool refused;
};

class TypedBaudTest : public MainWindowTest, public testing::WithParamInterface<TypedBaud>
{
};

// The typed digits must reach both the list and the COM selections exactly. For refused cases the
// test then opens a session and waits for the invalid-property message, and the button must stay
// at Activate.
TEST_P(TypedBaudTest, IsTakenAsTypedAndRefusedWhenNoRateCanBeIt)
{
    start();
    auto *baud = find<QComboBox>(IndexedName(kComLists, 1));
    baud->setFocus();
    baud->lineEdit()->selectAll();
    QTest::keyClicks(baud->lineEdit(), GetParam().typed);
    EXPECT_EQ(baud->currentText(), GetParam().typed);
    EXPECT_EQ(window->comSelections().baud, GetParam().typed);
    if (!GetParam().refused)
        return;
    click(kActivateButton);
    ASSERT_TRUE(waitUntil([&] { return !messages.shown.empty(); }, 2000));
    EXPECT_NE(messages.shown.back().text.find("Invalid property value"), std::string::npos)
        << messages.shown.back().text;
    EXPECT_EQ(find<QPushButton>(kActivateButton)->text(), "Activate");
}

// Small and unusual rates up to 12000001 are taken as typed. Each refused value is larger than
// INT32_MAX and fails only when the port opens.
INSTANTIATE_TEST_SUITE_P(Rates, TypedBaudTest,
    testing::Values(TypedBaud {"12", false}, TypedBaud {"1", false}, TypedBaud {"2304", false},
        TypedBaud {"12000001", false}, TypedBaud {"4294967296", true},
        TypedBaud {"2147483648", true}, TypedBaud {"99999999999999999999", true}));

// The device source reads a shared vector, so the test can add and remove devices while the window
// keeps querying it. The list's tooltip shows the by-id path and the product of the selected
// device.
TEST_F(MainWindowTest, TheDeviceListFollowsAdaptersPluggedInWhileIdleAndKeepsTheSelection)
{
    PtyPair plugged;
    auto devices = std::make_shared<std::vector<SerialDeviceInfo>>(
        std::vector<SerialDeviceInfo> {{pty.device(), "FT232R USB UART",
            "/dev/serial/by-id/usb-FTDI_FT232R_A50285BI-if00-port0"}});
    window = std::make_unique<frmMain>(
        settings, path, messages, std::make_unique<QtSerialPort>(), [devices] { return *devices; });
    window->Startup();
    auto *list = find<QComboBox>(IndexedName(kComLists, 0));
    ASSERT_EQ(list->count(), 1);
    list->setCurrentIndex(0);
    EXPECT_EQ(list->currentText().toStdString(), pty.device());
    EXPECT_EQ(
        list->toolTip(), "/dev/serial/by-id/usb-FTDI_FT232R_A50285BI-if00-port0\nFT232R USB UART");
    // The drop-down shows the whole name and the product beside it.
    EXPECT_GE(list->view()->minimumWidth(),
        list->view()->fontMetrics().horizontalAdvance(
            QString::fromStdString(pty.device()) + "   FT232R USB UART"));

    // Plugged in while idle: listed within two seconds, the selection kept.
    QElapsedTimer clock;
    // The clock times how long the new device takes to appear. It must take under two seconds,
    // while the wait itself allows three.
    clock.start();
    devices->push_back({plugged.device(), {}, {}});
    ASSERT_TRUE(waitUntil([&] { return list->count() == 2; }, 3000));
    EXPECT_LT(clock.elapsed(), 2000);
    EXPECT_EQ(list->currentText().toStdString(), pty.device());
    EXPECT_EQ(list->currentIndex(), list->findText(QString::fromStdString(pty.device())));
    // A 50 ms watch interval shortens the waits that follow.
    window->setDeviceWatchInterval(50);

    // During a session the list stays as it is; it catches up once the session ends.
    box(IndexedName(kAddressBoxes, 1))->setText("0");
    click(kActivateButton);
    ASSERT_EQ(find<QPushButton>(kActivateButton)->text(), "De-activate");
    // Removing a device during a session must leave the list alone, so it still has two entries
    // after 200 ms.
    devices->pop_back();
    spin(200);
    EXPECT_EQ(list->count(), 2);
    click(kActivateButton);
    ASSERT_TRUE(waitUntil([&] { return list->count() == 1; }, 3000));

    // The selected adapter pulled: it stays shown, so that it is selected again when it returns.
    devices->clear();
    // When the selected device disappears, its entry's text becomes a single space while the
    // current text keeps the device path. So when the device comes back it is selected again at
    // index 0, and no message is shown.
    ASSERT_TRUE(waitUntil([&] { return list->itemText(0) == " "; }, 3000));
    EXPECT_EQ(list->currentText().toStdString(), pty.device());
    devices->push_back({pty.device(), {}, {}});
    ASSERT_TRUE(waitUntil([&] { return list->itemText(0) != " "; }, 3000));
    EXPECT_EQ(list->currentIndex(), 0);
    EXPECT_TRUE(messages.shown.empty()) << messages.shown[0].text;
}

// Appending log_max_lines=20 and starting again limits the on-screen log to 20 lines. Forty
// packets in Debugging mode with ASCII format push earlier lines out, and the first line then says
// they are on disk.
TEST_F(MainWindowTest, ADayOfDebuggingKeepsTheLogBoundedAndRecordsEveryLine)
{
    start();
    window.reset();
    {
        std::ofstream out(path, std::ios::binary | std::ios::app);
        out << "log_max_lines=20\r\n";
    }
    start();
    click(IndexedName(kModeButtons, 1)); // Debugging: a log line per packet
    click(kActivateButton);
    ASSERT_EQ(find<QPushButton>(kActivateButton)->text(), "De-activate");
    click(IndexedName(kFormatButtons, 4)); // ASCII

    const std::string capture = (dir / "capture.txt").string();
    // Each FileChoice queues the path and number a file dialog returns, in the order the dialogs
    // open.
    messages.files.push_back(FileChoice {capture, 1});
    action(kRecordItem)->trigger();
    ASSERT_TRUE(action(kRecordItem)->isChecked());
    for (int i = 0; i < 40; ++i) {
        const std::string packet = "packet" + std::to_string(100 + i);
        pty.write(packet);
        // Each packet must show up in the log before the next is written, so every packet gets its
        // own log line.
        ASSERT_TRUE(waitUntil([&] {
            return window->logText().contains(QString::fromStdString(packet));
        })) << packet;
    }
    const QStringList lines = window->logText().split('\n');
    EXPECT_TRUE(lines[0].startsWith("[")
        && lines[0].endsWith("earlier lines are on disk; Save Log writes them all]"))
        << lines[0].toStdString();
    // Twenty kept lines, the notice line and the empty piece after the last newline make at most
    // 22.
    EXPECT_LE(lines.size(), 22);
    action(kRecordItem)->trigger(); // stops
    EXPECT_FALSE(action(kRecordItem)->isChecked());

    // Save Log writes the whole session, the recording has every line since it began.
    const std::string saved = (dir / "saved.txt").string();
    messages.files.push_back(FileChoice {saved, 2});
    action(kSaveLogItem)->trigger();
    const auto read = [](const std::string &file) {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    const std::string recorded = read(capture), session = read(saved);
    EXPECT_NE(session.find("COM Port and TCP/IP Port opened"), std::string::npos) << session;
    // The saved file is the whole session, so it has no on-disk notice.
    EXPECT_EQ(session.find("on disk"), std::string::npos);
    // Searching on from the previous hit checks that the saved session holds the packets in order,
    // each ending with CRLF.
    std::size_t at = 0;
    for (int i = 0; i < 40; ++i) {
        const std::string packet = "packet" + std::to_string(100 + i) + "\r\n";
        EXPECT_NE(recorded.find(packet), std::string::npos) << i;
        at = session.find(packet, at); // in order
        EXPECT_NE(at, std::string::npos) << i;
    }

    // Ctrl+F opens the find bar over the log.
    QTest::keyClick(window.get(), Qt::Key_F, Qt::ControlModifier);
    // Ctrl+F shows the find bar and puts the focus in its box.
    EXPECT_TRUE(find(kFindBar)->isVisible());
    EXPECT_TRUE(find(kFindBox)->hasFocus());
}

// With a session open, a TCP client connects to the server port. The device then sends three
// packets and the client two blocks, and one sample makes the monitor report 18 bytes in 3 packets
// toward the network and 11 bytes in 2 toward the port.
TEST_F(MainWindowTest, TheTrafficMonitorCountsWhatTheBridgeCarried)
{
    start();
    click(kActivateButton);
    ASSERT_EQ(find<QPushButton>(kActivateButton)->text(), "De-activate");
    action(kTrafficItem)->trigger();
    auto *monitor = qobject_cast<frmTraffic *>(window->toolWindow("frmTraffic"));
    ASSERT_NE(monitor, nullptr);
    EXPECT_TRUE(monitor->isWindow());
    EXPECT_EQ(monitor->windowTitle(), "Traffic Monitor");
    auto text = [&](const char *name) {
        return monitor->findChild<QLabel *>(name)->text().toStdString();
    };
    EXPECT_EQ(text(traffic_controls::kComToNetLabel), "0 bytes in 0 packets, 0 B/s");
    EXPECT_EQ(text(traffic_controls::kClientsLabel), "0");
    // Sampling before any traffic closes out a second with nothing in it.
    window->bridge().sampleTrafficForTesting(); // a quiet second

    QTcpSocket client;
    client.connectToHost(
        QHostAddress::LocalHost, static_cast<quint16>(window->bridge().serverSlot(0).localPort()));
    ASSERT_TRUE(waitUntil([&] { return window->bridge().ConnectedClients() == 1; }));
    // Three packets from the device (a pause after each ends it) and two blocks from the client.
    std::string received;
    // Each packet is written only after the client has read all of the previous one, so the bridge
    // sees three separate packets.
    for (const std::string packet : {"0123456789", "abcde", "XYZ"}) {
        const std::size_t want = received.size() + packet.size();
        pty.write(packet);
        ASSERT_TRUE(waitUntil([&] {
            received += client.readAll().toStdString();
            return received.size() == want;
        }));
    }
    std::string serial;
    for (const std::string block : {"hello", "world!"}) {
        client.write(block.data(), static_cast<qint64>(block.size()));
        const std::size_t want = serial.size() + block.size();
        ASSERT_TRUE(waitUntil([&] {
            serial += pty.readAvailable();
            return serial.size() == want;
        }));
    }
    window->bridge().sampleTrafficForTesting(); // the second that ends now
    monitor->sample();
    // Only the first 23 characters, the counts, are compared; the rate that follows depends on
    // timing.
    EXPECT_EQ(text(traffic_controls::kComToNetLabel).substr(0, 23), "18 bytes in 3 packets, ");
    EXPECT_EQ(text(traffic_controls::kNetToComLabel).substr(0, 23), "11 bytes in 2 packets, ");
    EXPECT_EQ(text(traffic_controls::kClientsLabel), "1");
    EXPECT_EQ(text(traffic_controls::kModbusLabel), "0 transactions, 0 time-outs, 0 exceptions");
    auto *plot = monitor->findChild<RatePlot *>(traffic_controls::kRatePlot);
    ASSERT_GE(plot->samples().size(), 2u);
    EXPECT_GT(plot->samples().back().first, 0.0);
    // The plot's scale must reach at least the newest sample.
    EXPECT_GE(plot->scaleTop(), plot->samples().back().first);
    monitor->grab(); // paints without trouble

    // Closing the window while the monitor is open leaves no monitor reading a gone bridge.
    QPointer<QWidget> alive(monitor);
    window.reset();
    EXPECT_TRUE(alive.isNull());
}

// The session keeps the last five minutes second by second whether or not the monitor is open:
// opened late, it shows them at once; closed and opened again, it shows them still.
TEST_F(MainWindowTest, TheTrafficMonitorShowsTheHistoryKeptBeforeItOpened)
{
    start();
    click(kActivateButton);
    ASSERT_EQ(find<QPushButton>(kActivateButton)->text(), "De-activate");
    QTcpSocket client;
    client.connectToHost(
        QHostAddress::LocalHost, static_cast<quint16>(window->bridge().serverSlot(0).localPort()));
    ASSERT_TRUE(waitUntil([&] { return window->bridge().ConnectedClients() == 1; }));
    // Three seconds: 7 bytes from the device, a quiet second, 5 bytes from the client.
    std::string received;
    pty.write("0123456");
    ASSERT_TRUE(waitUntil([&] {
        received += client.readAll().toStdString();
        return received.size() == 7;
    }));
    // These two samples close the second holding the device's 7 bytes, then a quiet second.
    window->bridge().sampleTrafficForTesting();
    window->bridge().sampleTrafficForTesting();
    client.write("hello", 5);
    std::string serial;
    ASSERT_TRUE(waitUntil([&] {
        serial += pty.readAvailable();
        return serial.size() == 5;
    }));
    window->bridge().sampleTrafficForTesting();
    // Each pair is one second, device-to-network bytes first: 7 bytes, a quiet second, then 5
    // bytes from the client.
    const auto expected = [] {
        return std::vector<std::pair<double, double>> {{7, 0}, {0, 0}, {0, 5}};
    };
    // Returns the newest three samples, or an empty vector when there are fewer, so a short plot
    // fails the comparison instead of reading out of range.
    const auto lastThree = [&](RatePlot *plot) {
        const auto &s = plot->samples();
        return s.size() < 3 ? std::vector<std::pair<double, double>> {}
                            : std::vector<std::pair<double, double>>(s.end() - 3, s.end());
    };

    // The monitor is opened twice with a close in between, and each time the plot's last three
    // samples must match the kept history.
    for (int opening = 0; opening < 2; ++opening) {
        action(kTrafficItem)->trigger();
        auto *monitor = qobject_cast<frmTraffic *>(window->toolWindow("frmTraffic"));
        ASSERT_NE(monitor, nullptr);
        auto *plot = monitor->findChild<RatePlot *>(traffic_controls::kRatePlot);
        EXPECT_EQ(lastThree(plot), expected()) << "opening " << opening;
        monitor->grab(); // paints without trouble
        monitor->close();
        QCoreApplication::processEvents();
    }
    // The ring holds five minutes.
    for (std::size_t i = 0; i < TrafficHistory::kSeconds + 10; ++i)
        window->bridge().sampleTrafficForTesting();
    // More samples than the ring holds leave it at exactly kSeconds entries.
    EXPECT_EQ(window->bridge().History().seconds().size(), TrafficHistory::kSeconds);
}

// RateText keeps rates below 1024 in B/s and otherwise shows KiB/s or MiB/s with one decimal. The
// plot's scale starts at 8, rises to a round top above the largest sample, and falls back to 8
// once kSamples newer samples have scrolled the peaks out.
TEST(RateText, UnitsAndScale)
{
    EXPECT_EQ(RateText(0).toStdString(), "0 B/s");
    EXPECT_EQ(RateText(1023).toStdString(), "1023 B/s");
    EXPECT_EQ(RateText(12.3 * 1024).toStdString(), "12.3 KiB/s");
    EXPECT_EQ(RateText(110.5 * 1024 * 1024).toStdString(), "110.5 MiB/s");
    RatePlot plot;
    EXPECT_EQ(plot.scaleTop(), 8.0);
    // The larger value, 1500, fits under 2048.
    plot.addSample(1500, 30); // a scale whose quarters are round: 0.5, 1, 1.5, 2 KiB/s
    EXPECT_EQ(plot.scaleTop(), 2048.0);
    // A 3 MiB sample raises the top to 4 MiB.
    plot.addSample(90, 3 * 1024 * 1024);
    EXPECT_EQ(plot.scaleTop(), 4.0 * 1024 * 1024);
    // Filling the plot with kSamples + 5 small samples caps it at kSamples entries.
    for (int i = 0; i < RatePlot::kSamples + 5; ++i)
        plot.addSample(3, 4);
    EXPECT_EQ(plot.samples().size(), static_cast<std::size_t>(RatePlot::kSamples));
    EXPECT_EQ(plot.scaleTop(), 8.0); // the old peaks scrolled out
}
